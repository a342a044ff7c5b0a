#pragma once
// Local date and time in ISO 8601 without a zone designator, as the console log
// and the device identity cache write it: "2024-05-01T09:30:00.123". Qt keeps
// milliseconds only, so the optional microsecond digits never appear.

#include <QDateTime>
#include <QString>

inline QString localIsoTime(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}
