#pragma once
// Runs the tools that the paired AI agent calls on this PC: commands through the
// system's command interpreter, file reads, writes and listings, system facts and
// the two upload stubs. Every command it runs is written as a coloured transcript
// to `onTerminalOutput` and recorded in the audit log. Owned by AgentSession; the
// audit logger outlives it; the agent tunnel starts calls and sends their outcomes back.
// Thread: the one event loop; file tools and commands run off it and hand their outcome back.
// Callbacks: `execute`'s `done` runs exactly once, never after the executor is gone: inside the call for the tools that
// touch nothing outside, from the event loop for commands and file tools.

#include "base/clock.h"
#include "models/agent_models.h"

#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class AuditLogger;
struct ShellCommandOutcome;

class McpToolExecutor : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(McpToolResult)>;

    static constexpr qsizetype kMaxCommandBytes = 4096;
    static constexpr qint64 kMaxReadBytes = 1048576;
    static constexpr int kDefaultTimeoutMs = 120000;
    static constexpr int kMinTimeoutMs = 1000;
    static constexpr int kMaxTimeoutMs = 600000;

    explicit McpToolExecutor(AuditLogger& audit, QObject* parent = nullptr);

    // The stamp of upload IDs; the system's clock by default.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Runs `tool` with `arguments`. `done` receives the outcome exactly once, from
    // inside this call for the tools that touch nothing outside, and later, from
    // the event loop, for commands and the file tools, whose file work runs on
    // worker threads; it is never run after the executor is destroyed. Returns false, and never runs `done`,
    // when an argument has another JSON type than the tool reads (or `arguments`
    // is not an object): such a call is not answered at all.
    bool execute(const QString& tool, const nlohmann::json& arguments, Done done);

    // Closes the transcript stream: texts of commands still running are dropped.
    void dispose();

    // Tool arguments are applied after trimming; these are the rules they meet.
    static bool isPathSafe(const QString& path);
    static int clampTimeout(double requestedMs);

    // Ends a command's stream text when the process runner dropped the bytes
    // past its limit: a line with the cut mark and the number of bytes dropped.
    static inline const QString kCutNote = QStringLiteral("…[截断] 已丢弃其余 %1 字节");
    static QString withCutNote(QString kept, qint64 discardedBytes);

    // The arguments of a command call, checked before anything runs.
    struct CommandCheck {
        bool malformed = false;                // an argument of the wrong JSON type: no answer at all
        std::optional<McpToolResult> refusal;  // "INVALID_ARGS": empty or overlong command
        QString command;                       // trimmed; runs when neither of the above holds
        int timeoutMs = kDefaultTimeoutMs;
    };
    static CommandCheck checkCommand(const nlohmann::json& arguments);

Q_SIGNALS:
    void onTerminalOutput(const QString& text);

private:
    // Worker threads for the file tools; more calls than this wait their turn.
    static constexpr int kFileWorkers = 8;

    bool runCommand(const nlohmann::json& arguments, const Done& done);
    void runOffLoop(std::function<McpToolResult()> work, Done done);
    McpToolResult finishCommand(const QString& command, int timeoutMs, const ShellCommandOutcome& run);
    void emitTranscript(const QString& text);
    void recordCommand(const QString& command, int exitCode, qint64 durationMs, const QString& stdoutText,
                       const QString& stderrText);

    AuditLogger& m_audit;
    Clock m_clock;
    bool m_disposed = false;
};
