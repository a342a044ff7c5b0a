#include "models/local_iso_time.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr qint64 kMsPerMinute = 60 * 1000;

// The local offset from UTC for the minute last asked about. Shared by all
// threads, behind a lock that is hardly ever contended.
class LocalOffsetCache {
public:
    int offsetSecondsAt(qint64 msecsSinceEpoch)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const qint64 minute =
            msecsSinceEpoch >= 0 ? msecsSinceEpoch / kMsPerMinute : (msecsSinceEpoch - kMsPerMinute + 1) / kMsPerMinute;
        if (!m_valid || minute != m_minute) {
            m_offsetSeconds = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime).offsetFromUtc();
            m_minute = minute;
            m_valid = true;
        }
        return m_offsetSeconds;
    }

private:
    std::mutex m_mutex;
    bool m_valid = false;
    qint64 m_minute = 0;
    int m_offsetSeconds = 0;
};

}  // namespace

QString localIsoTime(const QDateTime& time)
{
    static LocalOffsetCache offsets;
    const qint64 instant = time.toMSecsSinceEpoch();
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(instant, Qt::OffsetFromUTC, offsets.offsetSecondsAt(instant));
    // Digits by hand: a format string is parsed anew on every call, which costs
    // more than the rest of writing a chat line.
    const QDate date = local.date();
    const QTime clock = local.time();
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", date.year(), date.month(),
                                     date.day(), clock.hour(), clock.minute(), clock.second(), clock.msec());
    return QString::fromLatin1(text, length);
}
