#pragma once
// The window's one state object: owns the engineer and agent sessions, the
// identities and audit log they share, and the tab, unread and settings state.
// Headless: the window reads its fields, calls its operations and redraws on
// changed(). Lives on the window's thread; nothing changes after dispose().

#include "base/result.h"
#include "models/agent_models.h"
#include "models/chat_message.h"
#include "models/session.h"
#include "models/startup_values.h"
#include "models/system_info.h"
#include "services/agent/agent_session.h"
#include "services/controller_environment.h"
#include "services/engineer/engineer_session.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AuditLogger;
class DeviceIdentityService;
class HardwareIdReader;
class SessionSettingsStore;
class UploadSettingsStore;
class UserIdentityService;
class VoiceInputService;
struct VoiceCapture;
struct VoicePlaybackState;

class MainScreenController : public QObject {
    Q_OBJECT
public:
    static inline const QString kDefaultBackendUrl = kBuiltInBackendUrl;
    static constexpr int kMinReconnectDelaySec = EngineerSession::kMinReconnectDelaySec;
    static constexpr int kMaxReconnectDelaySec = EngineerSession::kMaxReconnectDelaySec;
    enum Tab { HumanChatTab = 0, HumanTerminalTab = 1, AgentTerminalTab = 2, AgentChatTab = 3 };

    MainScreenController(StartupValues startup, ControllerEnvironment environment = {}, QObject* parent = nullptr);
    ~MainScreenController() override;

    // The window has been shown: prune old logs, bring the sessions up, run init.
    void start();
    // The window closes: both sessions and the audit log end, in order.
    void dispose();
    bool isOpen() const { return m_open; }
    // True once init has published the identities and subscribed.
    bool isReady() const { return m_ready; }

    // --- Engineer session -------------------------------------------------
    // Without `url`, the backend URL field's (or the default backend when empty).
    void connectHuman(std::optional<QString> url = std::nullopt, bool resetBackoff = true);
    void disconnectHuman() { m_engineer->disconnect(); }
    void regenerateCode() { m_engineer->regenerateCode(); }
    void sendHumanChatMsg(const QString& text) { m_engineer->sendChatMsg(text); }
    // The answer to an engineer waiting to join ("允许" / "拒绝").
    void acceptJoin() { m_engineer->acceptJoin(); }
    void declineJoin() { m_engineer->declineJoin(); }
    void dismissUploadResult(int index) { m_engineer->dismissUploadResult(index); }

    // --- Agent session ------------------------------------------------------
    void connectAgent() { m_agent->connect(m_backendUrlField.trimmed()); }
    void disconnectAgent() { m_agent->disconnect(); }
    void sendAgentChatMsg(const QString& text) { m_agent->sendChatMsg(text); }
    void sendAgentVoiceMsg(const VoiceCapture& capture) { m_agent->sendVoiceMsg(capture); }
    void setAgentCodeField(const QString& text) { m_agent->setCodeField(text); }
    // The voice message row's play button; a failure leaves the row as it was.
    Status togglePlayback(const QString& chatId, const QString& path) { return m_agent->togglePlayback(chatId, path); }
    // The microphone behind push-to-talk.
    VoiceInputService& micInput() { return m_agent->voiceInput(); }

    // --- Tabs and settings ------------------------------------------------
    void switchTab(int index);
    void switchToAgentService() { switchTab(AgentChatTab); }
    void setSettingsOpen(bool open);
    void setAdminMode(bool on);
    void setTrzszEnabled(bool on);
    void setAllowUpload(bool allow);
    void setAskBeforeJoin(bool ask);
    // "Pelko操作前询问我", stored with the session settings.
    void setAskBeforeAgentActs(bool ask);
    void submitUploadRoot(const QString& text);
    void setUploadRootField(const QString& text) { m_uploadRootField = text; }
    void setBackendUrlField(const QString& text) { m_backendUrlField = text; }

    // Where the two terminal views take their text; unset until the views exist.
    using TerminalSink = std::function<void(const QString&)>;
    void setHumanTerminal(TerminalSink sink) { m_engineer->setTerminal(std::move(sink)); }
    void setAgentTerminal(TerminalSink sink) { m_agent->setTerminal(std::move(sink)); }
    // Where the engineer's terminal view learns the size its programs draw for.
    void setHumanTerminalGrid(EngineerSession::TerminalGridSink sink) { m_engineer->setTerminalGrid(std::move(sink)); }

