#pragma once
// Shared by the shell tests: a predictable shell environment and waiting on the
// event loop with generous limits.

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

}  // namespace shell_test
