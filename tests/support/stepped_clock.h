#pragma once
// A clock for tests: the system's time plus an offset that only the test moves,
// so a test steps past a millisecond stamp (a new chat or session ID) or over a
// long wait at once instead of sleeping for it: every wait on the clock looks at
// it again on the next turn of the event loop. Copies share the offset.

#include "base/clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <memory>

// Turns the event loop until every wait that a clock jump has ended has run:
// each looks at the clock on the next turn, before a timer started after them.
inline void runWaitsEndedByAJump()
{
    QTimer after;
    after.setSingleShot(true);
    after.setTimerType(Qt::PreciseTimer);
    bool passed = false;
    QObject::connect(&after, &QTimer::timeout, [&passed] { passed = true; });
    after.start(0);
    while (!passed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

class SteppedClock {
public:
    Clock clock() const
    {
        return Clock([offset = m_offset] { return QDateTime::currentDateTime().addMSecs(*offset); }, m_jumps);
    }
    void advance(std::chrono::milliseconds step)
    {
        *m_offset += step.count();
        m_jumps->jumped();
    }
    // Moves the clock by `step` and turns the event loop until every wait that
    // the step has ended has run: each looks at the clock on the next turn, before
    // a timer started after them. What those waits send still has to travel.
    void step(std::chrono::milliseconds step)
    {
        advance(step);
        runWaitsEndedByAJump();
    }

private:
    std::shared_ptr<qint64> m_offset = std::make_shared<qint64>(0);
    std::shared_ptr<ClockJumps> m_jumps = std::make_shared<ClockJumps>();
};
