#pragma once
// The session with the AI agent: pairing over the agent link, the tunnel that
// runs its tool calls, the conversation with streamed replies and voice messages
// (each finished message audited and stored once) and the stored conversation
// restored on pairing. Owned by MainScreenController and headless.
// Thread: the window's event loop.
// Callbacks: service events arrive queued, so no handler runs inside the call that caused it, and none after dispose().

#include "base/result.h"
#include "models/agent_messages.h"
#include "models/agent_models.h"
#include "models/chat_message.h"
#include "models/session.h"
#include "services/controller_environment.h"
#include "services/held_conversation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AgentBackendConnectionService;
class AgentChatStore;
class AgentToolApproval;
class AgentTunnelService;
class AudioPlaybackService;
class AuditLogger;
class SessionSettingsStore;
struct LinkEnd;
class McpToolExecutor;
class VoiceInputService;
struct VoiceCapture;
struct VoicePlaybackState;

class AgentSession : public QObject {
    Q_OBJECT
public:
    using TerminalSink = std::function<void(const QString&)>;

    // `audit` and `sessionSettings` belong to the owner, outlive the session and
    // are shared with the engineer session.
    AgentSession(const ControllerEnvironment& env, AuditLogger& audit, SessionSettingsStore& sessionSettings,
                 QObject* parent = nullptr);
    ~AgentSession() override;

    // The window is shown: events may change the session from now on.
    void start();
    // Identities are loaded: take them and listen to the services. Until then
    // nothing pairs, since nothing would hear or audit the agent.
    void begin(const SessionIdentity& identity);
    // The window could not load its identities: the agent cannot pair, and the
    // status line says why.
    void reportStartupFailure(const QString& reason);
    bool startupFailed() const { return m_startupFailed; }
    // Nothing changes, and nothing is sent, afterwards.
    void dispose();

    // Takes "Pelko操作前询问我" from the session settings the owner has loaded.
    void loadSettings();
    // "Pelko操作前询问我": the agent's commands and file changes wait for the
    // user's answer. Saved at once; a failed save keeps the choice for this run.
    bool askBeforeActs() const;
    void setAskBeforeActs(bool ask);

    void setCodeField(const QString& text);
    // Pairs with the agent whose code is in the field, through `backendUrl`.
    void connect(const QString& backendUrl);
    void disconnect();
    void sendChatMsg(const QString& text);
    void sendVoiceMsg(const VoiceCapture& capture);
    // Plays the voice message `chatId` from `path`, or stops it when playing.
    Status togglePlayback(const QString& chatId, const QString& path);
    void setTerminal(TerminalSink sink) { m_terminal = std::move(sink); }

