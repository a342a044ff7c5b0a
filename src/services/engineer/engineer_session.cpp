#include "services/engineer/engineer_session.h"

#include "models/access_code.h"
#include "services/audit/audit_logger.h"
#include "services/engineer/backend_connection.h"
#include "services/engineer/human_chat_store.h"
#include "services/engineer/join_consent.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/engineer/session_settings_store.h"
#include "services/engineer/zmodem_monitor.h"
#include "services/uploads/upload_settings_store.h"

#include <QFileInfo>
#include <QHostInfo>

namespace {
// The reasons of an ENGINEER_JOIN_DECLINED audit entry.
const QString kJoinDeclined = QStringLiteral("declined");
const QString kJoinTimedOut = QStringLiteral("timeout");
}  // namespace

EngineerSession::EngineerSession(const ControllerEnvironment& env, AuditLogger& audit,
                                 SessionSettingsStore& sessionSettings, QObject* parent)
    : QObject(parent)
    , m_env(env)
    , m_audit(audit)
    , m_uploadSettings(std::make_unique<UploadSettingsStore>(env.paths))
    , m_sessionSettings(sessionSettings)
    , m_accessCodes(std::make_unique<AccessCodeService>(env.paths))
    , m_link(std::make_unique<BackendConnectionService>())
    , m_shell(std::make_unique<PtyBridgeService>(audit))
    , m_transferMonitor(std::make_unique<ZmodemMonitor>())
    , m_chats(std::make_unique<HumanChatStore>(env.paths.appSupportDir))
    , m_joinConsent(std::make_unique<JoinConsent>(env.clock, env.timing.consentTick))
    , m_reconnectWait(env.clock)
    , m_chat(&HumanChatStore::decodeLine)
{
    const Timing& timing = env.timing;
    m_link->setClock(env.clock);
    m_link->setKeepAlive(timing.engineerPingInterval, timing.engineerPongTimeout);
    m_link->setCloseGrace(timing.engineerCloseGrace);
    m_link->setHandshakeTimeout(timing.handshakeTimeout);
    if (env.linkLogSink)
        m_link->setLogSink(env.linkLogSink);
    if (env.elevationCheck)
        m_shell->setElevationCheck(env.elevationCheck);
    if (env.engineerPartsMade)
        env.engineerPartsMade(EngineerParts{*m_link, *m_shell, *m_accessCodes});
}

EngineerSession::~EngineerSession() { dispose(); }

void EngineerSession::start()
{
    if (m_phase != EngineerPhase::Unstarted)
        return;
    moveTo(EngineerPhase::Idle);
    m_uploads = std::make_unique<InboundUploadController>(
        m_audit, [this](const OrderedJson& message) { m_link->sendRawMessage(message); }, m_uploadSettings.get());
    m_uploads->setClock(m_env.clock);
    m_uploads->setRemovalDelays(
        {m_env.timing.uploadCompletedShown, m_env.timing.uploadFailedShown, m_env.timing.uploadAbortedShown});
    if (m_env.uploadsMade)
        m_env.uploadsMade(*m_uploads);
    QObject::connect(m_uploads.get(), &InboundUploadController::changed, this, &EngineerSession::changed,
                     Qt::QueuedConnection);
    QObject::connect(
        m_uploads.get(), &InboundUploadController::finished, this,
        [this](const UploadOutcome& outcome) { keepUploadResult(outcome); }, Qt::QueuedConnection);
    QObject::connect(m_joinConsent.get(), &JoinConsent::secondsLeftChanged, this, [this] { stateUpdate([] {}); });
    QObject::connect(m_joinConsent.get(), &JoinConsent::expired, this, [this] { refuseJoin(kJoinTimedOut); });
    m_shell->attachMonitor(m_transferMonitor.get());
}

void EngineerSession::loadSettings()
{
    m_uploadSettings->load();
    // A configured root is known only now: its leftovers go at start too.
    if (m_uploads)
        m_uploads->sweepLeftovers();
    const std::optional<QString> storedRoot = m_uploadSettings->uploadRoot();
    m_uploadRootField = storedRoot && !storedRoot->isEmpty() ? *storedRoot : m_uploadSettings->resolvedUploadRoot();
}

