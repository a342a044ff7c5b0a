// A wait ends by the clock, not by its timer: it never ends while the clock
// reads a time before its deadline, however often its timer wakes, and it ends
// at the first wake-up once the clock has reached the deadline.
#include "base/deadline_wait.h"

#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
constexpr int kWaitMs = 20000;

// A clock that stands still until the test moves it, and counts how often it
// was read: every wake-up of the wait reads it once, which makes each wake-up
// something a test can wait for.
class StandingClock {
public:
    Clock clock()
    {
        return Clock([this] {
            ++reads;
            return now;
        });
    }
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    int reads = 0;
};

class DeadlineWaitTest : public ::testing::Test {
protected:
    // Lets the wait's timer wake `count` more times.
    bool wakeUps(int count)
    {
        const int target = time.reads + count;
        return QTest::qWaitFor([&] { return time.reads >= target || ended > 0; }, kWaitMs);
    }

    StandingClock time;
    DeadlineWait wait{time.clock()};
    int ended = 0;
};

struct ClockCase {
    const char* name;
    qint64 clockMovedMs;  // how far the clock has gone when the timer first wakes
    bool ends;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class DeadlineWaitByClock : public DeadlineWaitTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DeadlineWaitByClock, EndsOnlyOnceTheClockHasReachedTheDeadline)
{
    const ClockCase& c = GetParam();
    wait.start(milliseconds(30), [&] { ++ended; });
    time.now = time.now.addMSecs(c.clockMovedMs);
    ASSERT_TRUE(wakeUps(1));
    EXPECT_EQ(ended, c.ends ? 1 : 0);
    EXPECT_EQ(wait.isActive(), !c.ends);
    if (c.ends)
        return;

    // The rest is slept again, for as often as the clock says it is not over.
    ASSERT_TRUE(wakeUps(2));
    EXPECT_EQ(ended, 0);
    time.now = time.now.addMSecs(30 - c.clockMovedMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended > 0; }, kWaitMs));
    EXPECT_FALSE(wait.isActive());
    EXPECT_EQ(ended, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeadlineWaitByClock,
                         ::testing::Values(ClockCase{"clock stood still", 0, false},
                                           ClockCase{"one millisecond short", 29, false},
                                           ClockCase{"exactly at the deadline", 30, true},
                                           ClockCase{"clock went past it", 5000, true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(DeadlineWaitTest, StopAndRestartLeaveOnlyTheLatestWait)
{
    int first = 0;
    wait.start(milliseconds(10), [&] { ++first; });
    wait.stop();
    EXPECT_FALSE(wait.isActive());

    wait.start(milliseconds(10), [&] { ++first; });
    wait.start(milliseconds(20), [&] { ++ended; });
    time.now = time.now.addMSecs(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended > 0; }, kWaitMs));
    EXPECT_EQ(first, 0);
}

TEST_F(DeadlineWaitTest, TheCallbackMayStartTheNextWait)
{
    wait.start(milliseconds(5), [&] {
        ++ended;
        wait.start(milliseconds(5), [&] { ++ended; });
    });
    time.now = time.now.addMSecs(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, kWaitMs));
    EXPECT_TRUE(wait.isActive());
    time.now = time.now.addMSecs(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, kWaitMs));
    EXPECT_FALSE(wait.isActive());
}

}  // namespace
