// The agent side: pairing over the agent link, the tunnel's state, the agent
// conversation with streamed replies and voice messages, each finished message
// audited and stored once, and the stored conversation restored on pairing.

#include "ui/main_screen_controller.h"

#include "models/eight_digit_code.h"
#include "models/voice.h"
#include "services/agent_backend_connection_service.h"
#include "services/agent_chat_store.h"
#include "services/agent_tunnel_service.h"
#include "services/audio_playback_service.h"
#include "services/audit_logger.h"
#include "services/mcp_tool_executor.h"
#include "services/voice_input_service.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace {

// Gives the ids made in this file their time part, in milliseconds since the epoch, as in
// "user_1700000000000".
QString nowMillisText()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

// The role is part of the key because a chat id alone doesn't tell a question from its reply:
// "user:x1" and "assistant:x1" are two messages, and both have to be stored.
QString persistKey(const ChatMessage& message)
{
    return message.role + QLatin1Char(':') + message.chatId;
}

// A missing reason compares unequal to each of the strings, so it ends at the general text on the
// last line, as an unknown reason does.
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

void MainScreenController::createAgentServices()
{
    // The tunnel service takes plain pointers to the other two, so they have to be created first
    // and must outlive it.
    m_mcpExecutor = std::make_unique<McpToolExecutor>(m_auditLogger.get());
    m_agentConn = std::make_unique<AgentBackendConnectionService>();
    m_agentTunnelService = std::make_unique<AgentTunnelService>(m_agentConn.get(), m_mcpExecutor.get());
}

// Every connection is queued: the handlers run later from the event loop, not inside the service's
// own call. An event can therefore arrive after the window closed, which is why each handler tests
// m_open or changes state only through stateUpdate().
void MainScreenController::subscribeAgent()
{
    const auto queued = Qt::QueuedConnection;
    m_subs.append(connect(m_mcpExecutor.get(), &McpToolExecutor::onTerminalOutput, this,
                          [this](const QString& text) {
                              // Output that arrives before the terminal view has set its sink is
                              // dropped.
                              if (m_open && m_agentTerminal)
                                  m_agentTerminal(text);
                          },
                          queued));
    AgentTunnelService* tunnel = m_agentTunnelService.get();
    m_subs.append(connect(tunnel, &AgentTunnelService::onTunnelStateChange, this,
                          &MainScreenController::onAgentTunnelStateChange, queued));
    m_subs.append(
        connect(tunnel, &AgentTunnelService::onAgentInfo, this, &MainScreenController::onAgentInfoChanged, queued));
    m_subs.append(
        connect(tunnel, &AgentTunnelService::onChatMessage, this, &MainScreenController::onAgentChatMessage, queued));
    m_subs.append(
        connect(tunnel, &AgentTunnelService::onChatDelta, this, &MainScreenController::onAgentChatDelta, queued));
    m_subs.append(connect(m_agentConn.get(), &AgentBackendConnectionService::onAgentVoiceTranscript, this,
                          &MainScreenController::onAgentVoiceTranscript, queued));
    m_subs.append(connect(m_agentConn.get(), &AgentBackendConnectionService::onDisconnected, this,
                          &MainScreenController::onAgentConnDisconnected, queued));
}

// Goes in the reverse order of creation, so the tunnel stops before the connection and executor it
// points to. The null tests cover a close before createAgentServices() has run.
void MainScreenController::disposeAgent()
{
    if (m_agentTunnelService)
        m_agentTunnelService->dispose();
    if (m_agentConn)
        m_agentConn->dispose();
    if (m_mcpExecutor)
        m_mcpExecutor->dispose();
}

void MainScreenController::disposeVoice()
{
    m_voiceInput->dispose();
    m_voicePlayback->dispose();
}

// The second condition keeps the button off from the click until the attempt fails, the tunnel
// reports a state or the link ends.
bool MainScreenController::agentCodeAcceptable() const
{
    return isEightDigitCode(m_agentCodeField) && !m_agentConnecting;
}

