#pragma once
// Writes the local audit log: one JSON Lines file per audit session under
// "<documents>/orvane/logs/YYYY/MM/DD". Log calls never fail and never wait for
// the disk; entries offered while no session is open are dropped. Owned by
// MainScreenController; the sessions and their services hold it by reference.
// Thread: the one event loop; the flush tick runs on it, measured on the Clock.
// Callbacks: pruneFinished() once per pruneOldData(), from the event loop, never inside the call.

#include "base/clock.h"
#include "base/deadline_wait.h"
#include "base/result.h"
#include "base/timing.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>

#include "services/audit/audit_entry_writer.h"

class AuditLogger : public QObject {
    Q_OBJECT
public:
    // Buffered entries go to the file once they hold this many bytes, or at the
    // next tick of the flush interval. Terminal output arrives in pieces of up to 32 KiB: a larger block
    // than one piece lets two or more share one write.
    static constexpr qsizetype kFlushThreshold = 64 * 1024;
    static constexpr qsizetype kChatContentLimit = 8192;
    static constexpr qsizetype kStdoutLimit = 4096;
    static constexpr qsizetype kStderrLimit = 1024;
    // Larger buffers are given back after a flush rather than kept for reuse.
    static constexpr qsizetype kRetainedBufferBytes = 512 * 1024;

    explicit AuditLogger(QString documentsDir, QObject* parent = nullptr);
    ~AuditLogger() override;

    // Where "now" comes from (file names, timestamps, retention, and the flush
    // interval, which is measured on it).
    void setClock(Clock clock);
    // How long a buffered entry may wait for the disk (Timing::auditFlush); takes
    // effect at the next tick.
    void setFlushInterval(std::chrono::milliseconds interval) { m_flushInterval = interval; }

    // Opens a session (replacing an open one without a SESSION_END entry). On
    // failure the logger is left closed and the error says why.
    Status startSession(const QString& sessionId, const QString& deviceId);
    // Writes SESSION_END, flushes and closes. Does nothing when closed.
    void endSession();
    bool hasOpenSession() const { return m_sessionId.has_value(); }
    // The open session's ID; none when closed.
    const std::optional<QString>& sessionId() const { return m_sessionId; }
    std::optional<QString> logFilePath() const { return m_logFilePath; }

    void logOutput(const QString& data);
    // The shell's raw output, recorded as logOutput records its decoding as
    // UTF-8 (malformed sequences replaced): well-formed output is escaped as it
    // is, without a detour through UTF-16.
    void logShellOutput(QByteArrayView bytes);
    void logChatMessage(const QString& service, const QString& role, const QString& chatId, const QString& content,
                        bool isVoice = false);
    void logVoiceMessage(const QString& chatId, const QString& audioPath, qint64 durationMs, const QString& sha256Hex);
    void logAgentPaired(const QString& agentId);
    void logAgentDisconnected();
    // A paired agent goes on in a new session after `previousSessionId` ended.
    void logAgentSessionContinued(const QString& agentId, const QString& previousSessionId);
    void logAgentCommand(const QString& command, qint64 exitCode, qint64 durationMs, const QString& stdoutText,
                         const QString& stderrText);
    void logFileTransfer(const QString& fileName);
    void logHighSpeedUploadPrepared(const QString& uploadId, const QString& relativePath, qint64 bytesExpected);
    void logHighSpeedUploadProgress(const QString& uploadId, qint64 bytesReceived);
    void logHighSpeedUploadFinished(const QString& uploadId, qint64 bytesWritten,
                                    const std::optional<QString>& finalPath, bool success,
                                    const std::optional<QString>& sha256Actual = std::nullopt);
    void logHighSpeedUploadAborted(const QString& uploadId, const QString& reason);
    // The user did not let an engineer join: `reason` "declined" or "timeout".
    void logEngineerJoinDeclined(const QString& reason);
    // The grid the shell's programs draw for, at its start and at each resize:
    // what a replay of the recorded output needs to lay it out as it was.
    void logTerminalResize(int columns, int rows);
    // The user's answer to a tool call of the agent under "Pelko操作前询问我":
    // `decision` "allowed", "allowed_for_pairing", "denied" or "timeout".
    void logAgentToolDecision(const QString& callId, const QString& tool, const QString& asked,
                              const QString& decision);

    // Retention: removes audit files and voice recordings older than 90 days and
    // the folders this leaves empty. Runs in slices on the event loop and never
    // fails; pruneFinished() tells when the pass is over.
    void pruneOldData();

    QString logRoot() const { return m_documentsDir + QStringLiteral("/orvane/logs"); }
    static QString buildLogDir(const QString& logRoot, const QDateTime& localTime);
    static QString sessionFileName(const QString& sessionId, const QDateTime& localTime);

Q_SIGNALS:
    void pruneFinished();
    // Emitted directly, once the logger's state is that of the new session (or
    // of none), so that a listener may start the next session at once.
    void sessionStarted(const QString& sessionId);
    void sessionEnded(const QString& sessionId);

private:
    // Buffered: with the next flush (the timer, or a full buffer); EndOfTurn:
    // with the others of this turn of the event loop, at its end; AtOnce: now.
    enum class Write { Buffered, EndOfTurn, AtOnce };
    void record(Write mode, const char* type, std::initializer_list<AuditEntryWriter::Field> fields);
    void flush();
    void scheduleFlush(qint64 fromMsecs);
    void closeFile();

    QString m_documentsDir;
    Clock m_clock;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_logFilePath;
    QFile m_file;
    // What the file holds, kept here rather than asked of the file system
    // before every write: chat entries are written one by one.
    qint64 m_fileSize = 0;
    std::chrono::milliseconds m_flushInterval{Timing{}.auditFlush};
    DeadlineWait m_flushWait;
    QTimer m_endOfTurn;  // a turn's chat entries, written at its end
    // UTF-8 lines not yet written. Reused between flushes: terminal output
    // arrives in large pieces, and fresh buffers for each of them cost page faults.
    QByteArray m_buffer;
};
