#include "base/deadline_wait.h"

DeadlineWait::DeadlineWait(Clock clock) : m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { check(); });
}

void DeadlineWait::start(std::chrono::milliseconds wait, std::function<void()> done)
{
    startFrom(m_clock.msecsSinceEpoch(), wait, std::move(done));
}

void DeadlineWait::startFrom(qint64 fromMsecs, std::chrono::milliseconds wait, std::function<void()> done)
{
    m_deadlineMs = fromMsecs + wait.count();
    m_done = std::move(done);
    m_timer.start(wait);
    m_jumpListener.reset();
    if (const std::shared_ptr<ClockJumps>& jumps = m_clock.jumps())
        m_jumpListener = jumps->listen([this] {
            if (m_done)
                m_timer.start(0);
        });
}

void DeadlineWait::stop()
{
    m_timer.stop();
    m_done = nullptr;
    m_jumpListener.reset();
}

void DeadlineWait::check()
{
    const qint64 remainingMs = m_deadlineMs - m_clock.msecsSinceEpoch();
    if (remainingMs > 0) {
        m_timer.start(std::chrono::milliseconds(remainingMs));
        return;
    }
    m_jumpListener.reset();
    if (auto done = std::exchange(m_done, nullptr))
        done();
}

namespace {

class ContextWait : public QObject {
public:
    ContextWait(const Clock& clock, QObject* context) : QObject(context), m_wait(clock) {}
    DeadlineWait& wait() { return m_wait; }

private:
    DeadlineWait m_wait;
};

}  // namespace

void waitOnClock(const Clock& clock, std::chrono::milliseconds wait, QObject* context, std::function<void()> done)
{
    auto* holder = new ContextWait(clock, context);
    holder->wait().start(wait, [holder, done = std::move(done)] {
        holder->deleteLater();
        done();
    });
}