void MainScreenController::setAgentCodeField(const QString& text)
{
    // Cuts the input at the length of a code: "123456789" becomes "12345678".
    stateUpdate([&] { m_agentCodeField = text.left(8); });
}

void MainScreenController::connectAgent()
{
    const QString code = m_agentCodeField.trimmed();
    if (!m_open || !isEightDigitCode(code))
        return;
    stateUpdate([&] {
        m_agentConnecting = true;
        m_agentStatus = QStringLiteral("正在连接 Agent…");
    });
    // The tunnel needs the code before the connection opens, since pairing follows from it.
    m_agentTunnelService->setAgentCode(code);
    // Stays empty when no system info was collected; the connection is then made without it.
    std::optional<QString> sysInfo;
    if (m_systemInfo)
        sysInfo = AgentBackendConnectionService::encodeSystemInfo(*m_systemInfo);
    m_agentConn->connect(m_backendUrlField.trimmed(), code, sysInfo, m_userUuid,
                         [this](const std::optional<AgentConnectError>& error) {
                             // Success here means only that the link is up, so the connecting
                             // state stays on. onAgentTunnelStateChange() clears it once the
                             // pairing has an outcome.
                             if (!error)
                                 return;
                             const QString message = error->userMessage();
                             stateUpdate([&] {
                                 m_agentConnecting = false;
                                 m_agentStatus = message;
                             });
                         });
}

void MainScreenController::disconnectAgent()
{
    if (!m_open)
        return;
    m_agentConn->disconnect([this] {
        // The link reports its own end before this completion runs, and that
        // event is still queued: let it pass first so that it cannot overwrite
        // what the user asked for.
        QMetaObject::invokeMethod(this, [this] { finishAgentDisconnect(); }, Qt::QueuedConnection);
    });
}

// Runs after the queued end of the link, so its neutral status replaces the "连接断开" text. The code
// field is cleared and a new attempt needs a code typed again. The conversation stays on screen.
void MainScreenController::finishAgentDisconnect()
{
    if (!m_open)
        return;
    stateUpdate([&] {
        m_tunnelState = TunnelState::disconnected;
        m_agentInfo.reset();
        m_agentConnecting = false;
        m_agentStatus = QStringLiteral("Pelko未连接");
        m_agentCodeField.clear();
    });
    endAgentAuditSession();
}

// Handles a link that ended, whoever ended it. The code field is kept, so after a drop the user
// can connect again without typing.
void MainScreenController::onAgentConnDisconnected(const LinkEnd& end)
{
    stateUpdate([&] {
        m_agentConnecting = false;
        m_tunnelState = TunnelState::disconnected;
        m_agentInfo.reset();
        m_agentStatus = QStringLiteral("连接断开: ") + end.reasonText();
    });
}

void MainScreenController::onAgentInfoChanged(const std::optional<AgentInfo>& info)
{
    if (!m_open)
        return;
    stateUpdate([&] { m_agentInfo = info; });
    // The agent's info and the paired state can come in either order. Both handlers try to restore
    // the history, and the one that comes second succeeds.
    maybeResumeAgentHistory();
}

// Any state other than paired is treated as an end, with the status text taken from the tunnel's
// close reason. The agent's name appears in the status only if its info came before the pairing.
void MainScreenController::onAgentTunnelStateChange(TunnelState state)
{
    if (!m_open)
        return;
    stateUpdate([&] {
        m_tunnelState = state;
        m_agentConnecting = false;
        if (state == TunnelState::paired) {
            const QString name = m_agentInfo ? m_agentInfo->agentDisplayName : QString();
            m_agentStatus = name.isEmpty() ? QStringLiteral("Pelko已连接") : QStringLiteral("Pelko已连接 — ") + name;
            m_selectedTab = AgentChatTab;
            m_agentUnread = 0;
        } else {
            m_agentStatus = statusForCloseReason(m_agentTunnelService->closeReason());
        }
    });
    // The audit calls follow the update, so the window already shows the new state when the log is
    // touched.
    if (state == TunnelState::paired) {
        startAgentAuditSession();
        maybeResumeAgentHistory();
    } else {
        m_auditLogger->logAgentDisconnected();
        endAgentAuditSession();
    }
}

