#include "services/agent/agent_session.h"

#include "services/agent/agent_tool_approval.h"

#include "models/eight_digit_code.h"
#include "models/voice.h"
#include "platform/audio_player.h"
#include "platform/audio_recorder.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/agent/agent_chat_store.h"
#include "services/agent/agent_tunnel_service.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/audit/audit_logger.h"
#include "services/engineer/session_settings_store.h"
#include "services/voice/audio_playback_service.h"
#include "services/voice/voice_input_service.h"

#include <QCryptographicHash>

namespace {

QString persistKey(const ChatMessage& message) { return message.role + QLatin1Char(':') + message.chatId; }

QString statusForCloseReason(const std::optional<QString>& reason)
{
    if (reason == QStringLiteral("agent_not_found"))
        return QStringLiteral("Pelko不在线（访问码不存在，请确认）");
    if (reason == QStringLiteral("agent_already_paired"))
        return QStringLiteral("该 Agent 已被其他桌面连接");
    if (reason == QStringLiteral("invalid_agent_code"))
        return QStringLiteral("无效的 Agent 访问码");
    return QStringLiteral("Agent 已断开，可重新连接");
}

}  // namespace

AgentSession::AgentSession(const ControllerEnvironment& env, AuditLogger& audit, SessionSettingsStore& sessionSettings,
                           QObject* parent)
    : QObject(parent)
    , m_env(env)
    , m_audit(audit)
    , m_sessionSettings(sessionSettings)
    , m_executor(std::make_unique<McpToolExecutor>(audit))
    , m_link(std::make_unique<AgentBackendConnectionService>())
    , m_approval(std::make_unique<AgentToolApproval>(audit, env.clock, env.timing.consentTick))
    , m_tunnel(std::make_unique<AgentTunnelService>(m_link.get(), m_executor.get(), env.clock))
    , m_chats(std::make_unique<AgentChatStore>(env.paths.appSupportDir))
    , m_voiceInput(std::make_unique<VoiceInputService>(
          env.audioRecorder ? env.audioRecorder() : createSystemAudioRecorder(), env.paths, env.clock))
    , m_playback(
          std::make_unique<AudioPlaybackService>(env.audioPlayer ? env.audioPlayer() : createSystemAudioPlayer()))
    , m_chat([clock = env.clock](const QByteArray& line) { return AgentChatStore::decode(line, clock.now()); })
{
    m_tunnel->setApproval(m_approval.get());
    m_executor->setClock(env.clock);
    m_chats->setClock(env.clock);
    m_link->setClock(env.clock);
    m_link->setKeepAlive(env.timing.agentKeepAlive);
    m_link->setProbeTimeout(env.timing.agentProbeTimeout);
    m_link->setHandshakeTimeout(env.timing.handshakeTimeout);
    m_link->setCloseGrace(env.timing.agentCloseGrace);
    if (env.linkLogSink)
        m_link->setLogSink(env.linkLogSink);
    QObject::connect(m_playback.get(), &AudioPlaybackService::state, this, &AgentSession::playbackState);
    QObject::connect(&audit, &AuditLogger::sessionStarted, this, &AgentSession::onAuditSessionStarted);
    QObject::connect(&audit, &AuditLogger::sessionEnded, this, &AgentSession::onAuditSessionEnded);
    if (env.agentPartsMade)
        env.agentPartsMade(AgentParts{*m_link, *m_tunnel});
}

AgentSession::~AgentSession() { dispose(); }

void AgentSession::start()
{
    if (m_open || m_disposed)
        return;
    m_open = true;
}

void AgentSession::begin(const SessionIdentity& identity)
{
    m_identity = identity;
    m_begun = true;
    subscribe();
}

void AgentSession::reportStartupFailure(const QString& reason)
{
    m_startupFailed = true;
    stateUpdate([&] { m_status = QStringLiteral("启动失败: ") + reason; });
}

void AgentSession::subscribe()
{
    const auto queued = Qt::QueuedConnection;
    AgentTunnelService* tunnel = m_tunnel.get();
    m_subs = {
        QObject::connect(
            m_executor.get(), &McpToolExecutor::onTerminalOutput, this,
            [this](const QString& text) {
                if (m_open && m_terminal)
                    m_terminal(text);
            },
            queued),
        QObject::connect(tunnel, &AgentTunnelService::onTunnelStateChange, this, &AgentSession::onTunnelStateChange,
                         queued),
        QObject::connect(tunnel, &AgentTunnelService::onAgentInfo, this, &AgentSession::onAgentInfoChanged, queued),
        QObject::connect(tunnel, &AgentTunnelService::onChatMessage, this, &AgentSession::onChatMessage, queued),
        QObject::connect(tunnel, &AgentTunnelService::onChatDelta, this, &AgentSession::onChatDelta, queued),
        QObject::connect(m_link.get(), &AgentBackendConnectionService::onAgentVoiceTranscript, this,
                         &AgentSession::onVoiceTranscript, queued),
        QObject::connect(m_link.get(), &AgentBackendConnectionService::onDisconnected, this,
                         &AgentSession::onLinkDisconnected, queued),
    };
}

