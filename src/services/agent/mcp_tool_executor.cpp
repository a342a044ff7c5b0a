#include "services/agent/mcp_tool_executor.h"

#include "base/control_characters.h"
#include "models/json_reader.h"
#include "platform/os_facts.h"
#include "platform/process_runner.h"
#include "services/audit/audit_logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThread>
#include <cmath>

using ordered_json = nlohmann::ordered_json;

namespace {

const QString kPathDenied = QStringLiteral("路径被安全策略拒绝");

// The arguments as each tool reads them, by the common rule of incoming JSON;
// a tool's text arguments lose surrounding white space unless it keeps them.
class Arguments {
public:
    explicit Arguments(const nlohmann::json& json) : m_read(json) {}

    bool malformed() const { return !m_read.ok(); }

    QString text(const char* key, bool trim = true)
    {
        const QString text = m_read.text(key);
        return trim ? text.trimmed() : text;
    }

    std::optional<double> number(const char* key) { return m_read.optionalNumber(key); }
    bool isTrue(const char* key) const { return m_read.flag(key); }

private:
    JsonReader m_read;
};

std::string utf8(const QString& text) { return text.toStdString(); }

// The reason a path cannot be opened as a file, in the file layer's words.
QString openErrorText(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("Is a directory");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return QStringLiteral("Not a regular file");
}

McpToolResult readFile(Arguments& args)
{
    const QString path = args.text("path");
    if (!McpToolExecutor::isPathSafe(path))
        return McpToolResult::failure(QStringLiteral("PATH_DENIED"), kPathDenied);
    const QFileInfo info(path);
    // Only regular files: a FIFO or device would block the loop or never end.
    if (!info.isFile())
        return McpToolResult::failure(QStringLiteral("FILE_ERROR"), openErrorText(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return McpToolResult::failure(QStringLiteral("FILE_ERROR"), file.errorString());
    const qint64 size = file.size();
    const QString tooLarge = QStringLiteral("文件超过 1MB 限制");
    if (size > McpToolExecutor::kMaxReadBytes)
        return McpToolResult::failure(QStringLiteral("FILE_TOO_LARGE"), tooLarge);
    // One byte past the limit tells a file that grew since its size was asked.
    const QByteArray bytes = file.read(McpToolExecutor::kMaxReadBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return McpToolResult::failure(QStringLiteral("FILE_ERROR"), file.errorString());
    if (bytes.size() > McpToolExecutor::kMaxReadBytes)
        return McpToolResult::failure(QStringLiteral("FILE_TOO_LARGE"), tooLarge);
    // The text whole, a leading byte-order mark included: a read and a write back
    // must leave the file as it was.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString content = decoder.decode(bytes);
    if (decoder.hasError())
        return McpToolResult::failure(QStringLiteral("FILE_ERROR"), QStringLiteral("File is not valid UTF-8 text"));
    ordered_json result;
    result["content"] = utf8(content);
    result["size_bytes"] = size;
    result["encoding"] = "utf-8";
    return McpToolResult::success(std::move(result));
}

McpToolResult writeFile(Arguments& args)
{
    const QString path = args.text("path");
    // The content is the agent's file body: written exactly as given, not trimmed.
    const QString content = args.text("content", false);
    const bool createDirs = args.isTrue("create_dirs");
    if (args.malformed())
        return {};
    if (!McpToolExecutor::isPathSafe(path))
        return McpToolResult::failure(QStringLiteral("PATH_DENIED"), kPathDenied);
    if (createDirs) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return McpToolResult::failure(QStringLiteral("FILE_ERROR"),
                                          QStringLiteral("Cannot create folder %1").arg(parent));
    }
    // Written aside and renamed into place, so a failed write leaves the old file whole.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    const QByteArray bytes = content.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return McpToolResult::failure(QStringLiteral("FILE_ERROR"), file.errorString());
    ordered_json result;
    result["ok"] = true;
    result["bytes_written"] = content.size();  // UTF-16 code units, as the agent counts
    return McpToolResult::success(std::move(result));
}

McpToolResult listDirectory(Arguments& args)
{
    const QString path = args.text("path");
    if (!McpToolExecutor::isPathSafe(path))
        return McpToolResult::failure(QStringLiteral("PATH_DENIED"), kPathDenied);
    const QFileInfo folder(path);
    QString problem;
    if (!folder.exists())
        problem = QStringLiteral("No such file or directory");
    else if (!folder.isDir())
        problem = QStringLiteral("Not a directory");
    else if (!folder.isReadable() || !folder.isExecutable())
        problem = QStringLiteral("Permission denied");
    if (!problem.isEmpty())
        return McpToolResult::failure(QStringLiteral("DIR_ERROR"), problem);

    const QDir dir(path);
    // QFileInfo follows links, so a link shows as what it points to.
    const QFileInfoList members =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    ordered_json entries = ordered_json::array();
    for (const QFileInfo& member : members) {
        ordered_json entry;
        entry["name"] = utf8(member.fileName());
        entry["type"] = member.isDir() ? "directory" : "file";
        if (member.isFile())
            entry["size_bytes"] = member.size();
        else
            entry["size_bytes"] = nullptr;
        entries.push_back(std::move(entry));
    }
    ordered_json result;
    result["entries"] = std::move(entries);
    return McpToolResult::success(std::move(result));
}

McpToolResult systemFacts()
{
    // Read once: these do not change while the program runs.
    static const QString hostname = hostName();
    static const int cores = QThread::idealThreadCount();
    static const QString osVersion = QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType()
        + QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(')');
    static const QString arch = cpuArchitecture();
    ordered_json result;
    result["platform"] = utf8(platformName());
    result["hostname"] = utf8(hostname);
    result["arch"] = utf8(arch);
    result["cpu_cores"] = cores;
    result["os_version"] = utf8(osVersion);
    return McpToolResult::success(std::move(result));
}

McpToolResult prepareFileUpload(Arguments& args, const Clock& clock)
{
    const QString path = args.text("path");
    if (args.malformed())
        return {};
    if (path.isEmpty())
        return McpToolResult::failure(QStringLiteral("INVALID_ARGS"), QStringLiteral("path 不能为空"));
    const QFileInfo info(path);
    if (!info.isFile())
        return McpToolResult::failure(QStringLiteral("FILE_ERROR"), openErrorText(path));
    ordered_json result;
    result["uploadId"] = "upload_" + std::to_string(clock.msecsSinceEpoch());
    result["path"] = utf8(path);
    result["size_bytes"] = info.size();
    result["status"] = "ready";
    return McpToolResult::success(std::move(result));
}

McpToolResult uploadStatus(Arguments& args)
{
    ordered_json result;
    result["uploadId"] = utf8(args.text("uploadId"));
    result["status"] = "completed";
    return McpToolResult::success(std::move(result));
}

}  // namespace

McpToolExecutor::McpToolExecutor(AuditLogger* audit, QObject* parent) : QObject(parent), m_audit(audit) {}

bool McpToolExecutor::isPathSafe(const QString& path)
{
    return !path.isEmpty() && !path.contains(QLatin1String("..")) && !path.contains(QChar(u'\0'));
}

int McpToolExecutor::clampTimeout(double requestedMs)
{
    const double whole = std::trunc(requestedMs);
    if (!(whole >= kMinTimeoutMs))
        return kMinTimeoutMs;
    if (whole > kMaxTimeoutMs)
        return kMaxTimeoutMs;
    return static_cast<int>(whole);
}

void McpToolExecutor::dispose() { m_disposed = true; }

QString McpToolExecutor::withCutNote(QString kept, qint64 discardedBytes)
{
    if (discardedBytes <= 0)
        return kept;
    // A line of its own after the kept text, so the agent reads the head as
    // printed and knows that the rest is missing.
    if (!kept.isEmpty() && !kept.endsWith(QLatin1Char('\n')))
        kept += QLatin1Char('\n');
    return kept + kCutNote.arg(discardedBytes) + QLatin1Char('\n');
}

void McpToolExecutor::recordCommand(const QString& command, int exitCode, qint64 durationMs, const QString& stdoutText,
                                    const QString& stderrText)
{
    if (m_audit)
        m_audit->logAgentCommand(command, exitCode, durationMs, stdoutText, stderrText);
}

void McpToolExecutor::emitTranscript(const QString& text)
{
    if (!m_disposed)
        Q_EMIT onTerminalOutput(text);
}

bool McpToolExecutor::execute(const QString& tool, const nlohmann::json& arguments, Done done)
{
    Arguments args(arguments);
    if (args.malformed())
        return false;
    if (tool == QLatin1String("run_windows_command") || tool == QLatin1String("run_shell_command"))
        return runCommand(arguments, done);

    McpToolResult outcome;
    if (tool == QLatin1String("read_file"))
        outcome = readFile(args);
    else if (tool == QLatin1String("write_file"))
        outcome = writeFile(args);
    else if (tool == QLatin1String("list_directory"))
        outcome = listDirectory(args);
    else if (tool == QLatin1String("get_system_info"))
        outcome = systemFacts();
    else if (tool == QLatin1String("prepare_file_upload"))
        outcome = prepareFileUpload(args, m_clock);
    else if (tool == QLatin1String("upload_status"))
        outcome = uploadStatus(args);
    else
        outcome = McpToolResult::failure(QStringLiteral("TOOL_NOT_FOUND"),
                                         QStringLiteral("工具 ") + tool + QStringLiteral(" 不存在"));
    if (args.malformed())
        return false;
    done(std::move(outcome));
    return true;
}

McpToolExecutor::CommandCheck McpToolExecutor::checkCommand(const nlohmann::json& arguments)
{
    Arguments args(arguments);
    CommandCheck check;
    check.command = args.text("command");
    const std::optional<double> requested = args.number("timeoutMs");
    check.malformed = args.malformed();
    if (check.malformed)
        return check;
    if (check.command.isEmpty())
        check.refusal = McpToolResult::failure(QStringLiteral("INVALID_ARGS"), QStringLiteral("命令不能为空"));
    else if (check.command.toUtf8().size() > kMaxCommandBytes)
        check.refusal = McpToolResult::failure(QStringLiteral("INVALID_ARGS"), QStringLiteral("命令超过4096字节限制"));
    if (requested)
        check.timeoutMs = clampTimeout(*requested);
    return check;
}

bool McpToolExecutor::runCommand(const nlohmann::json& arguments, const Done& done)
{
    const CommandCheck check = checkCommand(arguments);
    if (check.malformed)
        return false;
    if (check.refusal) {
        done(*check.refusal);
        return true;
    }
    const QString command = check.command;
    const int timeoutMs = check.timeoutMs;
    // The command is the agent's text: shown with its control characters made
    // visible, it cannot rewrite the monitor's line to look like another command.
    emitTranscript(QStringLiteral("\033[36m[AI] run:\033[0m ") + visibleControlCharacters(command) + QLatin1Char('\n'));

    ProcessRunner::runShellCommand(command, timeoutMs, this,
                                   [this, command, timeoutMs, done](const ShellCommandOutcome& run) {
                                       done(finishCommand(command, timeoutMs, run));
                                   });
    return true;
}

McpToolResult McpToolExecutor::finishCommand(const QString& command, int timeoutMs, const ShellCommandOutcome& run)
{
    using End = ShellCommandOutcome::End;
    if (run.end == End::TimedOut) {
        emitTranscript(QStringLiteral("\033[31m[AI] timeout after %1ms\033[0m\n").arg(timeoutMs));
        recordCommand(command, -1, run.elapsedMs, QString(), QStringLiteral("TIMEOUT"));
        return McpToolResult::failure(QStringLiteral("TOOL_TIMEOUT"),
                                      QStringLiteral("命令执行超时（>%1ms）").arg(timeoutMs));
    }
    if (run.end == End::Failed) {
        emitTranscript(QStringLiteral("\033[31m[AI] error: ") + run.errorText + QStringLiteral("\033[0m\n"));
        recordCommand(command, -1, run.elapsedMs, QString(), run.errorText);
        return McpToolResult::failure(QStringLiteral("TOOL_ERROR"), run.errorText);
    }
    // The result, the monitor and the audit log all get the same shortened texts.
    const QString stdoutText = withCutNote(run.stdoutText, run.stdoutDiscardedBytes);
    const QString stderrText = withCutNote(run.stderrText, run.stderrDiscardedBytes);
    if (!stdoutText.isEmpty())
        emitTranscript(stdoutText);
    if (!stderrText.isEmpty())
        emitTranscript(QStringLiteral("\033[33m") + stderrText + QStringLiteral("\033[0m"));
    emitTranscript(QStringLiteral("\033[36m[AI] exit: %1\033[0m\n").arg(run.exitCode));
    recordCommand(command, run.exitCode, run.elapsedMs, stdoutText, stderrText);
    // A non-zero exit code is still a successful run of the tool.
    ordered_json result;
    result["stdout"] = utf8(stdoutText);
    result["stderr"] = utf8(stderrText);
    result["exitCode"] = run.exitCode;
    return McpToolResult::success(std::move(result));
}