void MainScreenController::startAgentAuditSession()
{
    const QString agentId = m_agentInfo ? m_agentInfo->agentId : QString();
    // The logger is shared with the engineer session. If that one already has a log open, the
    // pairing is noted there; no second session is started and the agent's log path isn't set.
    if (m_auditLogger->hasOpenSession()) {
        m_auditLogger->logAgentPaired(agentId);
        return;
    }
    const Status started = m_auditLogger->startSession(QStringLiteral("agent_") + nowMillisText(), m_deviceId);
    Q_UNUSED(started);  // without a log file pairing goes on; no log line is shown
    m_auditLogger->logAgentPaired(agentId);
    stateUpdate([&] { m_agentLogPath = m_auditLogger->logFilePath(); });
}

// Only takes the log path off the display. The logger's session is left open here, because the
// engineer side may be writing to the same one.
void MainScreenController::endAgentAuditSession()
{
    stateUpdate([&] { m_agentLogPath.reset(); });
}

// Needs both uuids and a paired tunnel, and runs once per agent: pairing again with the same agent
// keeps the messages on screen and loads nothing.
void MainScreenController::maybeResumeAgentHistory()
{
    const QString agentUuid = m_agentInfo ? m_agentInfo->agentUuid : QString();
    if (agentUuid.isEmpty() || m_userUuid.isEmpty() || m_tunnelState != TunnelState::paired
        || m_resumedAgentUuid == agentUuid)
        return;
    // Recorded before the load, so a failed or empty load isn't repeated at the next info or state
    // event.
    m_resumedAgentUuid = agentUuid;
    m_persistedKeys.clear();
    const Result<QList<ChatMessage>> loaded = m_agentChats->load(m_userUuid, agentUuid);
    if (!m_open || !loaded.ok() || loaded.value().isEmpty())
        return;
    const QList<ChatMessage>& stored = loaded.value();
    stateUpdate([&] { m_agentMessages = stored; });
    // Restored messages count as persisted. Without their keys, one that the agent sent again
    // would be logged and stored a second time.
    for (const ChatMessage& message : stored)
        m_persistedKeys.insert(persistKey(message));
}

// Searches from the newest message back, so a repeated chat id finds the latest match, and returns
// null when there is none. The pointer leads into m_agentMessages and is valid only until that
// list is appended to or replaced.
ChatMessage* MainScreenController::lastAgentMessage(const QString& chatId,
                                                    const std::function<bool(const ChatMessage&)>& match)
{
    for (auto it = m_agentMessages.rbegin(); it != m_agentMessages.rend(); ++it) {
        if (it->chatId == chatId && match(*it))
            return &*it;
    }
    return nullptr;
}

void MainScreenController::onAgentChatMessage(const ChatMessage& message)
{
    if (!m_open)
        return;
    stateUpdate([&] {
        m_agentMessages.append(message);
        if (m_selectedTab != AgentChatTab)
            ++m_agentUnread;
    });
    // A message whose role and chat id were seen before is skipped inside, so it isn't written
    // twice.
    persistAgentMsg(message);
}

// Joins the pieces of a streamed reply by chat id. "Hel" creates an assistant message marked as
// streaming; "lo" with a stop reason makes it "Hello" and ends the streaming.
void MainScreenController::onAgentChatDelta(const AgentChatDelta& delta)
{
    if (!m_open)
        return;
    const auto isReply = [](const ChatMessage& m) { return m.role == QStringLiteral("assistant"); };
    stateUpdate([&] {
        if (ChatMessage* reply = lastAgentMessage(delta.chatId, isReply)) {
            reply->content += delta.delta;
            if (delta.stopReason)
                reply->isStreaming = false;
        } else {
            ChatMessage fresh{delta.chatId, QStringLiteral("assistant"), delta.delta};
            // A reply that comes whole in one piece already carries its stop reason and never
            // shows as streaming.
            fresh.isStreaming = !delta.stopReason.has_value();
            m_agentMessages.append(fresh);
        }
        if (m_selectedTab != AgentChatTab)
            ++m_agentUnread;
    });
    // The reply is written only when complete, because persistAgentMsg() accepts each key once:
    // storing the first piece would shut out the full text.
    if (delta.stopReason) {
        if (const ChatMessage* reply = lastAgentMessage(delta.chatId, isReply))
            persistAgentMsg(*reply);
    }
}

