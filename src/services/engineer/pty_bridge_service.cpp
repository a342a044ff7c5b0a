#include "services/engineer/pty_bridge_service.h"

#include "platform/elevation.h"
#include "services/audit/audit_logger.h"
#include "services/engineer/zmodem_monitor.h"

#include <QProcessEnvironment>

const QString PtyBridgeService::kNotElevatedWarning =
    QStringLiteral("\r\n\x1b[33m[警告] 已启用\"系统管理员\"模式，但当前程序未以管理员身份运行。\r\n"
                   "请右键单击程序图标，选择\"以管理员身份运行\"后重启应用。\x1b[0m\r\n\r\n");

namespace {

// TERM defaults to xterm-256color; everything inherited is copied over it, so an
// inherited TERM wins.
QStringList shellEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TERM"), QString::fromLatin1(PtyBridgeService::kDefaultTerm));
    environment.insert(QProcessEnvironment::systemEnvironment());
    return environment.toStringList();
}

}  // namespace

PtyBridgeService::PtyBridgeService(AuditLogger& audit, QObject* parent)
    : QObject(parent)
    , m_elevationCheck([](std::function<void(bool)> answer) { answer(isProcessElevated()); })
    , m_ptyFactory([] { return PtyProcess::create(); })
    , m_audit(audit)
{}

PtyBridgeService::~PtyBridgeService() { dispose(); }

void PtyBridgeService::start(bool adminMode, int columns, int rows, StartDone requested)
{
    // Whatever the outcome, and however soon it is known, `requested` hears of it
    // from the event loop, never inside this call, and never once the bridge is gone.
    QPointer<PtyBridgeService> owner(this);
    const StartDone done = [owner, requested = std::move(requested)](Status status) {
        if (owner && requested)
            QMetaObject::invokeMethod(
                owner, [requested, status = std::move(status)] { requested(status); }, Qt::QueuedConnection);
    };
    if (m_disposed) {
        done(Error{QStringLiteral("shell bridge disposed")});
        return;
    }
    const quint64 generation = ++m_startGeneration;
    if (!adminMode) {
        launch(columns, rows, done);
        return;
    }
    QPointer<PtyBridgeService> self(this);
    m_elevationCheck([self, generation, columns, rows, done](bool elevated) {
        if (!self || self->m_disposed || generation != self->m_startGeneration) {
            done(Error{QStringLiteral("shell start cancelled")});
            return;
        }
        if (!elevated)
            Q_EMIT self->terminalOutput(kNotElevatedWarning);
        self->launch(columns, rows, done);
    });
}

void PtyBridgeService::launch(int columns, int rows, const StartDone& done)
{
    releaseShell(false);
    std::unique_ptr<PtyProcess> pty = m_ptyFactory();
    PtyProcess::StartOptions options;
    options.program = shellProgram();
    options.environment = shellEnvironment();
    options.columns = columns;
    options.rows = rows;
    if (Status started = pty->start(options); !started) {
        done(started);
        return;
    }
    PtyProcess* shell = pty.release();
    const quint64 serial = ++m_launched;
    shell->setParent(this);
    shell->setReadingPaused(m_outputPaused);
    connect(shell, &PtyProcess::outputReady, this, [this, shell](const QByteArray& chunk) { relay(shell, chunk); });
    connect(shell, &PtyProcess::outputEnded, this, [this, shell, serial](int code) { handleEnd(shell, serial, code); });
    connect(shell, &PtyProcess::outputFailed, this, [this, shell, serial] { handleFailure(shell, serial); });
    connect(shell, &PtyProcess::inputBacklogChanged, this, [this, shell](bool full) {
        if (shell == m_shell)
            setInputBacklog(full);
    });
    m_shell = shell;
    m_shellSerial = serial;
    m_viewDecoder.resetState();
    done(Status::success());
}

void PtyBridgeService::relay(PtyProcess* source, const QByteArray& chunk)
{
    if (source != m_shell || m_disposed || chunk.isEmpty())
        return;
    Q_EMIT onOutput(chunk);
    Q_EMIT terminalOutput(m_viewDecoder.decode(chunk));
    m_audit.logShellOutput(chunk);
    if (m_monitor)
        m_monitor->feed(chunk);
}

void PtyBridgeService::handleEnd(PtyProcess* source, quint64 serial, int exitCode)
{
    source->deleteLater();
    if (source != m_shell)
        return;  // a killed shell reports through releaseShell's connection
    m_shell = nullptr;
    setInputBacklog(false);
    if (!m_disposed)
        Q_EMIT onExit(exitCode, serial);
}

void PtyBridgeService::handleFailure(PtyProcess* source, quint64 serial)
{
    if (source == m_shell && !m_disposed)
        Q_EMIT onExit(-1, serial);
}

void PtyBridgeService::write(const QByteArray& data)
{
    if (m_shell)
        m_shell->write(data);
}

void PtyBridgeService::resize(int columns, int rows)
{
    if (m_shell)
        m_shell->resize(columns, rows);
}

void PtyBridgeService::setOutputPaused(bool paused)
{
    m_outputPaused = paused;
    if (m_shell)
        m_shell->setReadingPaused(paused);
}

void PtyBridgeService::kill()
{
    ++m_startGeneration;
    releaseShell(true);
}

void PtyBridgeService::releaseShell(bool reportEnd)
{
    PtyProcess* shell = std::exchange(m_shell, nullptr);
    if (!shell)
        return;
    disconnect(shell, nullptr, this, nullptr);
    setInputBacklog(false);
    connect(shell, &PtyProcess::outputEnded, this, [this, shell, reportEnd, serial = m_shellSerial] {
        shell->deleteLater();
        if (reportEnd && !m_disposed)
            Q_EMIT onExit(0, serial);
    });
    // Its end is reported only once its output has been read to the end.
    shell->setReadingPaused(false);
    shell->kill();
}

void PtyBridgeService::setInputBacklog(bool full)
{
    if (full == m_inputBacklog)
        return;
    m_inputBacklog = full;
    Q_EMIT inputBacklogChanged(full);
}

void PtyBridgeService::attachMonitor(ZmodemMonitor* monitor)
{
    m_monitor = monitor;
    disconnect(m_monitorSubscription);
    if (monitor)
        m_monitorSubscription = connect(monitor, &ZmodemMonitor::onTransferEvent, this,
                                        &PtyBridgeService::recordTransfer, Qt::QueuedConnection);
}

void PtyBridgeService::recordTransfer(const ZmodemEvent& event)
{
    if (!m_disposed)
        m_audit.logFileTransfer(event.filename);
}

void PtyBridgeService::dispose()
{
    if (m_disposed)
        return;
    kill();
    m_disposed = true;
    disconnect(m_monitorSubscription);
    m_monitor.clear();
}
