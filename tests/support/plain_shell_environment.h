#pragma once
// Keeps the shell plain (/bin/sh without start-up files, a known prompt) and away
// from the real home folder for the life of one test; restores the environment
// afterwards.

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

class PlainShellEnvironment {
public:
    explicit PlainShellEnvironment(const QString& home);
    ~PlainShellEnvironment();

private:
    void set(const char* name, const std::optional<QByteArray>& value);
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};
