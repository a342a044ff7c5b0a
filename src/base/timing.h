#pragma once
// Every waiting time of a session in one value: the product's own lengths by
// default, shortened by tests so that waits are quick and still ordered the same.
// A plain value, copied where it is used.

#include <chrono>

struct Timing {
    using ms = std::chrono::milliseconds;

    // One second of the engineer link's reconnect wait (3, 6, 12, ... up to 60 of
    // them): tests make it a few milliseconds instead of slowing every case.
    ms reconnectSecond{1000};
    // Engineer link: keep-alive ping and how long its pong may take, and how long
    // a close waits for the server's answer before the socket is dropped.
    ms engineerPingInterval{30000};
    ms engineerPongTimeout{30000};
    ms engineerCloseGrace{10000};
    // Agent link: keep-alive ping and how long the pre-connect probe may take.
    ms agentKeepAlive{30000};
    ms agentProbeTimeout{15000};
    // Both links: how long the opening handshake may take before the connect
    // fails, so that a server that accepts and never answers cannot hold it.
    ms handshakeTimeout{20000};
    // How often the join consent's countdown re-reads the clock; its 60 seconds
    // themselves are measured on the Clock, which tests step.
    ms consentTick{200};

    // `seconds` of reconnect wait.
    ms reconnectWait(int seconds) const { return reconnectSecond * seconds; }
};
