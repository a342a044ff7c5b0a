#include "base/clock.h"

QDateTime Clock::now() const { return m_source ? (*m_source)() : QDateTime::currentDateTime(); }

// A source may answer in local time, hence the conversion.
QDateTime Clock::nowUtc() const { return m_source ? (*m_source)().toUTC() : QDateTime::currentDateTimeUtc(); }

qint64 Clock::msecsSinceEpoch() const
{
    return m_source ? (*m_source)().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

std::shared_ptr<const ClockJumps::Listener> ClockJumps::listen(Listener listener)
{
    auto handle = std::make_shared<const Listener>(std::move(listener));
    std::erase_if(m_listeners, [](const std::weak_ptr<const Listener>& weak) { return weak.expired(); });
    m_listeners.push_back(handle);
    return handle;
}

void ClockJumps::jumped() const
{
    // A listener may start or end waits, and so change the list, while it runs.
    const std::vector<std::weak_ptr<const Listener>> listeners = m_listeners;
    for (const std::weak_ptr<const Listener>& weak : listeners) {
        if (const std::shared_ptr<const Listener> listener = weak.lock())
            (*listener)();
    }
}
