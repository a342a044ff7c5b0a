#pragma once
// Shared by the shell tests: a predictable shell environment and waiting on the
// event loop with generous limits.

#include "platform/pty_process.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <map>
#include <optional>

namespace shell_test {

// Keeps the tests' shells plain (/bin/sh, no start-up files) and away from the
// real home folder; restores the environment afterwards.
class ShellEnvironment {
public:
    ShellEnvironment()
    {
        set("SHELL", QByteArray("/bin/sh"));
        set("HOME", m_home.path().toUtf8());
        set("ENV", std::nullopt);
        set("PS1", QByteArray("$ "));
    }
    ~ShellEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const char* name, const std::optional<QByteArray>& value)
    {
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    QString home() const { return m_home.path(); }

private:
    QTemporaryDir m_home;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Stands in for the pseudo-terminal where a test must choose the chunks.
class FakePty : public PtyProcess {
public:
    Status start(const StartOptions& options) override
    {
        this->options = options;
        return startResult;
    }
    void write(const QByteArray& data) override { written += data; }
    void resize(int, int) override {}
    void setReadingPaused(bool paused) override { readingPaused = paused; }
    void kill() override { killed = true; }
    qint64 processId() const override { return 4242; }
    std::optional<int> exitCode() const override { return std::nullopt; }

    void print(const QByteArray& chunk) { Q_EMIT outputReady(chunk); }
    void fail() { Q_EMIT outputFailed(QStringLiteral("read error")); }
    void end(int code) { Q_EMIT outputEnded(code); }

    Status startResult = Status::success();
    StartOptions options;
    QByteArray written;
    bool killed = false;
    bool readingPaused = false;
};

}  // namespace shell_test
