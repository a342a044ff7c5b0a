#pragma once
// An audit session file opened for replay. One pass over the file indexes what
// a replay needs: where each piece of terminal output lies in the file, when it
// came and on which grid, and the session's other entries for a timeline. The
// output itself stays in the file and is read again when it is played
// (AuditOutputReader), so memory does not grow with the file. Lines that cannot
// be shown are counted by reason, never fatal.
// Plain values and functions; any thread, the caller owns what they return.

#include "base/result.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

// Lines a reader could not use, by reason.
struct AuditLineSkips {
    int truncated = 0;    // the file ends inside the line
    int notJson = 0;      // not a JSON object
    int noType = 0;       // no "type", or not a text
    int unknownType = 0;  // a type this program never writes
    int tooLong = 0;      // longer than a reader keeps
    int badFields = 0;    // a known type whose fields have the wrong JSON types
    int total() const { return truncated + notJson + noType + unknownType + tooLong + badFields; }
    // "跳过 3 行：1 行不完整，2 行不是 JSON" or empty when nothing was skipped.
    QString describe() const;
    AuditLineSkips& operator+=(const AuditLineSkips& other);
};

// What a replay shows in its terminal.
enum class AuditReplayKind {
    None,          // nothing to show
    Shell,         // the engineer's shell: TERMINAL_OUTPUT on the grid of TERMINAL_RESIZE
    AgentMonitor,  // Pelko's commands (AGENT_CMD) as the monitor showed them
};

struct AuditTerminalEvent {
    enum class Kind : quint8 {
        Output,       // TERMINAL_OUTPUT lines
        Resize,       // TERMINAL_RESIZE: columns × rows
        AgentRun,     // the command line of an AGENT_CMD, when it started
        AgentResult,  // its output and exit code, when it ended
    };
    Kind kind = Kind::Output;
    qint32 columns = 0;
    qint32 rows = 0;
    qint64 atMs = 0;      // since the session's first entry, as recorded
    qint64 replayMs = 0;  // on the replay's clock, long pauses shortened
    qint64 offset = 0;    // of the first line in the file
    qint64 length = 0;    // up to the end of the last line (line feeds between included)
};

// One entry of the timeline beside the player.
struct AuditTimelineEntry {
    qint64 atMs = 0;
    qint64 replayMs = 0;
    QString type;
    QString text;  // one short line
};

struct AuditSessionIndex {
    static constexpr int kDefaultColumns = 80;  // the grid of files without TERMINAL_RESIZE
    static constexpr int kDefaultRows = 24;

    QString path;
    QString sessionId;
    qint64 bytes = 0;
    qint64 startUtcMs = -1;  // time of the first entry, ms since the epoch; -1 when none had one
    qint64 durationMs = 0;   // from the first entry to the last
    qint64 replayDurationMs = 0;
    bool ended = false;  // SESSION_END was recorded
    bool engineer = false;
    bool agent = false;
    int commands = 0;   // AGENT_CMD
    int uploads = 0;    // finished, failed or aborted uploads and terminal transfers
    int chatLines = 0;  // chat and voice messages
    AuditReplayKind replay = AuditReplayKind::None;
    std::vector<AuditTerminalEvent> events;  // in replay order
    std::vector<AuditTimelineEntry> timeline;
    int timelineDropped = 0;  // entries beyond the timeline's limit
    AuditLineSkips skipped;
    bool cancelled = false;  // the pass was stopped before the end
};

class AuditSessionFile {
public:
    // A pause longer than this plays as this long.
    static constexpr qint64 kMaxIdleGapMs = 2000;
    // Output lines closer together than this play as one piece.
    static constexpr qint64 kMergeMs = 15;

    struct Limits {
        qsizetype maxLineBytes = 64 * 1024 * 1024;  // a line beyond this is skipped unread
        qsizetype blockBytes = 1024 * 1024;
        qsizetype maxEventBytes = 1024 * 1024;  // of output merged into one event
        size_t maxEvents = 1 << 20;             // beyond this, output joins the last event
        size_t maxTimelineEntries = 20000;
        int maxTextChars = 300;    // of a timeline text
        bool summaryOnly = false;  // counts and times, no events or timeline
    };

    // Reads the whole file once. Fails only when it cannot be opened or read;
    // `cancel`, when set, stops the pass at the next line.
    static Result<AuditSessionIndex> index(const QString& path, const Limits& limits,
                                           const std::atomic<bool>* cancel = nullptr);
    static Result<AuditSessionIndex> index(const QString& path) { return index(path, Limits{}); }

    // "2024-03-03T01:05:08.001Z" (with or without microseconds) as ms since the epoch.
    static std::optional<qint64> parseTimestamp(QByteArrayView text);
};

// Reads the bytes of indexed events back from the file for the terminal:
// UTF-8 output, or the agent monitor's lines. Keeps one block of the file.
class AuditOutputReader {
public:
    explicit AuditOutputReader(const AuditSessionIndex& index,
                               qsizetype maxLineBytes = AuditSessionFile::Limits{}.maxLineBytes);
    Status open();
    // What `event` puts on the terminal; lines that turn out unusable now are
    // added to skipped(). Resize events have no bytes.
    QByteArray bytesOf(const AuditTerminalEvent& event);
    // The same as the texts the terminal was given one by one: the agent
    // monitor's result is its output, its error output and its exit line.
    QList<QByteArray> piecesOf(const AuditTerminalEvent& event);
    const AuditLineSkips& skipped() const { return m_skipped; }

    // The agent monitor's text for one AGENT_CMD entry (decoded JSON object),
    // as the tool executor wrote it: the command line, or the result.
    static QString agentRunText(const QString& command);
    static QString agentResultText(qint64 exitCode, qint64 durationMs, const QString& stdoutText,
                                   const QString& stderrText);
    static QStringList agentResultTexts(qint64 exitCode, qint64 durationMs, const QString& stdoutText,
                                        const QString& stderrText);

private:
    void countSkip(qint64 offset, int& counter);

    const AuditSessionIndex& m_index;
    qsizetype m_maxLine;
    qint64 m_countedTo = -1;
    QFile m_file;
    AuditLineSkips m_skipped;
};
