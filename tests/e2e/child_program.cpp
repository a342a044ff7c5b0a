#include "child_program.h"

#include <QTest>

bool ChildProgram::start(const QString& program, const QStringList& args, const QProcessEnvironment& environment)
{
    m_process.setProgram(program);
    m_process.setArguments(args);
    m_process.setProcessEnvironment(environment);
    m_process.start();
    return m_process.waitForStarted(20000);
}

void ChildProgram::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_WIN
    // terminate() asks the top-level windows to close, and a program on the
    // offscreen platform has none to ask: it would only wait out the time.
    m_process.kill();
    m_process.waitForFinished(5000);
    drain();
    return;
#endif
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    drain();
}

void ChildProgram::drain()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

std::optional<QString> ChildProgram::waitForLineStartingWith(const QString& prefix, int timeoutMs)
{
    std::optional<QString> found;
    (void)QTest::qWaitFor(
        [&] {
            drain();
            for (const QByteArray& line : m_out.split('\n')) {
                const QString text = QString::fromUtf8(line).trimmed();
                if (text.startsWith(prefix)) {
                    found = text.mid(prefix.size());
                    return true;
                }
            }
            // An exited program also ends the wait, so the caller gets an empty result without
            // sitting out the timeout.
            return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

bool ChildProgram::waitForLog(const QString& text, int times, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            drain();
            // Counts from the program's start, so waiting for a second occurrence takes times = 2.
            return QString::fromUtf8(m_err).count(text) >= times;
        },
        timeoutMs);
}

QString ChildProgram::transcript()
{
    drain();
    // One arg() call fills all four places, so a "%1" in the output stays as written.
    return QStringLiteral("--- %1 (%2) ---\n%3%4\n")
        .arg(m_name,
             m_process.state() == QProcess::NotRunning ? QStringLiteral("exited %1").arg(m_process.exitCode())
                                                       : QStringLiteral("running"),
             QString::fromUtf8(m_out), QString::fromUtf8(m_err));
}