    const QString& codeField() const { return m_codeField; }
    // Eight digits typed, no connect under way, and the session able to pair.
    bool codeAcceptable() const;
    const QString& status() const { return m_status; }
    TunnelState tunnelState() const { return m_tunnelState; }
    const std::optional<AgentInfo>& agentInfo() const { return m_agentInfo; }
    bool connecting() const { return m_connecting; }
    // Every message of the conversation; only a window of them holds its text
    // (see HeldConversation), the others are stubs that readMessage() reads back.
    const QList<ChatMessage>& messages() const { return m_chat.messages(); }
    Result<ChatMessage> readMessage(qsizetype index) const { return m_chat.readBack(index); }
    const HeldConversation& conversation() const { return m_chat; }
    // The lines of the window's own between them, in the order of `before`.
    const QList<ChatMarker>& markers() const { return m_markers; }
    const std::optional<QString>& logPath() const { return m_logPath; }
    // The microphone behind push-to-talk.
    VoiceInputService& voiceInput() { return *m_voiceInput; }
    // The questions about the agent's commands and file changes while
    // "Pelko操作前询问我" is on; the window shows and answers them.
    AgentToolApproval& toolApproval() { return *m_approval; }
    const AgentToolApproval& toolApproval() const { return *m_approval; }

Q_SIGNALS:
    // One per state update.
    void changed();
    // Paired with an agent; emitted before the update that shows it.
    void paired();
    // A new message came from the agent (for a streamed reply: its first
    // piece); emitted before messagesChanged shows it.
    void messageReceived();
    // The messages from index `from` on are new or changed (a reply grew, a
    // transcript arrived, a stored history replaced them). The conversation is
    // no state update (no changed()): its views follow it through this signal
    // alone, so that a reply streamed in thousands of pieces does not redraw
    // the whole window once per piece.
    void messagesChanged(int from);
    // The messages from `from` up to `to` gave up their text: their lines hold
    // it. Nothing a view shows changes; a view drops what it kept of them.
    void messagesDropped(int from, int to);
    // A marker was added at the conversation's end, or the markers moved.
    void markersChanged();
    void playbackState(const VoicePlaybackState& state);

private:
    void subscribe();
    void stateUpdate(const std::function<void()>& apply);
    void onTunnelStateChange(TunnelState state);
    void onAgentInfoChanged(const std::optional<AgentInfo>& info);
    void onChatMessage(const ChatMessage& message);
    void onChatDelta(const AgentChatDelta& delta);
    void onVoiceTranscript(const VoiceTranscript& transcript);
    void onLinkDisconnected(const LinkEnd& end);
    void finishDisconnect();
    // Audits and stores the message at `index` once.
    void persist(qsizetype index);
    void noteDropped(std::pair<qsizetype, qsizetype> range);
    // The line in the conversation that says the agent paired or went.
    void markChat(const QString& text);
    void maybeResumeHistory();
    void startAuditSession();
    void endAuditSession();
    void onAuditSessionStarted(const QString& sessionId);
    void onAuditSessionEnded(const QString& sessionId);
    void chatUpdate(const std::function<qsizetype()>& apply);
    // The index of the last reply (or voice message) of `chatId`, or -1: found
    // in constant time, however long the conversation.
    qsizetype lastReplyIndex(const QString& chatId) const { return m_lastReplyAt.value(chatId, -1); }
    qsizetype lastVoiceIndex(const QString& chatId) const { return m_lastVoiceAt.value(chatId, -1); }
    // Appends to the conversation and keeps the indexes; returns the new index.
    qsizetype appendMessage(const ChatMessage& message);
    void indexMessage(qsizetype at);

    const ControllerEnvironment& m_env;
    AuditLogger& m_audit;
    SessionSettingsStore& m_sessionSettings;
    std::unique_ptr<McpToolExecutor> m_executor;
    std::unique_ptr<AgentBackendConnectionService> m_link;
    std::unique_ptr<AgentToolApproval> m_approval;  // before the tunnel, which holds it
    std::unique_ptr<AgentTunnelService> m_tunnel;
    std::unique_ptr<AgentChatStore> m_chats;
    std::unique_ptr<VoiceInputService> m_voiceInput;
    std::unique_ptr<AudioPlaybackService> m_playback;
    QList<QMetaObject::Connection> m_subs;
    TerminalSink m_terminal;

    bool m_open = false;
    bool m_disposed = false;
    bool m_begun = false;
    bool m_startupFailed = false;
    SessionIdentity m_identity;
    QString m_codeField;
    QString m_status = QStringLiteral("Pelko未连接");
    TunnelState m_tunnelState = TunnelState::disconnected;
    std::optional<AgentInfo> m_agentInfo;
    bool m_connecting = false;
    HeldConversation m_chat;
    QList<ChatMarker> m_markers;
    QHash<QString, qsizetype> m_lastReplyAt;  // chat ID: its last assistant message
    QHash<QString, qsizetype> m_lastVoiceAt;  // chat ID: its last voice message
    std::optional<QString> m_logPath;
    // The last audit session this side began.
    std::optional<QString> m_auditSessionId;
    std::optional<QString> m_resumedAgentUuid;
    QSet<QString> m_persistedKeys;
    // The conversation says the agent paired and not yet that it went.
    bool m_pairedInChat = false;
};
