#pragma once
// One wait that never ends before its deadline as the Clock reads it; its owner holds it, one wait at a time.
// Thread: the event loop that owns it.
// Callbacks: `done` runs at most once per `start`, from the event loop, never inside `start`, never after `stop`.

#include "base/clock.h"

#include <QTimer>
#include <chrono>
#include <functional>

// A timer alone may fire early (a coarse one by up to 5% of its interval), and
// the Clock is the time that tests step. So the timer only wakes the wait; the
// Clock decides whether it is over, and if not, the timer sleeps the rest.
class DeadlineWait {
public:
    explicit DeadlineWait(Clock clock);
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

    // Replaces any wait under way; `done` may start the next one.
    void start(std::chrono::milliseconds wait, std::function<void()> done);
    void stop();
    bool isActive() const { return static_cast<bool>(m_done); }

private:
    void check();

    Clock m_clock;
    QTimer m_timer;
    qint64 m_deadlineMs = 0;
    std::function<void()> m_done;
};