void EngineerSession::setAdminMode(bool on)
{
    stateUpdate([&] { m_adminMode = on; });
}

bool EngineerSession::askBeforeJoin() const { return m_sessionSettings.askBeforeJoin(); }

void EngineerSession::setAskBeforeJoin(bool ask)
{
    m_sessionSettings.setAskBeforeJoin(ask);
    (void)m_sessionSettings.save();  // a failed save keeps the choice for this run
    stateUpdate([] {});
}

bool EngineerSession::allowUpload() const { return m_uploadSettings->allowUpload(); }

void EngineerSession::setAllowUpload(bool allow)
{
    m_uploadSettings->setAllowUpload(allow);
    (void)m_uploadSettings->save();  // a failed save keeps the choice for this run
    stateUpdate([] {});
}

void EngineerSession::submitUploadRoot(const QString& text)
{
    const QString root = text.trimmed();
    m_uploadRootField = text;
    m_uploadSettings->setUploadRoot(root.isEmpty() ? std::nullopt : std::optional<QString>(root));
    (void)m_uploadSettings->save();
    stateUpdate([] {});
}

Result<QString> EngineerSession::loadAccessCode(const std::optional<QString>& forced)
{
    if (!forced)
        return m_accessCodes->loadOrCreate();
    const Status stored = m_accessCodes->forceSet(*forced);
    return stored.ok() ? Result<QString>(*forced) : Result<QString>(Error{stored.error()});
}

void EngineerSession::begin(const QString& accessCode, const SessionIdentity& identity)
{
    m_accessCodeText = accessCode;
    m_identity = identity;
    m_begun = true;
    subscribe();
}

// Without identities the window cannot connect; say why instead of sitting
// there silently.
void EngineerSession::reportStartupFailure(const QString& reason)
{
    m_startupFailed = true;
    stateUpdate([&] { m_status = QStringLiteral("启动失败: ") + reason; });
}

void EngineerSession::subscribe()
{
    const auto queued = Qt::QueuedConnection;
    BackendConnectionService* link = m_link.get();
    PtyBridgeService* shell = m_shell.get();
    InboundUploadController* uploads = m_uploads.get();
    m_subs = {
        QObject::connect(
            m_accessCodes.get(), &AccessCodeService::codeChanges, this,
            [this](const QString& code) { stateUpdate([&] { m_accessCodeText = code; }); }, queued),
        QObject::connect(link, &BackendConnectionService::onInit, this, &EngineerSession::onInit, queued),
        QObject::connect(
            link, &BackendConnectionService::onInput, this,
            [this, shell](const QByteArray& data) {
                // Until the user lets the engineer in, keystrokes reach nothing.
                if (isOpen() && !m_joinConsent->isOpen())
                    shell->write(data);
            },
            queued),
        QObject::connect(link, &BackendConnectionService::onResize, this, &EngineerSession::onResize, queued),
        QObject::connect(
            link, &BackendConnectionService::onPause, this, [] {}, queued),
        QObject::connect(
            link, &BackendConnectionService::onResume, this, [] {}, queued),
        QObject::connect(link, &BackendConnectionService::onDisconnected, this, &EngineerSession::onLinkDisconnected,
                         queued),
        QObject::connect(link, &BackendConnectionService::onUploadBegin, uploads, &InboundUploadController::onBegin,
                         queued),
        QObject::connect(link, &BackendConnectionService::onUploadChunk, uploads,
                         qOverload<const UploadChunk&>(&InboundUploadController::onChunk), queued),
        QObject::connect(link, &BackendConnectionService::onUploadCommit, uploads, &InboundUploadController::onCommit,
                         queued),
        QObject::connect(link, &BackendConnectionService::onUploadAbort, uploads, &InboundUploadController::onAbort,
                         queued),
        // The link stops reading while the disk is behind, so a fast engineer
        // cannot make chunks pile up in memory.
        QObject::connect(uploads, &InboundUploadController::writeBacklogChanged, link,
                         &BackendConnectionService::setReadingPaused),
        QObject::connect(link, &BackendConnectionService::onHumanChatMsg, this, &EngineerSession::onChatMsg, queued),
        QObject::connect(
            shell, &PtyBridgeService::onOutput, this,
            [this, link](const QByteArray& chunk) {
                if (isOpen())
                    link->sendOutput(chunk);
            },
            queued),
        QObject::connect(
            shell, &PtyBridgeService::terminalOutput, this,
            [this](const QString& text) {
                if (isOpen() && m_terminal)
                    m_terminal(text);
            },
            queued),
        QObject::connect(shell, &PtyBridgeService::onExit, this, &EngineerSession::onShellExit, queued),
        // A backend that reads slowly slows the shell down instead of filling
        // memory: its output stays unread while the link has a backlog.
        QObject::connect(link, &BackendConnectionService::sendBacklogChanged, shell,
                         &PtyBridgeService::setOutputPaused),
        // A shell that reads nothing (a program in the foreground that ignores its
        // terminal) holds the engineer's INPUT back on the wire, not in memory.
        QObject::connect(shell, &PtyBridgeService::inputBacklogChanged, link, &BackendConnectionService::setInputHeld),
    };
}

