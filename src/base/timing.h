#pragma once
// Every waiting time of a session in one value: the product's own lengths by
// default, shortened by tests so that waits are quick and still ordered the same.
// A plain value, copied where it is used.

#include <chrono>

struct Timing {
    using ms = std::chrono::milliseconds;

    // Both links ping after this long without a pong, and give a ping this long
    // to be answered.
    static constexpr ms kKeepAlive{30000};

    // One second of the engineer link's reconnect wait (3, 6, 12, ... up to 60 of
    // them): tests make it a few milliseconds instead of slowing every case.
    ms reconnectSecond{1000};
    // Engineer link: keep-alive ping and how long its pong may take, and how long
    // a close waits for the server's answer before the socket is dropped.
    ms engineerPingInterval{kKeepAlive};
    ms engineerPongTimeout{kKeepAlive};
    ms engineerCloseGrace{10000};
    // Agent link: keep-alive ping (a ping still unanswered when the next is due
    // ends the link), how long the pre-connect probe may take, and how long a
    // close waits for the server's answer.
    ms agentKeepAlive{kKeepAlive};
    ms agentProbeTimeout{15000};
    ms agentCloseGrace{5000};
    // Both links: how long the opening handshake may take before the connect
    // fails, so that a server that accepts and never answers cannot hold it.
    ms handshakeTimeout{20000};
    // How often the join consent's countdown re-reads the clock; its 60 seconds
    // themselves are measured on the Clock, which tests step.
    ms consentTick{200};
    // How long buffered audit entries may wait for the disk.
    ms auditFlush{1000};
    // How long a finished upload stays in the table: delivered, failed, aborted.
    ms uploadCompletedShown{3000};
    ms uploadFailedShown{5000};
    ms uploadAbortedShown{2000};

    // `seconds` of reconnect wait.
    ms reconnectWait(int seconds) const { return reconnectSecond * seconds; }
};
