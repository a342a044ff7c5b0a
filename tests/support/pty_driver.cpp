/*
 * Forks a child onto a new pseudo-terminal and works it through the master descriptor, so start()
 * has to succeed before the other calls make sense. Output is gathered in m_screen only when
 * screen() runs, which both waits do on each poll. The exit code is kept in m_exitCode, which also
 * tells the destructor whether a child is left to kill and reap.
 */
#include "support/pty_driver.h"

#include <QList>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

PtyDriver::~PtyDriver()
{
    if (m_pid > 0 && m_exitCode < 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyDriver::start(const QString& program, const QStringList& args, int columns, int rows)
{
    QList<QByteArray> argBytes{program.toLocal8Bit()};
    for (const QString& a : args)
        argBytes << a.toLocal8Bit();
    // These pointers lead into argBytes, which must stay unchanged until execv; the closing null
    // ends the list.
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (m_pid < 0)
        return false;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    return true;
}

QByteArray PtyDriver::screen()
{
    char buffer[65536];
    ssize_t n;
    // The master is non-blocking, so read() returns -1 once nothing is waiting and the loop ends.
    while ((n = ::read(m_master, buffer, sizeof buffer)) > 0)
        m_screen.append(buffer, static_cast<int>(n));
    return m_screen;
}

bool PtyDriver::waitForScreen(const QByteArray& text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return screen().contains(text); }, timeoutMs);
}

void PtyDriver::type(const QByteArray& keys)
{
    [[maybe_unused]] auto n = ::write(m_master, keys.constData(), keys.size());
}

void PtyDriver::resize(int columns, int rows)
{
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ::ioctl(m_master, TIOCSWINSZ, &size);
}

bool PtyDriver::canonicalMode()
{
    termios mode{};
    ::tcgetattr(m_master, &mode);
    return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

int PtyDriver::waitForExit(int timeoutMs)
{
    (void)QTest::qWaitFor(
        [&] {
            // Draining keeps a child from blocking on a full terminal buffer before it can exit.
            screen();
            int status = 0;
            // A reaped child is not waited for again; death by a signal is reported as 128.
            if (m_exitCode < 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            return m_exitCode >= 0;
        },
        timeoutMs);
    return m_exitCode;
}
