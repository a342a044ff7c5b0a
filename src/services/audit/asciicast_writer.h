#pragma once
// Writes an indexed audit session as an asciicast v2 recording, the format that
// terminal players read: a header line (version 2, width, height, timestamp)
// and one line per event, [seconds, "o", text] for output and [seconds, "r",
// "COLSxROWS"] for a resize. The agent monitor's lines end in CR LF there, as a
// terminal needs them. Plain functions; any thread; the caller owns the device.

#include "base/result.h"
#include "services/audit/audit_session_file.h"

#include <QIODevice>
#include <QSize>

class AsciicastWriter {
public:
    struct Outcome {
        int events = 0;          // "o" and "r" lines written
        AuditLineSkips skipped;  // of the index and of the lines read again
    };
    // Pauses longer than this are shortened by players that honour the header's
    // idle_time_limit; the times themselves stay as recorded.
    static constexpr double kIdleTimeLimitSeconds = double(AuditSessionFile::kMaxIdleGapMs) / 1000.0;

    static Result<Outcome> write(const AuditSessionIndex& index, QIODevice& out);
    // The first grid of the replay: the size recorded before the first output, else 80 × 24.
    static QSize initialGrid(const AuditSessionIndex& index);
};
