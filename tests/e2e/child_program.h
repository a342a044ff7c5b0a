#pragma once
// One of the system's programs run as a child process for the whole-system
// tests: its output is kept for waiting on and for the failure report, and it is
// stopped (terminated, then killed) when the object goes.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class ChildProgram {
public:
    explicit ChildProgram(QString name) : m_name(std::move(name)) {}
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    ~ChildProgram() { stop(); }

    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    void stop();

    // Waits until a line of standard output starts with `prefix` and returns the
    // rest of that line.
    std::optional<QString> waitForLineStartingWith(const QString& prefix, int timeoutMs = 20000);
    // Waits until standard error contains `text` at least `times` times.
    bool waitForLog(const QString& text, int times = 1, int timeoutMs = 20000);

    // Everything the program wrote, for the failure report.
    QString transcript();

private:
    void drain();

    QString m_name;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};