void EngineerSession::stateUpdate(const std::function<void()>& apply)
{
    if (!isOpen())
        return;
    apply();
    Q_EMIT changed();
}

void EngineerSession::dispose()
{
    if (m_phase == EngineerPhase::Disposed)
        return;
    moveTo(EngineerPhase::Disposed);
    // The lines still waiting tell where they went while the conversation is here.
    m_chats->flush();
    cancelReconnect();
    m_terminal = nullptr;
    m_terminalGrid = nullptr;
    for (const QMetaObject::Connection& sub : std::as_const(m_subs))
        QObject::disconnect(sub);
    m_subs.clear();
    m_joinConsent->take();
    if (m_uploads)
        m_uploads->dispose();
    m_link->dispose();
    m_shell->dispose();
    m_accessCodes->dispose();
    m_transferMonitor->dispose();
}

bool EngineerSession::shellRunning() const { return m_shell->isRunning(); }

QList<UploadJobSnapshot> EngineerSession::activeUploads() const
{
    return m_uploads ? m_uploads->activeSnapshots() : QList<UploadJobSnapshot>();
}

void EngineerSession::connect(const QString& target, bool resetBackoff) { open(target, resetBackoff, false); }

void EngineerSession::open(const QString& target, bool resetBackoff, bool automatic)
{
    if (!isOpen() || !m_identity.systemInfo)
        return;
    cancelReconnect();
    // A shell killed for the last registration may still be dying: its end is
    // no news for this one.
    m_staleShells = m_shell->launchedShells();
    m_shellKilledByDrop = false;
    if (resetBackoff)
        m_reconnectDelaySec = kMinReconnectDelaySec;
    m_lastUrl = target;
    const quint64 attempt = ++m_connectAttempt;
    stateUpdate([&] {
        moveTo(EngineerPhase::Connecting);
        m_status = QStringLiteral("正在连接到 ") + target + QStringLiteral(" ...");
    });
    m_link->connect(target, m_accessCodeText, m_identity.deviceId, *m_identity.systemInfo, m_identity.userUuid,
                    [this, attempt, automatic](const Status& status) {
                        if (attempt != m_connectAttempt)
                            return;  // a newer connect has taken over
                        if (!status.ok()) {
                            onConnectFailed(status.error(), automatic);
                            return;
                        }
                        stateUpdate([&] {
                            moveTo(EngineerPhase::Registered);
                            m_status = QStringLiteral("已连接，等待IT工程师加入...");
                        });
                    });
}

