#pragma once
// Runs the local shell that a remote engineer works in, in a pseudo-terminal,
// and relays it: raw output bytes for the engineer link, the same output as text
// for the local terminal view, and the exit code. Every output chunk also goes
// to the audit log (which records it while a session is open) and to the transfer
// monitor when one is attached. Owned by EngineerSession, one bridge per session; the
// audit logger outlives it.
// Thread: the one event loop; the shell's output is read on the reader's thread and relayed on the loop.
// Callbacks: `start`'s `done` runs exactly once, from the event loop, never inside the call, never after the bridge is
// gone.

#include "base/result.h"
#include "platform/pty_process.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <functional>
#include <memory>

class AuditLogger;
class ZmodemMonitor;
struct ZmodemEvent;

class PtyBridgeService : public QObject {
    Q_OBJECT
public:
    using StartDone = std::function<void(Status)>;
    // Asks whether the program runs elevated and answers through the callback,
    // possibly later.
    using ElevationCheck = std::function<void(std::function<void(bool elevated)>)>;
    using PtyFactory = std::function<std::unique_ptr<PtyProcess>()>;

    // Shown in the local view only, when administrator mode is on but the
    // program is not elevated.
    static const QString kNotElevatedWarning;
    static constexpr const char* kDefaultTerm = "xterm-256color";

    explicit PtyBridgeService(AuditLogger& audit, QObject* parent = nullptr);
    ~PtyBridgeService() override;

    // Seams for tests; the defaults are the platform's.
    void setElevationCheck(ElevationCheck check) { m_elevationCheck = std::move(check); }
    void setPtyFactory(PtyFactory factory) { m_ptyFactory = std::move(factory); }

    // The program the shell runs; the controller names the session after it.
    static QString shellProgram() { return PtyProcess::defaultShell(); }

    // Runs the elevation test when adminMode is set, then starts the shell in a
    // terminal of columns x rows. A shell that is still held is ended first,
    // silently (its end is not reported). `done` gets the outcome, later, from the
    // event loop.
    void start(bool adminMode, int columns, int rows, StartDone done = {});
    // Ignored unless a shell runs. Nothing is dropped: a writer keeps the shell's
    // input within its bound by stopping while hasInputBacklog().
    void write(const QByteArray& data);
    // Input given to the shell held now and not yet taken by its terminal.
    qsizetype pendingInputBytes() const { return m_shell ? m_shell->pendingInputBytes() : 0; }
    bool hasInputBacklog() const { return m_inputBacklog; }
    void resize(int columns, int rows);
    // While paused, the shell's output is left unread, so a shell that prints
    // faster than its output can be sent on waits instead of filling memory.
    // Applies to the shell held now and to shells started later.
    void setOutputPaused(bool paused);
    bool isOutputPaused() const { return m_outputPaused; }
    // Kills the shell and forgets it at once; its end is reported later as one
    // onExit(0). Also cancels a start that is still waiting for the elevation test.
    void kill();
    // Replaces an earlier attachment; the monitor is not owned.
    void attachMonitor(ZmodemMonitor* monitor);
    // Kills the shell and stops every stream for good.
    void dispose();

    bool isRunning() const { return m_shell != nullptr; }
    // How many shells have been launched; each has this count, at its launch,
    // as its serial number.
    quint64 launchedShells() const { return m_launched; }

Q_SIGNALS:
    void onOutput(const QByteArray& chunk);
    void terminalOutput(const QString& text);
    // The shell with serial number `shell` has ended; a killed shell's end comes
    // later than the kill, possibly after newer shells have started.
    void onExit(int exitCode, quint64 shell);
    // The shell takes no more input for now (true: more than
    // PtyProcess::kInputBacklogHighBytes waits), or takes it again (false, also
    // when the shell held is let go). Emitted directly, so the writer stops at once.
    void inputBacklogChanged(bool full);

private:
    void launch(int columns, int rows, const StartDone& done);
    void relay(PtyProcess* source, const QByteArray& chunk);
    void handleEnd(PtyProcess* source, quint64 serial, int exitCode);
    void handleFailure(PtyProcess* source, quint64 serial);
    void recordTransfer(const ZmodemEvent& event);
    // Kills and drops the held shell; with reportEnd its end becomes onExit(0).
    void releaseShell(bool reportEnd);
    void setInputBacklog(bool full);

    ElevationCheck m_elevationCheck;
    PtyFactory m_ptyFactory;
    PtyProcess* m_shell = nullptr;  // a child of this object
    quint64 m_shellSerial = 0;      // m_shell's
    quint64 m_launched = 0;
    AuditLogger& m_audit;
    QPointer<ZmodemMonitor> m_monitor;
    QMetaObject::Connection m_monitorSubscription;
    // Decodes the shell's output for the view across chunks, so that a
    // character split between two reads still shows as itself.
    QStringDecoder m_viewDecoder{QStringDecoder::Utf8};
    quint64 m_startGeneration = 0;  // a kill or a newer start cancels a pending start
    bool m_disposed = false;
    bool m_outputPaused = false;
    bool m_inputBacklog = false;
};
