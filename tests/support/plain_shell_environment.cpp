/*
 * Each change goes through set(), which notes a variable's earlier state in m_saved before
 * touching it; the destructor plays that map back.
 */
#include "support/plain_shell_environment.h"

#include <QtGlobal>

PlainShellEnvironment::PlainShellEnvironment(const QString& home)
{
    set("SHELL", QByteArray("/bin/sh"));
    set("HOME", home.toUtf8());
    set("ENV", std::nullopt);
    set("PS1", QByteArray("$ "));
}

PlainShellEnvironment::~PlainShellEnvironment()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void PlainShellEnvironment::set(const char* name, const std::optional<QByteArray>& value)
{
    // Only the first change of a name is recorded, so a second one cannot overwrite the original;
    // nullopt means the variable was absent.
    if (!m_saved.count(name))
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}