// A connect the user started, or one the backend refused with an HTTP status,
// stays failed. An automatic reconnect that finds the backend down tries again
// with the grown wait: the PC would otherwise stay unreachable after a restart
// of the backend until its user noticed.
void EngineerSession::onConnectFailed(const QString& error, bool automatic)
{
    const std::optional<LinkEnd::Cause> cause = m_link->lastOpenFailure();
    const bool retry =
        automatic && m_lastUrl && cause && *cause != LinkEnd::Cause::Refused && *cause != LinkEnd::Cause::Cancelled;
    if (!retry) {
        stateUpdate([&] {
            moveTo(EngineerPhase::Idle);
            m_status = QStringLiteral("连接失败: ") + error;
        });
        return;
    }
    const int delay = growReconnectDelay();
    scheduleReconnect(delay);
    stateUpdate([&] {
        moveTo(EngineerPhase::Disconnected);
        m_status = QStringLiteral("连接失败，") + QString::number(delay) + QStringLiteral("s 后自动重连... (") + error
            + QLatin1Char(')');
    });
}

// The wait before the next reconnect; the one after it is twice as long, up to
// the limit.
int EngineerSession::growReconnectDelay()
{
    const int delay = m_reconnectDelaySec;
    m_reconnectDelaySec = std::clamp(delay * 2, kMinReconnectDelaySec, kMaxReconnectDelaySec);
    return delay;
}

QString EngineerSession::shellTitle() const
{
    const QString host = m_identity.systemInfo ? m_identity.systemInfo->hostname : QHostInfo::localHostName();
    return QFileInfo(PtyBridgeService::shellProgram()).fileName() + QStringLiteral(" (") + host + QLatin1Char(')');
}

void EngineerSession::onInit(const InitMessage& init)
{
    // Events already queued when the window closed are still delivered.
    if (!isOpen())
        return;
    // An engineer already let in may re-send INIT without asking again.
    if (m_sessionSettings.askBeforeJoin() && m_phase != EngineerPhase::Active) {
        const bool asking = m_joinConsent->isOpen();
        m_joinConsent->open(init);
        if (!asking)
            Q_EMIT joinRequested();
        stateUpdate([] {});
        return;
    }
    startShellSession(init);
}

void EngineerSession::onResize(const ResizeMessage& size)
{
    if (!isOpen())
        return;
    if (m_joinConsent->isOpen()) {
        m_joinConsent->resize(size);
        return;
    }
    if (m_shell->isRunning()) {
        if (m_terminalGrid)
            m_terminalGrid({size.columns, size.rows, false});
        m_audit.logTerminalResize(size.columns, size.rows);
    }
    m_shell->resize(size.columns, size.rows);
}

void EngineerSession::startShellSession(const InitMessage& init)
{
    if (m_terminalGrid)
        m_terminalGrid({init.columns, init.rows, true});
    m_shell->start(m_adminMode, init.columns, init.rows);
    m_link->sendInitAck(shellTitle());
    startAuditSession();
    m_audit.logTerminalResize(init.columns, init.rows);
    Q_EMIT engineerJoined();
    stateUpdate([&] {
        moveTo(EngineerPhase::Active);
        m_status = QStringLiteral("IT工程师已加入 — 远程会话进行中");
        m_uploadResults.clear();
    });
    markChat(QStringLiteral("IT工程师已加入 — 远程会话进行中"));
    m_engineerInChat = true;
}

bool EngineerSession::joinPending() const { return m_joinConsent->isOpen(); }

int EngineerSession::joinSecondsLeft() const { return m_joinConsent->secondsLeft(); }

void EngineerSession::acceptJoin()
{
    if (!isOpen())
        return;
    if (const std::optional<InitMessage> init = m_joinConsent->take())
        startShellSession(*init);
}

void EngineerSession::declineJoin()
{
    if (isOpen() && m_joinConsent->take())
        refuseJoin(kJoinDeclined);
}

// Ends the link as "断开连接" does, after recording why. Entries need an open
// audit session: an agent's takes the entry, else it gets a session of its own.
void EngineerSession::refuseJoin(const QString& reason)
{
    if (!isOpen())
        return;
    if (m_audit.hasOpenSession()) {
        m_audit.logEngineerJoinDeclined(reason);
    } else if (m_audit.startSession(m_env.clock.millisText(), m_identity.deviceId).ok()) {
        m_audit.logEngineerJoinDeclined(reason);
        m_audit.endSession();
    }
    disconnect();
}