    // --- Fields the panels read -------------------------------------------
    const QString& accessCodeText() const { return m_engineer->accessCodeText(); }
    const QString& deviceId() const { return m_identity.deviceId; }
    const QString& userUuid() const { return m_identity.userUuid; }
    const std::optional<SystemInfo>& systemInfo() const { return m_identity.systemInfo; }
    SessionState sessionState() const { return m_engineer->state(); }
    const QString& humanStatus() const { return m_engineer->status(); }
    const QString& humanLogPath() const { return m_engineer->logPath(); }
    const std::optional<QString>& lastUrl() const { return m_engineer->lastUrl(); }
    int reconnectDelaySec() const { return m_engineer->reconnectDelaySec(); }
    bool reconnectPending() const { return m_engineer->reconnectPending(); }
    int selectedTab() const { return m_selectedTab; }
    bool settingsOpen() const { return m_settingsOpen; }
    bool adminMode() const { return m_adminMode; }
    bool trzszEnabled() const { return m_trzszEnabled; }
    bool allowUpload() const;
    const QString& backendUrlField() const { return m_backendUrlField; }
    const QString& defaultBackendUrl() const { return m_env.defaultBackendUrl; }
    const QString& uploadRootField() const { return m_uploadRootField; }
    const QList<ChatMessage>& humanMessages() const { return m_engineer->messages(); }
    int humanUnread() const { return m_humanUnread; }
    // The uploads under way, for the upload tray.
    QList<UploadJobSnapshot> activeUploads() const;
    // Uploads delivered, refused or failed, kept for the tray until dismissed.
    const QList<UploadOutcome>& uploadResults() const { return m_engineer->uploadResults(); }
    bool askBeforeJoin() const;
    bool askBeforeAgentActs() const;
    bool joinPending() const { return m_engineer->joinPending(); }
    int joinSecondsLeft() const { return m_engineer->joinSecondsLeft(); }

    const QString& agentCodeField() const { return m_agent->codeField(); }
    const QString& agentStatus() const { return m_agent->status(); }
    TunnelState tunnelState() const { return m_agent->tunnelState(); }
    const std::optional<AgentInfo>& agentInfo() const { return m_agent->agentInfo(); }
    bool agentConnecting() const { return m_agent->connecting(); }
    const QList<ChatMessage>& agentMessages() const { return m_agent->messages(); }
    const std::optional<QString>& agentLogPath() const { return m_agent->logPath(); }
    int agentUnread() const { return m_agentUnread; }
    // Whether the agent "连接" button may be pressed: eight digits typed, no
    // connect under way.
    bool agentCodeAcceptable() const { return m_agent->codeAcceptable(); }

    // --- The parts, for tests ----------------------------------------------
    EngineerSession& engineer() { return *m_engineer; }
    AgentSession& agent() { return *m_agent; }
    const AuditLogger& auditLog() const { return *m_auditLogger; }

Q_SIGNALS:
    // One per state update; the window redraws.
    void changed();
    // A chat tab's unread count grew: a message came while another tab was
    // shown. Not a whole state update, so that a burst of messages only
    // touches the tab badges.
    void unreadChanged();
    // The conversation with the engineer (or the agent) changed from message
    // `from` on: new messages, or a message that grew or was completed.
    void humanMessagesChanged(int from);
    void agentMessagesChanged(int from);
    // Asks the window to focus the agent code field after the next frame.
    void agentCodeFocusRequested();
    // Which voice message plays, for the agent chat's rows.
    void playbackState(const VoicePlaybackState& state);
    // Something arrived that the user should notice even with the window in the
    // background: an engineer's chat message, a reply from Pelko, a join request.
    void attentionWanted();

private:
    void init();
    bool loadIdentities();
    void stateUpdate(const std::function<void()>& apply);

    StartupValues m_startup;
    ControllerEnvironment m_env;  // before the sessions, which keep a reference
    bool m_open = false;
    bool m_ready = false;
    bool m_disposed = false;

    std::unique_ptr<HardwareIdReader> m_hardwareId;
    std::unique_ptr<UserIdentityService> m_userIdentity;
    std::unique_ptr<DeviceIdentityService> m_deviceIdentity;
    std::unique_ptr<AuditLogger> m_auditLogger;
    std::unique_ptr<UploadSettingsStore> m_uploadSettings;
    std::unique_ptr<SessionSettingsStore> m_sessionSettings;
    std::unique_ptr<EngineerSession> m_engineer;
    std::unique_ptr<AgentSession> m_agent;
    SessionIdentity m_identity;

    // The backend in use: the --connect URL when one was given, so that the
    // agent link pairs through the same backend as the engineer link.
    QString m_backendUrlField;
    QString m_uploadRootField;
    int m_selectedTab = HumanTerminalTab;
    bool m_settingsOpen = false;
    bool m_adminMode = true;
    bool m_trzszEnabled = true;
    int m_humanUnread = 0;
    int m_agentUnread = 0;
};
