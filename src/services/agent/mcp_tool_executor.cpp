#include "services/agent/mcp_tool_executor.h"

#include "base/control_characters.h"
#include "models/json_reader.h"
#include "platform/os_facts.h"
#include "platform/process_runner.h"
#include "services/agent/mcp_file_tools.h"
#include "services/audit/audit_logger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <cmath>
#include <thread>

using ordered_json = nlohmann::ordered_json;

namespace {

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

McpToolResult systemFacts()
{
    // Read once: these do not change while the program runs.
    static const QString hostname = hostName();
    // The machine's logical processors, not the ones this process may run on.
    static const int cores = int(std::thread::hardware_concurrency());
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

McpToolResult uploadStatus(Arguments& args)
{
    ordered_json result;
    result["uploadId"] = utf8(args.text("uploadId"));
    result["status"] = "completed";
    return McpToolResult::success(std::move(result));
}

}  // namespace

McpToolExecutor::McpToolExecutor(AuditLogger& audit, QObject* parent) : QObject(parent), m_audit(audit) {}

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
    m_audit.logAgentCommand(command, exitCode, durationMs, stdoutText, stderrText);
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

    std::function<McpToolResult()> fileWork;
    McpToolResult outcome;
    if (tool == QLatin1String("read_file")) {
        fileWork = [path = args.text("path")] { return McpFileTools::readFile(path); };
    } else if (tool == QLatin1String("write_file")) {
        // The content is the agent's file body: written exactly as given, not trimmed.
        fileWork = [path = args.text("path"), content = args.text("content", false),
                    createDirs = args.isTrue("create_dirs")] {
            return McpFileTools::writeFile(path, content, createDirs);
        };
    } else if (tool == QLatin1String("list_directory")) {
        fileWork = [path = args.text("path")] { return McpFileTools::listDirectory(path); };
    } else if (tool == QLatin1String("prepare_file_upload")) {
        fileWork = [path = args.text("path"), id = "upload_" + std::to_string(m_clock.msecsSinceEpoch())] {
            return McpFileTools::prepareFileUpload(path, id);
        };
    } else if (tool == QLatin1String("get_system_info")) {
        outcome = systemFacts();
    } else if (tool == QLatin1String("upload_status")) {
        outcome = uploadStatus(args);
    } else {
        outcome = McpToolResult::failure(QStringLiteral("TOOL_NOT_FOUND"),
                                         QStringLiteral("工具 ") + tool + QStringLiteral(" 不存在"));
    }
    if (args.malformed())
        return false;
    if (fileWork)
        runOffLoop(std::move(fileWork), std::move(done));
    else
        done(std::move(outcome));
    return true;
}

void McpToolExecutor::runOffLoop(std::function<McpToolResult()> work, Done done)
{
    // Workers that live as long as the process and are never waited for: a file
    // operation stuck in the system (a network share that stopped answering)
    // holds one worker, never the window or its closing.
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(kFileWorkers);
        return threads;
    }();
    QPointer<McpToolExecutor> self(this);
    pool->start([work = std::move(work), done = std::move(done), self]() mutable {
        McpToolResult outcome = work();
        // The application object outlives every executor; whether this one is
        // still there is asked on the loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done), self, outcome = std::move(outcome)]() mutable {
                if (self)
                    done(std::move(outcome));
            },
            Qt::QueuedConnection);
    });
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