// The engineer, the user or the window went away while a join was waiting.
void EngineerSession::closeJoinRequest()
{
    if (m_joinConsent->take())
        stateUpdate([] {});
}

void EngineerSession::keepUploadResult(UploadOutcome outcome)
{
    const auto cut = [](QString& name) {
        if (name.size() > kMostShownNameChars)
            name = name.left(kMostShownNameChars) + QStringLiteral("…");
    };
    cut(outcome.relativePath);
    if (outcome.finalPath)
        cut(*outcome.finalPath);
    stateUpdate([&] {
        m_uploadResults.append(std::move(outcome));
        while (m_uploadResults.size() > kMostUploadResults)
            m_uploadResults.removeFirst();
    });
}

void EngineerSession::dismissUploadResult(int index)
{
    if (index >= 0 && index < m_uploadResults.size())
        stateUpdate([&] { m_uploadResults.removeAt(index); });
}

void EngineerSession::startAuditSession()
{
    const QString id = m_env.clock.millisText();
    const Status started = m_audit.startSession(id, m_identity.deviceId);
    // Without a log file the session goes on; the log line stays empty.
    m_auditSessionId = started.ok() ? std::optional(id) : std::nullopt;
    stateUpdate([&] { m_logPath = m_audit.logFilePath().value_or(QString()); });
}

// A session that a paired agent opened stays its own: the engineer side ends
// only what it began, and a paired agent goes on in a new session of its own.
void EngineerSession::endAuditSession()
{
    if (m_auditSessionId && m_audit.sessionId() == m_auditSessionId)
        m_audit.endSession();
    m_auditSessionId.reset();
    stateUpdate([&] { m_logPath.clear(); });
}

void EngineerSession::onShellExit(int exitCode, quint64 shell)
{
    if (!isOpen() || shell <= m_staleShells)
        return;
    if (std::exchange(m_shellKilledByDrop, false)) {
        // We killed this shell because the network dropped: the reconnect that
        // the drop scheduled stands, and its status stays on screen.
        return;
    }
    cancelReconnect();
    m_link->sendSessionEnd(exitCode);
    endAuditSession();
    markEngineerGone(QStringLiteral("会话已结束（退出码: ") + QString::number(exitCode) + QStringLiteral("）"));
    // After "断开连接" has finished, the exit of the shell it killed is no news:
    // the window keeps showing that the user disconnected.
    if (m_phase == EngineerPhase::Idle)
        return;
    stateUpdate([&] {
        moveTo(EngineerPhase::Ended);
        m_status = QStringLiteral("会话已结束（退出码: ") + QString::number(exitCode) + QStringLiteral("）");
    });
}

void EngineerSession::onLinkDisconnected(const LinkEnd& end)
{
    if (!isOpen())
        return;
    closeJoinRequest();
    // Nobody is left to finish an upload: its part file would lie in the
    // staging folder, and the tray show it running, until the window closes.
    m_uploads->abortReceiving(QStringLiteral("engineer link ended"));
    endAuditSession();
    markEngineerGone(QStringLiteral("IT工程师已断开连接"));
    // A drop of the network is not the end of the session the engineer asked
    // for: the shell has to go, but the link comes back on its own.
    // The user ended this link, or the shell ended the session: no reconnect.
    const bool asked = m_phase == EngineerPhase::Idle || m_phase == EngineerPhase::Ended;
    if (m_shell->isRunning() && end.cause != LinkEnd::Cause::SessionEnded && !asked)
        m_shellKilledByDrop = true;
    m_shell->kill();
    if (asked || !m_lastUrl)
        return;
    const int delay = growReconnectDelay();
    // Scheduled first, so that the update already shows the reconnect as pending.
    scheduleReconnect(delay);
    stateUpdate([&] {
        moveTo(EngineerPhase::Disconnected);
        m_status = QStringLiteral("连接断开，") + QString::number(delay) + QStringLiteral("s 后自动重连... (")
            + end.reasonText() + QLatin1Char(')');
    });
}

