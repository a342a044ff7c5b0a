#include "services/audit/audit_logger.h"

#include "platform/file_ops.h"

#include <QDir>

using Field = AuditEntryWriter::Field;

AuditLogger::AuditLogger(QString documentsDir, QObject* parent)
    : QObject(parent), m_documentsDir(std::move(documentsDir))
{
    m_endOfTurn.setSingleShot(true);
    m_endOfTurn.setInterval(0);
    connect(&m_endOfTurn, &QTimer::timeout, this, &AuditLogger::flush);
}

void AuditLogger::setClock(Clock clock)
{
    m_flushWait.setClock(clock);
    m_clock = std::move(clock);
}

// Ticks while a session is open, counted from its start.
void AuditLogger::scheduleFlush(qint64 fromMsecs)
{
    m_flushWait.startFrom(fromMsecs, m_flushInterval, [this] {
        flush();
        scheduleFlush(m_clock.msecsSinceEpoch());
    });
}

AuditLogger::~AuditLogger()
{
    flush();
    closeFile();
}

QString AuditLogger::buildLogDir(const QString& logRoot, const QDateTime& localTime)
{
    return logRoot + localTime.toString(QStringLiteral("/yyyy/MM/dd"));
}

QString AuditLogger::sessionFileName(const QString& sessionId, const QDateTime& localTime)
{
    return QStringLiteral("session_") + localTime.toString(QStringLiteral("HH-mm-ss")) + QLatin1Char('_')
        + sessionId.left(8) + QStringLiteral(".jsonl");
}

Status AuditLogger::startSession(const QString& sessionId, const QString& deviceId)
{
    if (hasOpenSession()) {
        flush();
        m_flushWait.stop();
        closeFile();
    }
    m_sessionId = sessionId;
    m_deviceId = deviceId;

    const QDateTime now = m_clock.nowUtc().toLocalTime();
    const QString dir = buildLogDir(logRoot(), now);
    const QString path = dir + QLatin1Char('/') + sessionFileName(sessionId, now);
    m_file.setFileName(path);
    QString reason;
    if (m_documentsDir.isEmpty())
        reason = QStringLiteral("documents folder unknown");
    else if (!FileOps::makePrivateFolder(dir))
        reason = QStringLiteral("cannot create folder %1").arg(dir);
    // The log holds the whole terminal output: the user's eyes only.
    else if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        reason = m_file.errorString();
    if (!reason.isEmpty()) {
        m_sessionId.reset();
        m_deviceId.reset();
        m_buffer.clear();
        return Error{QStringLiteral("cannot open audit log %1: %2").arg(path, reason)};
    }
    m_logFilePath = path;
    m_fileSize = m_file.size();
    record(Write::Buffered, "SESSION_START", {});
    scheduleFlush(now.toMSecsSinceEpoch());
    Q_EMIT sessionStarted(sessionId);
    return Status::success();
}

void AuditLogger::endSession()
{
    if (!hasOpenSession())
        return;
    record(Write::AtOnce, "SESSION_END", {});
    m_flushWait.stop();
    closeFile();
    const QString ended = *std::exchange(m_sessionId, std::nullopt);
    m_deviceId.reset();
    Q_EMIT sessionEnded(ended);
}

void AuditLogger::closeFile()
{
    if (m_file.isOpen())
        m_file.close();  // flushes what was handed to it; errors are ignored
    m_logFilePath.reset();
}

void AuditLogger::record(Write mode, const char* type, std::initializer_list<Field> fields)
{
    if (!hasOpenSession())
        return;
    AuditEntryWriter::appendLine(m_buffer,
                                 {{"timestamp", AuditEntryWriter::timestamp(m_clock.nowUtc())},
                                  {"sessionId", *m_sessionId},
                                  {"deviceId", *m_deviceId},
                                  {"type", QString::fromLatin1(type)}},
                                 fields);
    if (mode == Write::AtOnce || m_buffer.size() >= kFlushThreshold)
        flush();
    else if (mode == Write::EndOfTurn && !m_endOfTurn.isActive())
        m_endOfTurn.start();
}

void AuditLogger::flush()
{
    m_endOfTurn.stop();
    if (!m_file.isOpen() || m_buffer.isEmpty())
        return;
    // A failed write loses this text; the logger carries on. A full disk may
    // take only the first part of it: that piece is cut off again, or the next
    // entry written once there is room would continue a broken line.
    const qint64 written = m_file.write(m_buffer);
    if (written == m_buffer.size())
        m_fileSize += written;
    else
        m_file.resize(m_fileSize);
    if (m_buffer.capacity() > kRetainedBufferBytes)
        m_buffer = QByteArray();
    else
        m_buffer.resize(0);  // keeps the allocation
}

void AuditLogger::logOutput(const QString& data) { record(Write::Buffered, "TERMINAL_OUTPUT", {{"data", data}}); }

