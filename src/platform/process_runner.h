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
        Exited,    // the child exited within the time limit
        TimedOut,  // the limit passed first; the child keeps running on its own
        Failed,    // it could not be started or was killed by a signal
    };
    End end = End::Failed;
    int exitCode = -1;
    QString stdoutText;  // decoded with the system's locale codec, whole
    QString stderrText;
    QString errorText;   // the process layer's description when Failed
    qint64 elapsedMs = 0;
};

namespace ProcessRunner {

// Starts `command` with the program's environment and working directory, its
// standard input closed. `done` runs exactly once, always from the event loop
// (never inside this call), and never after `context` is destroyed. Destroying
// `context` also kills children that are still running.
void runShellCommand(const QString& command, int timeoutMs, QObject* context,
                     std::function<void(ShellCommandOutcome)> done);

}  // namespace ProcessRunner
