#include "platform/process_runner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <memory>

namespace {

struct RunState {
    std::function<void(ShellCommandOutcome)> done;
    QElapsedTimer stopwatch;
    QByteArray out;
    QByteArray err;
    bool starting = true;  // still inside QProcess::start()
    bool answered = false;
};

// The locale's codec, as a shell's output is written in it. Decoding the whole
// output at once keeps multi-byte characters that straddle reads intact.
QString decodeSystem(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

void answer(QObject* context, const std::shared_ptr<RunState>& state, ShellCommandOutcome outcome)
{
    if (state->answered)
        return;
    state->answered = true;
    outcome.elapsedMs = state->stopwatch.elapsed();
    if (state->starting) {
        QMetaObject::invokeMethod(
            context, [state, outcome] { state->done(outcome); }, Qt::QueuedConnection);
        return;
    }
    state->done(std::move(outcome));
}

ShellCommandOutcome failure(const QString& errorText)
{
    ShellCommandOutcome outcome;
    outcome.end = ShellCommandOutcome::End::Failed;
    outcome.errorText = errorText;
    return outcome;
}

}  // namespace

void ProcessRunner::runShellCommand(const QString& command, int timeoutMs, QObject* context,
                                    std::function<void(ShellCommandOutcome)> done)
{
    auto state = std::make_shared<RunState>();
    state->done = std::move(done);
    auto* process = new QProcess(context);
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments({QStringLiteral("-c"), command});

    // Output is drained as it arrives so that a chatty child never stalls on a
    // full pipe, also after its time limit has passed (then it is discarded).
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, state] {
        const QByteArray chunk = process->readAllStandardOutput();
        if (!state->answered)
            state->out += chunk;
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, state] {
        const QByteArray chunk = process->readAllStandardError();
        if (!state->answered)
            state->err += chunk;
    });

    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, process, [context, state] {
        ShellCommandOutcome outcome;
        outcome.end = ShellCommandOutcome::End::TimedOut;
        answer(context, state, outcome);
    });

    QObject::connect(process, &QProcess::finished, process,
                     [context, process, limit, state](int exitCode, QProcess::ExitStatus status) {
                         limit->stop();
                         state->out += process->readAllStandardOutput();
                         state->err += process->readAllStandardError();
                         if (status == QProcess::CrashExit) {
                             answer(context, state, failure(process->errorString()));
                         } else {
                             ShellCommandOutcome outcome;
                             outcome.end = ShellCommandOutcome::End::Exited;
                             outcome.exitCode = exitCode;
                             outcome.stdoutText = decodeSystem(state->out);
                             outcome.stderrText = decodeSystem(state->err);
                             answer(context, state, std::move(outcome));
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [context, process, limit, state](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;  // the other errors are followed by finished()
                         limit->stop();
                         answer(context, state, failure(process->errorString()));
                         process->deleteLater();
                     });

    state->stopwatch.start();
    limit->start(timeoutMs);
    process->start();
    process->closeWriteChannel();  // a command that reads its input sees the end at once
    state->starting = false;
}
