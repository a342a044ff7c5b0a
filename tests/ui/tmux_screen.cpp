/*
 * Drives a real tmux through its command line so tests can compare screens with it. The
 * constructor picks a socket name, and tmux() puts it into each command, so the commands of one
 * instance reach the same server. show() or run() starts session "t" on that server, screen()
 * captures its pane, and waitFor() polls screen() until the picture rests. m_rows holds the height
 * last asked for and fixes how many rows screen() returns, so it is set before anything is
 * captured.
 */
#include "tmux_screen.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {
constexpr int kCommandTimeoutMs = 30000;
}

bool TmuxScreen::available() { return !QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty(); }

TmuxScreen::TmuxScreen()
{
    // The process id separates test programs running side by side, the counter separates instances
    // within one program: the first in process 4711 uses orvane-test-4711-1.
    static int serial = 0;
    m_socket = QStringLiteral("orvane-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

TmuxScreen::~TmuxScreen() { tmux({QStringLiteral("kill-server")}); }

bool TmuxScreen::tmux(const QStringList& args, QByteArray* out)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    // tmux sets TMUX inside its own panes; dropping it keeps a test started from such a pane from
    // looking nested.
    environment.remove(QStringLiteral("TMUX"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("tmux"),
                  QStringList{QStringLiteral("-L"), m_socket, QStringLiteral("-f"), QStringLiteral("/dev/null")}
                      + args);
    // A tmux that cannot be started ends here too, and *out then stays untouched.
    if (!process.waitForFinished(kCommandTimeoutMs))
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList TmuxScreen::show(const std::vector<Part>& parts)
{
    // The pane's program puts its terminal in raw mode, so the bytes reach the
    // screen exactly as given, and tells the test after each part.
    QString script = QStringLiteral("stty raw -echo;");
    for (size_t i = 0; i < parts.size(); ++i) {
        const QString file = m_dir.filePath(QStringLiteral("part%1").arg(i));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(parts[i].bytes) != parts[i].bytes.size())
            return {};
        // The pane stops before each later part until the test has resized the window. Part 0
        // needs no such gate because the session is created at its size. tmux remembers a signal
        // nobody waits for yet, so either side may arrive first.
        if (i > 0)
            script += QStringLiteral(" tmux -L %1 wait-for go%2;").arg(m_socket).arg(i);
        script += QStringLiteral(" cat '%1'; tmux -L %2 wait-for -S shown%3;").arg(file, m_socket).arg(i);
    }
    // The session ends with its program, so something must keep running for the screen to stay
    // readable.
    script += QStringLiteral(" exec sleep 100000");
    // `parts` must not be empty.
    m_rows = parts.front().grid.height();
    if (!tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("t"),
               QStringLiteral("-x"), QString::number(parts.front().grid.width()), QStringLiteral("-y"),
               QString::number(m_rows), script}))
        return {};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            m_rows = parts[i].grid.height();
            tmux({QStringLiteral("resize-window"), QStringLiteral("-t"), QStringLiteral("t"), QStringLiteral("-x"),
                  QString::number(parts[i].grid.width()), QStringLiteral("-y"), QString::number(m_rows)});
            tmux({QStringLiteral("wait-for"), QStringLiteral("-S"), QStringLiteral("go%1").arg(i)});
        }
        tmux({QStringLiteral("wait-for"), QStringLiteral("shown%1").arg(i)});
    }
    // "shown" travels over the socket, not through the terminal, so it can overtake the last
    // bytes. A null text is contained in any screen, which leaves just the wait for two equal
    // reads.
    waitFor(QString());
    return screen();
}

bool TmuxScreen::run(const QString& command, QSize grid)
{
    m_rows = grid.height();
    return tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("t"),
                 QStringLiteral("-x"), QString::number(grid.width()), QStringLiteral("-y"), QString::number(m_rows),
                 command});
}

QStringList TmuxScreen::screen()
{
    QByteArray out;
    tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("t")}, &out);
    QStringList rows = QString::fromUtf8(out).split(QLatin1Char('\n'));
    // The capture ends with a newline, so 24 rows split into 25 pieces. A failed capture yields
    // one empty piece, which the next loop pads to m_rows blank rows.
    while (rows.size() > m_rows)
        rows.removeLast();
    while (rows.size() < m_rows)
        rows << QString();
    for (QString& row : rows) {
        while (row.endsWith(QLatin1Char(' ')))
            row.chop(1);
    }
    return rows;
}

// The pane's program may still be drawing; the screen counts as settled when it
// holds the text and reads the same twice in a row.
bool TmuxScreen::waitFor(const QString& text)
{
    QStringList last;
    // 400 pauses of 50 ms give up after about 20 seconds, plus the time the captures take.
    for (int attempt = 0; attempt < 400; ++attempt) {
        const QStringList now = screen();
        if (now == last && now.join(QLatin1Char('\n')).contains(text))
            return true;
        last = now;
        QTest::qWait(50);
    }
    return false;
}
