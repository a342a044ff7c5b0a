#pragma once
// A child process in a pseudo-terminal: start with a size and an environment,
// byte input, resize, kill, output chunks on the event loop, and the exit code
// once the output has ended. Owned by the shell bridge. `create()` picks the
// platform's implementation (forkpty on POSIX; a pseudo console can take its
// place on Windows).

#include "base/result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class PtyProcess : public QObject {
    Q_OBJECT
public:
    struct StartOptions {
        QString program;
        QStringList arguments;
        QStringList environment;  // "NAME=value" entries: the child's whole environment
        int columns = 80;
        int rows = 24;
    };

    static std::unique_ptr<PtyProcess> create();
    // The interactive shell of this platform: $SHELL, else /bin/sh.
    static QString defaultShell();

    using QObject::QObject;
    ~PtyProcess() override = default;

    // Starts the child. At most once per object.
    virtual Status start(const StartOptions& options) = 0;
    // The input side's bound. Once more than the high mark waits for a child that
    // does not read its terminal, inputBacklogChanged(true) asks the writer to stop
    // sending; once it is down to the low mark, inputBacklogChanged(false).
    static constexpr qsizetype kInputBacklogHighBytes = 1024 * 1024;
    static constexpr qsizetype kInputBacklogLowBytes = 256 * 1024;

    // Queues bytes for the terminal's input; what the terminal cannot take at
    // once is written when it can. Nothing given is dropped, the bound included:
    // keeping under it is the writer's part. Ignored before start and after the end.
    virtual void write(const QByteArray& data) = 0;
    // What has been given to `write` and not yet taken by the terminal.
    virtual qsizetype pendingInputBytes() const { return 0; }
    virtual void resize(int columns, int rows) = 0;
    // While paused, no output is read: the terminal's buffer fills and the child
    // blocks on its next write. The end of output waits for reading to resume,
    // so that nothing the child printed is lost.
    virtual void setReadingPaused(bool paused) = 0;
    // Kills the child process by its process id; the end of output follows.
    virtual void kill() = 0;
    virtual qint64 processId() const = 0;
    // Known once outputEnded has been emitted.
    virtual std::optional<int> exitCode() const = 0;

Q_SIGNALS:
    // A non-empty piece of output, as read (large pieces under load).
    void outputReady(const QByteArray& chunk);
    // Reading failed; no more output will be read, the end still follows.
    void outputFailed(const QString& error);
    // The child has exited and its output has been delivered. Emitted once.
    void outputEnded(int exitCode);
    // The input waiting for the terminal crossed the high mark (true), or fell to
    // the low mark or was let go with the terminal (false). Emitted directly from
    // `write` or from the terminal's handlers.
    void inputBacklogChanged(bool full);
};