void AgentSession::stateUpdate(const std::function<void()>& apply)
{
    if (!m_open)
        return;
    apply();
    Q_EMIT changed();
}

void AgentSession::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_open = false;
    // The lines still waiting tell where they went while the conversation is here.
    m_chats->flush();
    m_terminal = nullptr;
    for (const QMetaObject::Connection& sub : std::as_const(m_subs))
        QObject::disconnect(sub);
    m_subs.clear();
    m_tunnel->dispose();
    m_link->dispose();
    m_executor->dispose();
    m_voiceInput->dispose();
    m_playback->dispose();
}

bool AgentSession::codeAcceptable() const { return m_begun && isEightDigitCode(m_codeField) && !m_connecting; }

void AgentSession::loadSettings() { m_approval->setAsking(m_sessionSettings.askBeforeAgentActs()); }

bool AgentSession::askBeforeActs() const { return m_sessionSettings.askBeforeAgentActs(); }

void AgentSession::setAskBeforeActs(bool ask)
{
    m_sessionSettings.setAskBeforeAgentActs(ask);
    (void)m_sessionSettings.save();  // a failed save keeps the choice for this run
    m_approval->setAsking(ask);
    stateUpdate([] {});
}

void AgentSession::setCodeField(const QString& text)
{
    stateUpdate([&] { m_codeField = text.left(8); });
}

void AgentSession::connect(const QString& backendUrl)
{
    const QString code = m_codeField.trimmed();
    if (!m_open || !m_begun || !isEightDigitCode(code))
        return;
    stateUpdate([&] {
        m_connecting = true;
        m_status = QStringLiteral("正在连接 Agent…");
    });
    m_tunnel->setAgentCode(code);
    std::optional<QString> sysInfo;
    if (m_identity.systemInfo)
        sysInfo = AgentBackendConnectionService::encodeSystemInfo(*m_identity.systemInfo);
    m_link->connect(backendUrl, code, sysInfo, m_identity.userUuid,
                    [this](const std::optional<AgentConnectError>& error) {
                        if (!error)
                            return;
                        const QString message = error->userMessage();
                        stateUpdate([&] {
                            m_connecting = false;
                            m_status = message;
                        });
                    });
}

void AgentSession::disconnect()
{
    if (!m_open)
        return;
    m_link->disconnect([this] {
        // The link reports its own end before this completion runs, and that
        // event is still queued: let it pass first so that it cannot overwrite
        // what the user asked for.
        QMetaObject::invokeMethod(
            this, [this] { finishDisconnect(); }, Qt::QueuedConnection);
    });
}

void AgentSession::finishDisconnect()
{
    if (!m_open)
        return;
    stateUpdate([&] {
        m_tunnelState = TunnelState::disconnected;
        m_agentInfo.reset();
        m_connecting = false;
        m_status = QStringLiteral("Pelko未连接");
        m_codeField.clear();
    });
    endAuditSession();
    if (std::exchange(m_pairedInChat, false))
        markChat(m_status);
}

void AgentSession::onLinkDisconnected(const LinkEnd& end)
{
    stateUpdate([&] {
        m_connecting = false;
        m_tunnelState = TunnelState::disconnected;
        m_agentInfo.reset();
        m_status = QStringLiteral("连接断开: ") + end.reasonText();
    });
}

void AgentSession::onAgentInfoChanged(const std::optional<AgentInfo>& info)
{
    if (!m_open)
        return;
    stateUpdate([&] { m_agentInfo = info; });
    maybeResumeHistory();
}

void AgentSession::onTunnelStateChange(TunnelState state)
{
    if (!m_open)
        return;
    if (state == TunnelState::paired)
        Q_EMIT paired();
    stateUpdate([&] {
        m_tunnelState = state;
        m_connecting = false;
        if (state == TunnelState::paired) {
            const QString name = m_agentInfo ? m_agentInfo->agentDisplayName : QString();
            m_status = name.isEmpty() ? QStringLiteral("Pelko已连接") : QStringLiteral("Pelko已连接 — ") + name;
        } else {
            m_status = statusForCloseReason(m_tunnel->closeReason());
        }
    });
    if (state == TunnelState::paired) {
        startAuditSession();
        maybeResumeHistory();
        markChat(m_status);
        m_pairedInChat = true;
    } else {
        m_audit.logAgentDisconnected();
        endAuditSession();
        if (std::exchange(m_pairedInChat, false))
            markChat(m_status);
    }
}