void AuditLogger::logShellOutput(QByteArrayView bytes)
{
    if (!hasOpenSession())
        return;
    // The decoder drops a byte order mark at the start; leave that to it.
    if (!bytes.isValidUtf8() || bytes.startsWith("\xEF\xBB\xBF")) {
        logOutput(QString::fromUtf8(bytes));
        return;
    }
    record(Write::Buffered, "TERMINAL_OUTPUT", {{"data", AuditEntryWriter::Utf8Text{bytes}}});
}

void AuditLogger::logChatMessage(const QString& service, const QString& role, const QString& chatId,
                                 const QString& content, bool isVoice)
{
    // A burst of chat costs one write per turn, not one per message.
    record(Write::EndOfTurn, "CHAT_MESSAGE",
           {{"service", service},
            {"role", role},
            {"chatId", chatId},
            {"isVoice", isVoice},
            {"content", AuditEntryWriter::cut(content, kChatContentLimit)}});
}

void AuditLogger::logVoiceMessage(const QString& chatId, const QString& audioPath, qint64 durationMs,
                                  const QString& sha256Hex)
{
    record(Write::AtOnce, "VOICE_MESSAGE",
           {{"chatId", chatId}, {"audioPath", audioPath}, {"durationMs", durationMs}, {"sha256", sha256Hex}});
}

void AuditLogger::logAgentPaired(const QString& agentId)
{
    record(Write::AtOnce, "AGENT_PAIRED", {{"agentId", agentId}});
}

void AuditLogger::logAgentSessionContinued(const QString& agentId, const QString& previousSessionId)
{
    record(Write::AtOnce, "AGENT_SESSION_CONTINUED", {{"agentId", agentId}, {"previousSessionId", previousSessionId}});
}

void AuditLogger::logAgentDisconnected()
{
    record(Write::AtOnce, "AGENT_DISCONNECTED", {{"reason", QStringLiteral("tunnel_closed")}});
}

void AuditLogger::logAgentCommand(const QString& command, qint64 exitCode, qint64 durationMs, const QString& stdoutText,
                                  const QString& stderrText)
{
    record(Write::AtOnce, "AGENT_CMD",
           {{"tool", QStringLiteral("run_shell_command")},
            {"command", command},
            {"exitCode", exitCode},
            {"durationMs", durationMs},
            {"stdout", AuditEntryWriter::cut(stdoutText, kStdoutLimit)},
            {"stderr", AuditEntryWriter::cut(stderrText, kStderrLimit)}});
}

void AuditLogger::logAgentToolDecision(const QString& callId, const QString& tool, const QString& asked,
                                       const QString& decision)
{
    record(Write::AtOnce, "AGENT_TOOL_DECISION",
           {{"callId", callId}, {"tool", tool}, {"asked", asked}, {"decision", decision}});
}

void AuditLogger::logFileTransfer(const QString& fileName)
{
    record(Write::AtOnce, "FILE_UPLOAD",
           {{"filename", fileName}, {"fileSizeBytes", qint64(0)}, {"transferDirection", QStringLiteral("upload")}});
}

void AuditLogger::logHighSpeedUploadPrepared(const QString& uploadId, const QString& relativePath, qint64 bytesExpected)
{
    record(Write::AtOnce, "HIGH_SPEED_UPLOAD_PREPARED",
           {{"uploadId", uploadId}, {"relativePath", relativePath}, {"bytesExpected", bytesExpected}});
}

void AuditLogger::logHighSpeedUploadProgress(const QString& uploadId, qint64 bytesReceived)
{
    record(Write::Buffered, "HIGH_SPEED_UPLOAD_CHUNK", {{"uploadId", uploadId}, {"bytesReceived", bytesReceived}});
}

void AuditLogger::logHighSpeedUploadFinished(const QString& uploadId, qint64 bytesWritten,
                                             const std::optional<QString>& finalPath, bool success,
                                             const std::optional<QString>& sha256Actual)
{
    record(Write::AtOnce, success ? "HIGH_SPEED_UPLOAD_COMPLETED" : "HIGH_SPEED_UPLOAD_FAILED",
           {{"uploadId", uploadId},
            {"bytesWritten", bytesWritten},
            {"finalPath", AuditEntryWriter::optional(finalPath)},
            {"sha256Actual", AuditEntryWriter::optional(sha256Actual)}});
}

void AuditLogger::logHighSpeedUploadAborted(const QString& uploadId, const QString& reason)
{
    record(Write::AtOnce, "HIGH_SPEED_UPLOAD_ABORTED", {{"uploadId", uploadId}, {"reason", reason}});
}

void AuditLogger::logEngineerJoinDeclined(const QString& reason)
{
    record(Write::AtOnce, "ENGINEER_JOIN_DECLINED", {{"reason", reason}});
}

void AuditLogger::logTerminalResize(int columns, int rows)
{
    // In the buffer with the output around it, so that it stays between the same bytes.
    record(Write::Buffered, "TERMINAL_RESIZE", {{"columns", qint64(columns)}, {"rows", qint64(rows)}});
}
