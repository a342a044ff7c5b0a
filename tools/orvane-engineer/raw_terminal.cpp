/*
 * Switches standard input to raw mode and back, and turns keystrokes and POSIX signals into Qt
 * signals. The saved mode and the signal pipe are process-wide, because a signal handler and an
 * atexit function have no object to work on. Signals take two steps: the handler writes the signal
 * number to the pipe, and a notifier then calls onSignal() from the event loop, where emitting is
 * allowed.
 */
#include "raw_terminal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
bool savedValid = false;
bool rawActive = false;
termios savedMode{};

void restoreSavedMode()
{
    if (rawActive && savedValid)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
    rawActive = false;
}

void onPosixSignal(int number)
{
    // The handler can interrupt code that is about to read errno, so the value is put back after
    // write().
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void installSignalPipe()
{
    if (signalPipe[0] >= 0)
        return;
    // Without a pipe no handlers are installed, and the signals keep their default action.
    if (pipe(signalPipe) != 0)
        return;
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the draining loop in
    // onSignal() ends once the pipe is empty.
    for (int fd : signalPipe)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onPosixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGWINCH, SIGTERM, SIGHUP, SIGINT})
        sigaction(number, &action, nullptr);
}

}  // namespace

RawTerminal::RawTerminal(QObject* parent) : QObject(parent)
{
    isTty_ = isatty(STDIN_FILENO) != 0;
    installSignalPipe();
    if (signalPipe[0] >= 0) {
        signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(signalNotifier_, &QSocketNotifier::activated, this, &RawTerminal::onSignal);
    }
    // Covers an exit() that skips the destructor. Restoring twice does nothing more, because the
    // first call clears rawActive.
    std::atexit(restoreSavedMode);
}

RawTerminal::~RawTerminal() { restore(); }

QSize RawTerminal::size() const
{
    winsize ws{};
    if (isTty_ && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        return QSize(ws.ws_col, ws.ws_row);
    }
    return QSize(80, 24);
}

void RawTerminal::enterRawMode()
{
    // Without the rawActive check, a second call would save the raw mode as the one to restore.
    if (!isTty_ || rawActive)
        return;
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0)
        return;
    savedValid = true;
    termios raw = savedMode;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0)
        rawActive = true;
}

void RawTerminal::restore() { restoreSavedMode(); }

void RawTerminal::startReading()
{
    if (inputNotifier_)
        return;
    inputNotifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(inputNotifier_, &QSocketNotifier::activated, this, &RawTerminal::onInput);
}

void RawTerminal::onInput()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        Q_EMIT typed(QByteArray(buffer, static_cast<int>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A descriptor at end of file stays readable, so the notifier would keep firing if it were
        // left on.
        inputNotifier_->setEnabled(false);
        Q_EMIT inputClosed();
    }
}

void RawTerminal::onSignal()
{
    char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1) {
        if (number == SIGWINCH) {
            Q_EMIT resized();
        } else {
            Q_EMIT terminationRequested();
        }
    }
}

void RawTerminal::write(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take only part of the data, so the loop goes on from the first unwritten byte.
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        left -= n;
    }
}