void AgentSession::markChat(const QString& text)
{
    if (!m_open)
        return;
    m_markers.append(ChatMarker::at(m_chat.size(), text, m_env.clock));
    Q_EMIT markersChanged();
}

void AgentSession::startAuditSession()
{
    const QString agentId = m_agentInfo ? m_agentInfo->agentId : QString();
    // Paired during an engineer session: the pairing goes into that session's log.
    if (m_audit.hasOpenSession()) {
        m_audit.logAgentPaired(agentId);
        // Its own session from an earlier pairing is still open: shown again.
        if (m_audit.sessionId() == m_auditSessionId)
            stateUpdate([&] { m_logPath = m_audit.logFilePath(); });
        return;
    }
    m_auditSessionId = QStringLiteral("agent_") + m_env.clock.millisText();
    const Status started = m_audit.startSession(*m_auditSessionId, m_identity.deviceId);
    Q_UNUSED(started);  // without a log file pairing goes on; no log line is shown
    m_audit.logAgentPaired(agentId);
    stateUpdate([&] { m_logPath = m_audit.logFilePath(); });
}

// Another side's session has replaced this side's: the agent's entries go there
// now, and the agent's log line no longer names a file of its own.
void AgentSession::onAuditSessionStarted(const QString& sessionId)
{
    if (m_logPath && sessionId != m_auditSessionId)
        stateUpdate([&] { m_logPath.reset(); });
}

// While an agent is paired its entries always have a session to go to: when the
// engineer side ends the one they went into, the agent goes on in a new one.
void AgentSession::onAuditSessionEnded(const QString& sessionId)
{
    if (!m_open || m_tunnelState != TunnelState::paired || m_audit.hasOpenSession())
        return;
    const QString agentId = m_agentInfo ? m_agentInfo->agentId : QString();
    m_auditSessionId = QStringLiteral("agent_") + m_env.clock.millisText();
    if (m_audit.startSession(*m_auditSessionId, m_identity.deviceId).ok())
        m_audit.logAgentSessionContinued(agentId, sessionId);
    stateUpdate([&] { m_logPath = m_audit.logFilePath(); });
}

void AgentSession::endAuditSession()
{
    stateUpdate([&] { m_logPath.reset(); });
}

void AgentSession::maybeResumeHistory()
{
    const QString agentUuid = m_agentInfo ? m_agentInfo->agentUuid : QString();
    if (agentUuid.isEmpty() || m_identity.userUuid.isEmpty() || m_tunnelState != TunnelState::paired
        || m_resumedAgentUuid == agentUuid)
        return;
    m_resumedAgentUuid = agentUuid;
    m_persistedKeys.clear();
    if (!m_open)
        return;
    // Lines still waiting tell where they went before the conversation changes.
    m_chats->flush();
    // A stored conversation replaces this run's, a line at a time, each giving
    // up its text as the window fills; without one, this run's stays.
    bool replaced = false;
    const Status loaded =
        m_chats->loadEach(m_identity.userUuid, agentUuid, [&](ChatMessage message, const HistoryPlace& place) {
            if (!std::exchange(replaced, true)) {
                m_chat.clear();
                m_lastReplyAt.clear();
                m_lastVoiceAt.clear();
            }
            m_persistedKeys.insert(persistKey(message));
            (void)m_chat.appendStored(message, place);
            indexMessage(m_chat.size() - 1);
        });
    Q_UNUSED(loaded);  // what could be read is shown
    if (!replaced)
        return;
    Q_EMIT messagesChanged(0);
    // The stored conversation is older than anything said in this run: the
    // lines of this run follow it.
    if (!m_markers.isEmpty()) {
        for (ChatMarker& marker : m_markers)
            marker.before = m_chat.size();
        Q_EMIT markersChanged();
    }
}

// An update of the conversation: `apply` changes it and returns the index of
// the first message it touched.
void AgentSession::chatUpdate(const std::function<qsizetype()>& apply)
{
    if (!m_open)
        return;
    const qsizetype from = apply();
    Q_EMIT messagesChanged(static_cast<int>(from));
}

qsizetype AgentSession::appendMessage(const ChatMessage& message)
{
    const qsizetype at = m_chat.append(message);
    indexMessage(at);
    return at;
}

void AgentSession::noteDropped(std::pair<qsizetype, qsizetype> range)
{
    if (m_open && range.first < range.second)
        Q_EMIT messagesDropped(static_cast<int>(range.first), static_cast<int>(range.second));
}

