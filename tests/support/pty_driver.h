#pragma once
// A program running on the slave side of a pseudo-terminal that the test holds:
// the test types keys into it, reads what it draws and can resize it. Used to
// drive terminal programs (the engineer console) as a person would.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class PtyDriver {
public:
    PtyDriver() = default;
    PtyDriver(const PtyDriver&) = delete;
    PtyDriver& operator=(const PtyDriver&) = delete;
    // Kills the program if it is still running.
    ~PtyDriver();

    // Starts `program` with `args` on a new terminal of that size.
    bool start(const QString& program, const QStringList& args, int columns, int rows);

    // Everything the program wrote so far.
    QByteArray screen();
    // Runs the event loop until `text` appears on the screen.
    bool waitForScreen(const QByteArray& text, int timeoutMs = 20000);
    void type(const QByteArray& keys);
    void resize(int columns, int rows);
    // Whether the terminal is back in line mode with echo (as a shell expects).
    bool canonicalMode();
    // The exit status, or -1 when the program is still running after the wait.
    int waitForExit(int timeoutMs = 20000);

private:
    pid_t m_pid = -1;
    int m_master = -1;
    int m_exitCode = -1;
    QByteArray m_screen;
};