void MainScreenController::sendAgentChatMsg(const QString& text)
{
    if (!m_open || text.isEmpty() || m_tunnelState != TunnelState::paired)
        return;
    // The same id goes to the screen, the store and the agent, which ties the three together.
    const ChatMessage message{QStringLiteral("user_") + nowMillisText(), QStringLiteral("user"), text};
    stateUpdate([&] { m_agentMessages.append(message); });
    persistAgentMsg(message);
    m_agentConn->sendUserChatMsg(message.chatId, text);
}

// Shows the message as pending and sends the audio. Unlike a text message it isn't persisted yet,
// since its content is empty until onAgentVoiceTranscript() fills it in.
void MainScreenController::sendAgentVoiceMsg(const VoiceCapture& capture)
{
    if (!m_open || m_tunnelState != TunnelState::paired)
        return;
    ChatMessage message{QStringLiteral("voice_") + nowMillisText(), QStringLiteral("user"), QString()};
    message.isVoiceMessage = true;
    message.audioPath = capture.path;
    message.audioDurationMs = capture.durationMs;
    message.voiceStatus = QStringLiteral("pending");
    stateUpdate([&] { m_agentMessages.append(message); });
    // The log gets the hash as 64 hex digits, not the audio itself, so a recording can later be
    // matched to its entry.
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(capture.wavBytes, QCryptographicHash::Sha256).toHex());
    m_auditLogger->logVoiceMessage(message.chatId, capture.path, capture.durationMs, sha256);
    m_agentConn->sendVoiceMsg(message.chatId, QString::fromLatin1(capture.wavBytes.toBase64()), capture.durationMs);
}

void MainScreenController::onAgentVoiceTranscript(const VoiceTranscript& transcript)
{
    if (!m_open)
        return;
    const QString spoken = transcript.transcript.trimmed();
    // The voice flag is tested as well as the id, so a text message with the same chat id isn't
    // overwritten. The pointer is used again after the update, so nothing that runs on changed()
    // may alter the list.
    ChatMessage* voice =
        lastAgentMessage(transcript.chatId, [](const ChatMessage& m) { return m.isVoiceMessage; });
    if (!voice)
        return;
    stateUpdate([&] {
        // A successful answer with only blanks in it counts as an error too, so the row never ends
        // up empty.
        if (transcript.ok && !spoken.isEmpty()) {
            voice->content = spoken;
            voice->voiceStatus = QStringLiteral("ok");
        } else {
            voice->voiceStatus = QStringLiteral("error");
            voice->content = transcript.error == QStringLiteral("empty") ? QStringLiteral("无法识别语音")
                                                               : QStringLiteral("语音识别服务失败");
        }
    });
    // Failures are stored as well, with the error text as content, so a restored conversation
    // still shows the row.
    persistAgentMsg(*voice);
}

// The first call for a key wins, and the key is recorded before the writing, so a failed append
// isn't tried again. The audit log gets every new message, but the chat store only those for which
// both the user's and the agent's uuid are known.
void MainScreenController::persistAgentMsg(const ChatMessage& message)
{
    const QString key = persistKey(message);
    if (m_persistedKeys.contains(key))
        return;
    m_persistedKeys.insert(key);
    m_auditLogger->logChatMessage(QStringLiteral("agent"), message.role, message.chatId, message.content,
                                  message.isVoiceMessage);
    const QString agentUuid = m_agentInfo ? m_agentInfo->agentUuid : QString();
    if (!agentUuid.isEmpty() && !m_userUuid.isEmpty())
        (void)m_agentChats->append(m_userUuid, agentUuid, message);
}
