#pragma once
// Bounds that keep one misbehaving peer from making the relay buffer without end.

#include <QtGlobal>

struct RelayLimits {
    // Largest incoming message and frame. Room for 1 MiB upload chunks, a voice
    // message of a few minutes in Base64 and large tool results.
    quint64 maxMessageBytes = 16ull * 1024 * 1024;
    // A peer whose outgoing buffer would grow past this is cut off: it is not
    // reading what the relay sends it.
    qint64 maxPendingBytes = 64ll * 1024 * 1024;
    // Time for a new connection to send its opening request, and then its first
    // message (REGISTER, JOIN or AGENT_REGISTER).
    int handshakeTimeoutMs = 10000;
    int helloTimeoutMs = 10000;
    // Largest opening HTTP request the relay reads before deciding on it.
    int maxRequestHeaderBytes = 16384;
};
