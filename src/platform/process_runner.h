#pragma once
// Runs one command line through the system's command interpreter as a child
// process (`/bin/sh -c` here, `cmd.exe /c` on Windows) without blocking the event
// loop. Used by the agent's tool executor; the caller owns nothing but the
// completion callback.

#include <QObject>
#include <QString>
#include <functional>

struct ShellCommandOutcome {
    enum class End {
        Exited,    // the child exited within the time limit, or was killed by a signal
        TimedOut,  // the limit passed first; the child and everything it started were ended
        Failed,    // it could not be started
    };
    End end = End::Failed;
    int exitCode = -1;  // when Exited: its exit code, or 128 + N after signal N, as a shell reports it
    // Decoded with the system's locale codec: the first kMaxKeptBytesPerStream
    // bytes of each stream; what came after them is counted, not kept.
    QString stdoutText;
    QString stderrText;
    qint64 stdoutDiscardedBytes = 0;
    qint64 stderrDiscardedBytes = 0;
    QString errorText;  // the process layer's description when Failed
    qint64 elapsedMs = 0;
};

namespace ProcessRunner {

// A command may print without end (think of `yes`); only this much of each
// stream is held, the rest is read and thrown away so the child never blocks.
inline constexpr qint64 kMaxKeptBytesPerStream = 1024 * 1024;

// Starts `command` with the program's environment and working directory, its
// standard input closed. `done` runs exactly once, always from the event loop
// (never inside this call), and never after `context` is destroyed. The
// command's whole tree (the interpreter and everything it started, background
// jobs included) is ended when the interpreter exits, when the time limit
// passes and when `context` is destroyed.
void runShellCommand(const QString& command, int timeoutMs, QObject* context,
                     std::function<void(ShellCommandOutcome)> done);

}  // namespace ProcessRunner
