/*
 * A wait is a deadline in Clock milliseconds plus a single-shot timer. Each timeout leads to
 * check(), which either re-arms the timer or finishes the wait.
 */
#include "base/deadline_wait.h"

DeadlineWait::DeadlineWait(Clock clock) : m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { check(); });
}

void DeadlineWait::start(std::chrono::milliseconds wait, std::function<void()> done)
{
    m_deadlineMs = m_clock.msecsSinceEpoch() + wait.count();
    m_done = std::move(done);
    m_timer.start(wait);
}

void DeadlineWait::stop()
{
    m_timer.stop();
    m_done = nullptr;
}

void DeadlineWait::check()
{
    const qint64 remainingMs = m_deadlineMs - m_clock.msecsSinceEpoch();
    if (remainingMs > 0) {
        // With a deadline of 1500 and a reading of 1490, the timer sleeps another 10 ms.
        m_timer.start(std::chrono::milliseconds(remainingMs));
        return;
    }
    // Emptied before the call, so that a start() made inside `done` keeps its new callback and
    // isActive() is already false.
    if (auto done = std::exchange(m_done, nullptr))
        done();
}
