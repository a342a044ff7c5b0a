#pragma once
// One wait that never ends before its deadline as the Clock reads it; its owner holds it, one wait at a time.
// Thread: the event loop that owns it.
// Callbacks: `done` runs at most once per `start`, from the event loop, never inside `start`, never after `stop`.

#include "base/clock.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// A timer alone may fire early (a coarse one by up to 5% of its interval), and
// the Clock is the time that tests step. So the timer only wakes the wait; the
// Clock decides whether it is over, and if not, the timer sleeps the rest. A
// clock that jumps wakes the wait at the next turn of the event loop.
class DeadlineWait {
public:
    explicit DeadlineWait(Clock clock = Clock());
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

    // Replaces any wait under way; `done` may start the next one.
    void start(std::chrono::milliseconds wait, std::function<void()> done);
    // The same for a wait that began at `fromMsecs` as the clock read it, for an
    // owner that has just read the clock for the moment the wait starts from.
    void startFrom(qint64 fromMsecs, std::chrono::milliseconds wait, std::function<void()> done);
    void stop();
    bool isActive() const { return static_cast<bool>(m_done); }
    // For owners that are given their clock after they are made; the next
    // `start` reads it.
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    void check();

    Clock m_clock;
    QTimer m_timer;
    qint64 m_deadlineMs = 0;
    std::function<void()> m_done;
    std::shared_ptr<const ClockJumps::Listener> m_jumpListener;
};

// A single wait that belongs to `context`: `done` runs once, from the event loop,
// when `clock` has reached the deadline, never inside this call and never after
// `context` is destroyed.
void waitOnClock(const Clock& clock, std::chrono::milliseconds wait, QObject* context, std::function<void()> done);
