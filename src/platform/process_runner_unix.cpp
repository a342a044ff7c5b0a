#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <deque>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The head of one output stream and how much was dropped after it.
struct KeptOutput {
    QByteArray head;
    qint64 discarded = 0;

    void add(const QByteArray& chunk)
    {
        const qint64 room = std::max<qint64>(0, ProcessRunner::kMaxKeptBytesPerStream - head.size());
        const qint64 taken = std::min<qint64>(room, chunk.size());
        if (taken > 0)
            head.append(chunk.constData(), taken);
        discarded += chunk.size() - taken;
    }
};

struct RunState {
    std::function<void(ShellCommandOutcome)> done;
    QElapsedTimer stopwatch;
    KeptOutput out;
    KeptOutput err;
    bool answered = false;
    bool abandoned = false;  // its owner is going: nothing of it is reported any more
    pid_t group = 0;         // the command's process group, once started
};

// Kills every process of the command's group: the shell and whatever it
// started, background jobs included (a process that leaves the group on its
// own, with setsid, is out of reach). The group's number stays reserved while
// any member lives, so it names no other process.
void endTree(RunState& state)
{
    if (state.group > 0)
        ::kill(-state.group, SIGKILL);
}

// Lives as a child of the caller's context and owns the process: its end ends
// the command's tree before the process object goes, when the window closes.
class RunGuard : public QObject {
public:
    RunGuard(QObject* context, std::shared_ptr<RunState> state) : QObject(context), m_state(std::move(state)) {}
    // The process object, destroyed after this, still waits for the child and
    // reports its end from inside its destructor: that report must reach no one.
    ~RunGuard() override
    {
        m_state->abandoned = true;
        m_state->answered = true;
        endTree(*m_state);
    }

private:
    std::shared_ptr<RunState> m_state;
};

// The locale's codec, as a shell's output is written in it. Decoding the kept
// bytes at once keeps multi-byte characters that straddle reads intact; one cut
// in two at the end of a shortened stream is left out.
QString decodeSystem(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

void answer(const std::shared_ptr<RunState>& state, ShellCommandOutcome outcome)
{
    if (state->answered)
        return;
    state->answered = true;
    outcome.elapsedMs = state->stopwatch.elapsed();
    state->done(std::move(outcome));
}

ShellCommandOutcome failure(const QString& errorText)
{
    ShellCommandOutcome outcome;
    outcome.end = ShellCommandOutcome::End::Failed;
    outcome.errorText = errorText;
    return outcome;
}

// QProcess::start() returns only once the child has executed its program, which
// on a busy machine takes a scheduler slice (about 10 ms here). Many calls at once
// would stall the loop for the sum of them, so children are started one per
// turn of the event loop, with everything else handled in between.
class Launcher {
public:
    struct Pending {
        QPointer<QProcess> process;
        std::shared_ptr<RunState> state;
    };

    static void enqueue(QProcess* process, std::shared_ptr<RunState> state)
    {
        static Launcher* launcher = new Launcher;
        launcher->m_queue.push_back({process, std::move(state)});
        if (!launcher->m_timer.isActive())
            launcher->m_timer.start();
    }

private:
    Launcher()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { startOne(); });
    }

    void startOne()
    {
        while (!m_queue.empty()) {
            Pending next = std::move(m_queue.front());
            m_queue.pop_front();
            // Skipped when its owner is gone or its time limit passed while it waited.
            if (!next.process || next.state->answered)
                continue;
            next.process->start();
            // The group is known from the fork on: its end must not wait for the
            // started signal, which a busy loop may deliver after the owner is gone.
            if (next.process->processId() > 0)
                next.state->group = static_cast<pid_t>(next.process->processId());
            next.process->closeWriteChannel();  // a command that reads its input sees the end at once
            break;
        }
        if (m_queue.empty())
            m_timer.stop();
    }

    QTimer m_timer;
    std::deque<Pending> m_queue;
};

}  // namespace

void ProcessRunner::runShellCommand(const QString& command, int timeoutMs, QObject* context,
                                    std::function<void(ShellCommandOutcome)> done)
{
    auto state = std::make_shared<RunState>();
    state->done = std::move(done);
    auto* guard = new RunGuard(context, state);
    auto* process = new QProcess(guard);
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments({QStringLiteral("-c"), command});
    // A group of its own, so that the whole tree can be ended at once.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    QObject::connect(process, &QProcess::started, process,
                     [process, state] { state->group = static_cast<pid_t>(process->processId()); });

    // Output is drained as it arrives so that a chatty child never stalls on a
    // full pipe, also after its time limit has passed (then it is discarded).
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, state] {
        const QByteArray chunk = process->readAllStandardOutput();
        if (!state->answered)
            state->out.add(chunk);
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, state] {
        const QByteArray chunk = process->readAllStandardError();
        if (!state->answered)
            state->err.add(chunk);
    });

    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, process, [state] {
        // The agent is told the command timed out: nothing of it runs on.
        endTree(*state);
        ShellCommandOutcome outcome;
        outcome.end = ShellCommandOutcome::End::TimedOut;
        answer(state, outcome);
    });

    QObject::connect(process, &QProcess::finished, process,
                     [guard, process, limit, state](int exitCode, QProcess::ExitStatus status) {
                         if (state->abandoned)
                             return;
                         limit->stop();
                         // What the command left running in the background ends with it.
                         endTree(*state);
                         state->out.add(process->readAllStandardOutput());
                         state->err.add(process->readAllStandardError());
                         ShellCommandOutcome outcome;
                         outcome.end = ShellCommandOutcome::End::Exited;
                         // A command that ran and was killed still ran: QProcess gives the
                         // signal's number, a shell reports such a death as 128 + N.
                         outcome.exitCode = status == QProcess::CrashExit ? 128 + exitCode : exitCode;
                         outcome.stdoutText = decodeSystem(state->out.head);
                         outcome.stderrText = decodeSystem(state->err.head);
                         outcome.stdoutDiscardedBytes = state->out.discarded;
                         outcome.stderrDiscardedBytes = state->err.discarded;
                         answer(state, std::move(outcome));
                         guard->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [guard, process, limit, state](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart || state->abandoned)
                             return;  // the other errors are followed by finished()
                         limit->stop();
                         answer(state, failure(process->errorString()));
                         guard->deleteLater();
                     });

    state->stopwatch.start();
    limit->start(timeoutMs);
    Launcher::enqueue(process, state);
}