void AgentSession::indexMessage(qsizetype at)
{
    const ChatMessage& message = m_chat.messages()[at];
    if (message.role == QStringLiteral("assistant"))
        m_lastReplyAt.insert(message.chatId, at);
    if (message.isVoiceMessage)
        m_lastVoiceAt.insert(message.chatId, at);
}

void AgentSession::onChatMessage(const ChatMessage& message)
{
    if (!m_open)
        return;
    Q_EMIT messageReceived();
    qsizetype at = -1;
    chatUpdate([&] { return at = appendMessage(message); });
    if (at >= 0)
        persist(at);
}

void AgentSession::onChatDelta(const AgentChatDelta& delta)
{
    if (!m_open)
        return;
    qsizetype replyAt = lastReplyIndex(delta.chatId);
    // A reply streamed in pieces is one message: only its first piece is new.
    if (replyAt < 0)
        Q_EMIT messageReceived();
    chatUpdate([&] {
        if (replyAt >= 0) {
            m_chat.edit(replyAt, [&](ChatMessage& reply) {
                reply.content += delta.delta;
                if (delta.stopReason)
                    reply.isStreaming = false;
            });
        } else {
            ChatMessage fresh{delta.chatId, QStringLiteral("assistant"), delta.delta};
            fresh.timestamp = m_env.clock.nowUtc();
            fresh.isStreaming = !delta.stopReason.has_value();
            replyAt = appendMessage(fresh);
        }
        return replyAt;
    });
    if (delta.stopReason && replyAt >= 0 && replyAt < m_chat.size())
        persist(replyAt);
}

void AgentSession::sendChatMsg(const QString& text)
{
    if (!m_open || text.isEmpty() || m_tunnelState != TunnelState::paired)
        return;
    ChatMessage message{QStringLiteral("user_") + m_env.clock.millisText(), QStringLiteral("user"), text};
    message.timestamp = m_env.clock.nowUtc();
    qsizetype at = -1;
    chatUpdate([&] { return at = appendMessage(message); });
    if (at >= 0)
        persist(at);
    m_link->sendUserChatMsg(message.chatId, text);
}

void AgentSession::sendVoiceMsg(const VoiceCapture& capture)
{
    if (!m_open || m_tunnelState != TunnelState::paired)
        return;
    ChatMessage message{QStringLiteral("voice_") + m_env.clock.millisText(), QStringLiteral("user"), QString()};
    message.timestamp = m_env.clock.nowUtc();
    message.isVoiceMessage = true;
    message.audioPath = capture.path;
    message.audioDurationMs = capture.durationMs;
    message.voiceStatus = QStringLiteral("pending");
    chatUpdate([&] { return appendMessage(message); });
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(capture.wavBytes, QCryptographicHash::Sha256).toHex());
    m_audit.logVoiceMessage(message.chatId, capture.path, capture.durationMs, sha256);
    m_link->sendVoiceMsg(message.chatId, QString::fromLatin1(capture.wavBytes.toBase64()), capture.durationMs);
}

Status AgentSession::togglePlayback(const QString& chatId, const QString& path)
{
    return m_playback->toggle(chatId, path);
}

void AgentSession::onVoiceTranscript(const VoiceTranscript& transcript)
{
    if (!m_open)
        return;
    const QString spoken = transcript.transcript.trimmed();

    const qsizetype voiceAt = lastVoiceIndex(transcript.chatId);
    if (voiceAt < 0)
        return;
    chatUpdate([&] {
        m_chat.edit(voiceAt, [&](ChatMessage& voice) {
            if (transcript.ok && !spoken.isEmpty()) {
                voice.content = spoken;
                voice.voiceStatus = QStringLiteral("ok");
            } else {
                voice.voiceStatus = QStringLiteral("error");
                voice.content = transcript.error == QStringLiteral("empty") ? QStringLiteral("无法识别语音")
                                                                            : QStringLiteral("语音识别服务失败");
            }
        });
        return voiceAt;
    });
    persist(voiceAt);
}

void AgentSession::persist(qsizetype index)
{
    const ChatMessage& message = m_chat.messages()[index];
    const QString key = persistKey(message);
    if (m_persistedKeys.contains(key))
        return;
    m_persistedKeys.insert(key);
    m_audit.logChatMessage(QStringLiteral("agent"), message.role, message.chatId, message.content,
                           message.isVoiceMessage);
    const QString agentUuid = m_agentInfo ? m_agentInfo->agentUuid : QString();
    if (!agentUuid.isEmpty() && !m_identity.userUuid.isEmpty())
        m_chats->appendSoon(m_identity.userUuid, agentUuid, message,
                            [this, index, edition = m_chat.edition(index)](const HistoryPlace& place) {
                                noteDropped(m_chat.placed(index, edition, place));
                            });
}
