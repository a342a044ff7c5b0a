#pragma once
// Where an engineer session stands, and which changes of it are allowed. A plain
// value held by EngineerSession; the table is a pure function.
// Thread: any (no state of its own).
// Callbacks: none.

#include "models/session.h"

// Unstarted: before start(); nothing happens. Idle: no link, or one the user
// ended: its end brings no reconnect. Connecting: the link is being opened.
// Registered: the backend has the access code; waiting for an engineer. Active:
// the engineer has joined and the shell runs. Disconnected: the link dropped (a
// reconnect may be pending). Ended: the shell ended the session; the link's end
// brings no reconnect. Disposed: for good; nothing changes any more.
enum class EngineerPhase { Unstarted, Idle, Connecting, Registered, Active, Disconnected, Ended, Disposed };

// Whether the session may go from `from` to `to`.
bool engineerPhaseChangeAllowed(EngineerPhase from, EngineerPhase to);

// Moves `phase` to `next`. A change the table forbids stops a debug build.
void moveEngineerPhase(EngineerPhase& phase, EngineerPhase next);

// What the window shows for a phase.
SessionState visibleSessionState(EngineerPhase phase);

// Whether events may change the session (started and not disposed).
inline bool isLive(EngineerPhase phase)
{
    return phase != EngineerPhase::Unstarted && phase != EngineerPhase::Disposed;
}

const char* engineerPhaseName(EngineerPhase phase);
