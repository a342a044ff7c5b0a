// The engineer session's phase table: what a live session may do, what a session
// before start() or after dispose() may never do, and that a debug build stops at
// a forbidden change.

#include "services/engineer/engineer_phase.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using P = EngineerPhase;

struct PhaseChange {
    P from;
    P to;
    bool allowed;
};

void PrintTo(const PhaseChange& change, std::ostream* os)
{
    *os << engineerPhaseName(change.from) << "->" << engineerPhaseName(change.to)
        << (change.allowed ? " allowed" : " forbidden");
}

class EngineerPhaseTable : public ::testing::TestWithParam<PhaseChange> {};

TEST_P(EngineerPhaseTable, AllowsOnlyTheChangesASessionMakes)
{
    const PhaseChange change = GetParam();
    EXPECT_EQ(engineerPhaseChangeAllowed(change.from, change.to), change.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, EngineerPhaseTable,
    ::testing::Values(
        // start() and dispose()
        PhaseChange{P::Unstarted, P::Idle, true}, PhaseChange{P::Unstarted, P::Disposed, true},
        PhaseChange{P::Idle, P::Disposed, true}, PhaseChange{P::Active, P::Disposed, true},
        // nothing happens before start()
        PhaseChange{P::Unstarted, P::Connecting, false}, PhaseChange{P::Unstarted, P::Active, false},
        // nothing happens after dispose(), and nothing starts twice
        PhaseChange{P::Disposed, P::Idle, false}, PhaseChange{P::Disposed, P::Connecting, false},
        PhaseChange{P::Disposed, P::Disposed, false}, PhaseChange{P::Idle, P::Unstarted, false},
        PhaseChange{P::Active, P::Unstarted, false},
        // a connection from start to end, a drop and its reconnect
        PhaseChange{P::Idle, P::Connecting, true}, PhaseChange{P::Connecting, P::Registered, true},
        PhaseChange{P::Registered, P::Active, true}, PhaseChange{P::Active, P::Disconnected, true},
        PhaseChange{P::Disconnected, P::Connecting, true}, PhaseChange{P::Connecting, P::Idle, true},
        // the shell ends the session; the user disconnects
        PhaseChange{P::Active, P::Ended, true}, PhaseChange{P::Ended, P::Idle, true},
        PhaseChange{P::Active, P::Idle, true},
        // after the user ended the link neither its end nor the shell's exit is news
        PhaseChange{P::Idle, P::Disconnected, false}, PhaseChange{P::Idle, P::Ended, false}),
    [](const ::testing::TestParamInfo<PhaseChange>& info) {
        return std::string(engineerPhaseName(info.param.from)) + "To" + engineerPhaseName(info.param.to);
    });

TEST(EngineerPhaseMove, MovesToAnAllowedPhase)
{
    EngineerPhase phase = P::Unstarted;
    moveEngineerPhase(phase, P::Idle);
    EXPECT_EQ(phase, P::Idle);
}

TEST(EngineerPhaseMoveDeathTest, AForbiddenChangeStopsADebugBuild)
{
    // Release builds carry no check: there the move just happens.
    EXPECT_DEBUG_DEATH(
        {
            EngineerPhase phase = P::Disposed;
            moveEngineerPhase(phase, P::Connecting);
        },
        "state change not allowed");
}

}  // namespace
