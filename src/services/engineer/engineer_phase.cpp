#include "services/engineer/engineer_phase.h"

#include <QtGlobal>

bool engineerPhaseChangeAllowed(EngineerPhase from, EngineerPhase to)
{
    using P = EngineerPhase;
    if (to == P::Unstarted)
        return false;
    switch (from) {
    case P::Unstarted: return to == P::Idle || to == P::Disposed;
    case P::Disposed: return false;
    case P::Idle:
        // The shell's exit after "断开连接" is no news, and the end of a link the
        // user ended brings no reconnect: Idle never turns into an end.
        return to != P::Disconnected && to != P::Ended;
    case P::Connecting:
    case P::Registered:
    case P::Active:
    case P::Disconnected:
    case P::Ended:
        // The link's and the shell's events arrive queued, so a late one (an
        // INIT, the exit of the shell an older link ran, the registration of an
        // attempt that replaced another) may land in any phase of a live session.
        return true;
    }
    return false;
}

void moveEngineerPhase(EngineerPhase& phase, EngineerPhase next)
{
    Q_ASSERT_X(engineerPhaseChangeAllowed(phase, next), "EngineerSession", "state change not allowed");
    phase = next;
}

SessionState visibleSessionState(EngineerPhase phase)
{
    switch (phase) {
    case EngineerPhase::Connecting: return SessionState::connecting;
    case EngineerPhase::Registered: return SessionState::registered;
    case EngineerPhase::Active: return SessionState::active;
    case EngineerPhase::Disconnected:
    case EngineerPhase::Ended: return SessionState::disconnected;
    case EngineerPhase::Unstarted:
    case EngineerPhase::Idle:
    case EngineerPhase::Disposed: break;
    }
    return SessionState::idle;
}

const char* engineerPhaseName(EngineerPhase phase)
{
    switch (phase) {
    case EngineerPhase::Unstarted: return "Unstarted";
    case EngineerPhase::Idle: return "Idle";
    case EngineerPhase::Connecting: return "Connecting";
    case EngineerPhase::Registered: return "Registered";
    case EngineerPhase::Active: return "Active";
    case EngineerPhase::Disconnected: return "Disconnected";
    case EngineerPhase::Ended: return "Ended";
    case EngineerPhase::Disposed: return "Disposed";
    }
    return "?";
}
