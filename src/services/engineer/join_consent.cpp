#include "services/engineer/join_consent.h"

#include <algorithm>

JoinConsent::JoinConsent(Clock clock, std::chrono::milliseconds tick, QObject* parent)
    : QObject(parent), m_clock(std::move(clock))
{
    m_ticker.setInterval(tick);
    QObject::connect(&m_ticker, &QTimer::timeout, this, &JoinConsent::onTick);
}

void JoinConsent::open(const InitMessage& request)
{
    if (!m_request) {
        m_deadlineMs = m_clock.msecsSinceEpoch() + kAnswerSeconds * 1000LL;
        m_shownSeconds = kAnswerSeconds;
        m_ticker.start();
    }
    m_request = request;
}

int JoinConsent::secondsLeft() const
{
    if (!m_request)
        return 0;
    const qint64 leftMs = m_deadlineMs - m_clock.msecsSinceEpoch();
    return static_cast<int>(std::clamp<qint64>((leftMs + 999) / 1000, 0, kAnswerSeconds));
}

void JoinConsent::resize(const ResizeMessage& size)
{
    if (m_request)
        m_request = InitMessage{size.columns, size.rows};
}

std::optional<InitMessage> JoinConsent::take()
{
    m_ticker.stop();
    return std::exchange(m_request, std::nullopt);
}

void JoinConsent::onTick()
{
    const int left = secondsLeft();
    if (left <= 0) {
        take();
        Q_EMIT expired();
        return;
    }
    if (left != m_shownSeconds) {
        m_shownSeconds = left;
        Q_EMIT secondsLeftChanged();
    }
}
