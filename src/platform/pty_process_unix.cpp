// POSIX pseudo-terminal: forkpty, a non-blocking master watched by socket
// notifiers, and a pidfd (or, where that is missing, a poll) for the child's exit.

#include "platform/pty_process.h"

#include "platform/pty_reader_unix.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The reader hands out at most this much as one chunk, so that a busy shell
// costs one pass through the relay (frame, audit entry, view) per 128 KiB
// rather than per read of about 4 KiB.
constexpr qsizetype kMaxChunk = 128 * 1024;
// After the child has exited, output that is still in flight inside the kernel
// gets this long to arrive; background jobs that keep the terminal open cannot
// hold the end back for longer than kLingerLimitMs.
constexpr int kLingerQuietMs = 50;
constexpr int kLingerLimitMs = 1000;
constexpr int kExitPollMs = 50;

winsize windowSize(int columns, int rows)
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(std::clamp(columns, 1, 0xFFFF));
    size.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 0xFFFF));
    return size;
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);  // the shell's own convention
    return -1;
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// Everything the child needs, built before fork: after it only async-signal-safe
// calls are allowed.
struct ExecImage {
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit ExecImage(const PtyProcess::StartOptions& options)
    {
        storage.reserve(1 + options.arguments.size() + options.environment.size());
        storage.push_back(options.program.toStdString());
        for (const QString& argument : options.arguments)
            storage.push_back(argument.toStdString());
        const size_t argc = storage.size();
        for (const QString& entry : options.environment)
            storage.push_back(entry.toStdString());
        for (size_t i = 0; i < storage.size(); ++i)
            (i < argc ? argv : envp).push_back(storage[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

[[noreturn]] void execChild(const ExecImage& image)
{
    // Undo what the parent set up: blocked and ignored signals survive exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaultAction, nullptr);
    // The shell belongs to a remote party: none of the program's descriptors
    // (sockets, files) may leak into it.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execvpe(image.argv[0], image.argv.data(), image.envp.data());
    const char* reason = std::strerror(errno);
    const char prefix[] = "cannot start shell: ";
    [[maybe_unused]] auto ignored = ::write(STDOUT_FILENO, prefix, sizeof prefix - 1);
    ignored = ::write(STDOUT_FILENO, reason, std::strlen(reason));
    ignored = ::write(STDOUT_FILENO, "\r\n", 2);
    ::_exit(127);
}

class UnixPtyProcess final : public PtyProcess {
public:
    UnixPtyProcess()
    {
        m_lingerQuiet.setSingleShot(true);
        m_lingerQuiet.setInterval(kLingerQuietMs);
        m_lingerLimit.setSingleShot(true);
        m_lingerLimit.setInterval(kLingerLimitMs);
        m_exitPoll.setInterval(kExitPollMs);
        connect(&m_lingerQuiet, &QTimer::timeout, this, &UnixPtyProcess::drainAndFinish);
        connect(&m_lingerLimit, &QTimer::timeout, this, &UnixPtyProcess::drainAndFinish);
        connect(&m_exitPoll, &QTimer::timeout, this, &UnixPtyProcess::reapChild);
    }

    ~UnixPtyProcess() override
    {
        stopWatching();
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        closeDescriptors();
    }

    Status start(const StartOptions& options) override
    {
        if (m_pid > 0)
            return Error{QStringLiteral("already started")};
        const ExecImage image(options);
        winsize size = windowSize(options.columns, options.rows);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0)
            return Error{
                QStringLiteral("cannot create pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))};
        if (pid == 0)
            execChild(image);

        m_pid = pid;
        m_master = master;
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_reader = std::make_unique<PtyReader>(m_master, [this] { readSoon(); });
        m_writeNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
        m_writeNotifier->setEnabled(false);
        connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &UnixPtyProcess::writePending);

        m_pidFd = openPidFd(pid);
        if (m_pidFd >= 0) {
            ::fcntl(m_pidFd, F_SETFD, FD_CLOEXEC);
            m_exitNotifier = std::make_unique<QSocketNotifier>(m_pidFd, QSocketNotifier::Read);
            connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, &UnixPtyProcess::reapChild);
        } else {
            m_exitPoll.start();
        }
        return Status::success();
    }

    void write(const QByteArray& data) override
    {
        if (m_master < 0 || m_outputClosed || data.isEmpty())
            return;
        m_pendingInput.append(data);
        writePending();
    }

    qsizetype pendingInputBytes() const override { return m_pendingInput.size() - m_pendingInputTaken; }

    void resize(int columns, int rows) override
    {
        if (m_master < 0)
            return;
        const winsize size = windowSize(columns, rows);
        ::ioctl(m_master, TIOCSWINSZ, &size);
    }

    void setReadingPaused(bool paused) override
    {
        if (paused == m_readingPaused)
            return;
        m_readingPaused = paused;
        if (!paused && !m_outputClosed)
            readSoon();
        if (paused) {
            m_lingerQuiet.stop();
            m_lingerLimit.stop();
        } else if (m_reaped && !m_ended) {
            drainAfterExit();
        }
    }

    void kill() override
    {
        if (m_pid > 0 && !m_reaped)
            ::kill(m_pid, SIGKILL);
    }

    qint64 processId() const override { return m_pid; }
    std::optional<int> exitCode() const override { return m_ended ? m_exitCode : std::nullopt; }

private:
    // Posts a turn of readAvailable to this object's thread; safe from any thread.
    void readSoon()
    {
        QMetaObject::invokeMethod(
            this, [this] { readAvailable(); }, Qt::QueuedConnection);
    }

    // Relays one chunk of what the reader has read; the rest waits for the next
    // turn of the event loop, so that a busy shell cannot hold the loop.
    void readAvailable()
    {
        if (!m_reader || m_outputClosed || m_readingPaused)
            return;
        PtyReader::Taken taken = m_reader->take(kMaxChunk);
        if (taken.ended) {
            closeOutput();
            if (!taken.bytes.isEmpty())
                Q_EMIT outputReady(taken.bytes);
            if (taken.error != 0)
                Q_EMIT outputFailed(QString::fromLocal8Bit(std::strerror(taken.error)));
            if (m_reaped)
                finish();
            return;
        }
        if (taken.bytes.isEmpty())
            return;
        if (m_reaped)
            m_lingerQuiet.start();  // more may still be on its way
        Q_EMIT outputReady(taken.bytes);
        if (m_reader && !m_outputClosed && m_reader->hasMore())
            readSoon();
    }

    // Writes from the front of the pending input; the written front is cut off
    // only once it is large, so a child that reads a little at a time does not
    // cost a move of everything behind it per read.
    void writePending()
    {
        while (pendingInputBytes() > 0 && m_master >= 0) {
            const ssize_t n =
                ::write(m_master, m_pendingInput.constData() + m_pendingInputTaken, size_t(pendingInputBytes()));
            if (n > 0) {
                m_pendingInputTaken += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                dropPendingInput();  // the terminal is gone
            }
        }
        if (pendingInputBytes() == 0) {
            m_pendingInput.clear();
            m_pendingInputTaken = 0;
        } else if (m_pendingInputTaken >= kInputBacklogLowBytes && m_pendingInputTaken * 2 >= m_pendingInput.size()) {
            m_pendingInput.remove(0, m_pendingInputTaken);
            m_pendingInputTaken = 0;
        }
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(pendingInputBytes() > 0);
        checkInputBacklog();
    }

    void dropPendingInput()
    {
        m_pendingInput.clear();
        m_pendingInputTaken = 0;
    }

    void checkInputBacklog()
    {
        const qsizetype pending = pendingInputBytes();
        const bool full = m_inputBacklog ? pending > kInputBacklogLowBytes : pending > kInputBacklogHighBytes;
        if (full == m_inputBacklog)
            return;
        m_inputBacklog = full;
        Q_EMIT inputBacklogChanged(full);
    }

    void reapChild()
    {
        if (m_reaped)
            return;
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(m_pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0)
            return;  // still running
        m_reaped = true;
        m_exitCode = result == m_pid ? exitCodeOf(status) : -1;
        m_exitPoll.stop();
        if (m_exitNotifier)
            m_exitNotifier->setEnabled(false);
        if (m_outputClosed) {
            finish();
            return;
        }
        if (!m_readingPaused)
            drainAfterExit();
    }

    // The child has exited: what it printed last may still be on its way.
    void drainAfterExit()
    {
        readAvailable();
        if (!m_ended) {
            m_lingerQuiet.start();
            m_lingerLimit.start();
        }
    }

    void closeOutput()
    {
        m_outputClosed = true;
        m_reader.reset();
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
        dropPendingInput();
        checkInputBacklog();
    }

    // Relays what the reader holds now, no more: a background job that keeps
    // printing must not keep the end (or the event loop) waiting.
    void drainAndFinish()
    {
        constexpr qsizetype kMostChunks = PtyReader::kMaxBuffered / kMaxChunk + 1;
        for (qsizetype i = 0; i < kMostChunks && m_reader && !m_outputClosed && !m_readingPaused; ++i) {
            if (!m_reader->hasMore())
                break;
            readAvailable();
        }
        finish();
    }

    void finish()
    {
        if (m_ended)
            return;
        m_ended = true;
        stopWatching();
        closeDescriptors();
        dropPendingInput();
        checkInputBacklog();
        Q_EMIT outputEnded(m_exitCode.value_or(-1));
    }

    void stopWatching()
    {
        m_reader.reset();  // before the terminal it reads is closed
        m_writeNotifier.reset();
        m_exitNotifier.reset();
        m_exitPoll.stop();
        m_lingerQuiet.stop();
        m_lingerLimit.stop();
    }

    void closeDescriptors()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_pidFd >= 0)
            ::close(m_pidFd);
        m_master = -1;
        m_pidFd = -1;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    int m_pidFd = -1;
    bool m_outputClosed = false;
    bool m_reaped = false;
    bool m_ended = false;
    bool m_readingPaused = false;
    std::optional<int> m_exitCode;
    bool m_inputBacklog = false;
    QByteArray m_pendingInput;
    qsizetype m_pendingInputTaken = 0;  // the front of m_pendingInput already written
    std::unique_ptr<PtyReader> m_reader;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    QTimer m_exitPoll;
    QTimer m_lingerQuiet;
    QTimer m_lingerLimit;
};

}  // namespace

std::unique_ptr<PtyProcess> PtyProcess::create() { return std::make_unique<UnixPtyProcess>(); }

QString PtyProcess::defaultShell()
{
    const QString shell = qEnvironmentVariable("SHELL");
    return shell.isEmpty() ? QStringLiteral("/bin/sh") : shell;
}
