#pragma once
// Local date and time in ISO 8601 without a zone designator, as the console log,
// the chat histories and the device identity cache write it:
// "2024-05-01T09:30:00.123". Qt keeps milliseconds only, so the optional
// microsecond digits never appear.

#include <QDateTime>
#include <QString>

// Asking the system for the local time re-reads the zone settings each time,
// which costs a file system call: a burst of chat would pay it per line. The
// offset from UTC is therefore looked up once per minute of UTC time, which a
// change of offset never falls inside; a zone the user changes is picked up
// within the minute. Give UTC times where it can be: turning a local time back
// into an instant asks the system again.
QString localIsoTime(const QDateTime& time);