void EngineerSession::scheduleReconnect(int delaySec)
{
    m_reconnectWait.start(m_env.timing.reconnectWait(delaySec), [this] {
        if (m_phase == EngineerPhase::Disconnected && m_lastUrl)
            open(*m_lastUrl, false, true);
    });
}

void EngineerSession::cancelReconnect() { m_reconnectWait.stop(); }

void EngineerSession::disconnect()
{
    if (!isOpen() || !m_begun)
        return;
    cancelReconnect();
    closeJoinRequest();
    markEngineerGone(QStringLiteral("已断开连接"));
    m_shell->kill();
    ++m_connectAttempt;  // an attempt still opening is given up: its failure is no news
    m_link->disconnect([this] {
        stateUpdate([&] {
            moveTo(EngineerPhase::Idle);
            m_status = QStringLiteral("已断开连接");
            m_logPath.clear();
        });
    });
}

void EngineerSession::regenerateCode()
{
    // Without identities no code could be used: the failure stays on screen.
    if (!isOpen() || !m_begun)
        return;
    cancelReconnect();
    closeJoinRequest();
    ++m_connectAttempt;  // as for disconnect
    m_link->disconnect([this] {
        Result<QString> code = m_accessCodes->regenerate();
        stateUpdate([&] {
            if (code.ok())
                m_accessCodeText = code.value();
            moveTo(EngineerPhase::Idle);
            m_status = code.ok() ? QStringLiteral("访问码已更新") : QStringLiteral("访问码生成失败: ") + code.error();
        });
    });
}

void EngineerSession::onChatMsg(const HumanChatMessage& message)
{
    if (!isOpen())
        return;
    ChatMessage chat{message.chatId, message.role, message.content};
    chat.timestamp = m_env.clock.nowUtc();  // the local time costs a zone lookup; the history makes it local
    Q_EMIT chatReceived();
    recordChat(chat, appendMessage(chat));
}

void EngineerSession::sendChatMsg(const QString& text)
{
    if (!isOpen() || text.isEmpty() || (m_phase != EngineerPhase::Registered && m_phase != EngineerPhase::Active))
        return;
    ChatMessage chat{QStringLiteral("hc_") + m_env.clock.millisText(), QStringLiteral("user"), text};
    chat.timestamp = m_env.clock.nowUtc();
    recordChat(chat, appendMessage(chat));
    m_link->sendHumanChatMsg(chat.chatId, chat.content);
}

std::optional<qsizetype> EngineerSession::appendMessage(const ChatMessage& chat)
{
    if (!isOpen())
        return std::nullopt;
    const qsizetype index = m_chat.append(chat);
    Q_EMIT messagesChanged(static_cast<int>(index));
    return index;
}

void EngineerSession::noteDropped(std::pair<qsizetype, qsizetype> range)
{
    if (isOpen() && range.first < range.second)
        Q_EMIT messagesDropped(static_cast<int>(range.first), static_cast<int>(range.second));
}

void EngineerSession::markChat(const QString& text)
{
    if (!isOpen())
        return;
    m_markers.append(ChatMarker::at(m_chat.size(), text, m_env.clock));
    Q_EMIT markersChanged();
}

// Once per session: the first of the shell's exit, the link's end and the
// user's "断开连接" says how it ended.
void EngineerSession::markEngineerGone(const QString& text)
{
    if (std::exchange(m_engineerInChat, false))
        markChat(text);
}

// Once its line is written, a message of the conversation may give up its text.
void EngineerSession::recordChat(const ChatMessage& chat, std::optional<qsizetype> index)
{
    m_audit.logChatMessage(QStringLiteral("human"), chat.role, chat.chatId, chat.content);
    HumanChatStore::Placed placed;
    if (index) {
        const quint32 edition = m_chat.edition(*index);
        placed = [this, at = *index, edition](const HistoryPlace& place) {
            noteDropped(m_chat.placed(at, edition, place));
        };
    }
    (void)m_chats->append(m_identity.deviceId, chat, std::move(placed));
}
