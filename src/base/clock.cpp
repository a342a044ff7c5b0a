/*
 * Each reading asks the given source when there is one and Qt's system clock otherwise.
 */
#include "base/clock.h"

QDateTime Clock::now() const { return m_source ? (*m_source)() : QDateTime::currentDateTime(); }

// A source may answer in local time, hence the conversion.
QDateTime Clock::nowUtc() const { return m_source ? (*m_source)().toUTC() : QDateTime::currentDateTimeUtc(); }

qint64 Clock::msecsSinceEpoch() const
{
    return m_source ? (*m_source)().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}
