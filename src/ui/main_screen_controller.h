#pragma once
// The session controller: the one state object of the main window. It owns every
// service, wires them together, subscribes to their event streams, keeps the
// window's state and disposes of everything when the window closes. It has no
// widgets: the window and its panels read its fields, call its operations and
// redraw on changed(), so the whole session logic runs headless in tests.

#include "models/startup_values.h"
#include "models/agent_models.h"
#include "models/chat_message.h"
#include "base/result.h"
#include "models/session.h"
#include "models/system_info.h"
#include "platform/paths.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class AccessCodeService;
class UserIdentityService;
class DeviceIdentityService;
class BackendConnectionService;
class PtyBridgeService;
class AuditLogger;
class ZmodemMonitor;
class HumanChatStore;
class UploadSettingsStore;
class InboundUploadController;
class HardwareIdReader;
class AudioRecorder;
class AudioPlayer;
class AgentChatStore;
class VoiceInputService;
class AudioPlaybackService;
class McpToolExecutor;
class AgentBackendConnectionService;
class AgentTunnelService;
struct VoiceCapture;


// No hosted service exists yet: the built-in backend is a placeholder host that
// never resolves; users and scripts/run name the backend with --connect.
inline const QString kBuiltInBackendUrl = QStringLiteral("https://backend.orvane.invalid/morlet/");

// Everything outside that a test replaces: folders, timer lengths and the
// services' own seams.
struct ControllerEnvironment {
    Paths paths = Paths::standard();
    // The backend used when no URL is given (tests point it at a local server).
    QString defaultBackendUrl = kBuiltInBackendUrl;
    // One second of reconnect wait, in milliseconds.
    int reconnectSecondMs = 1000;
    // The devices behind the identities and voice services; the platform's own
    // when unset.
    std::function<std::unique_ptr<HardwareIdReader>()> hardwareIdReader;
    std::function<std::unique_ptr<AudioRecorder>()> audioRecorder;
    std::function<std::unique_ptr<AudioPlayer>()> audioPlayer;
    // Applied to the services right after construction (pty factory, elevation
    // check, keep-alive intervals, log sinks...).
    std::function<void(class MainScreenController&)> configureServices;
};

class MainScreenController : public QObject {
    Q_OBJECT
public:
    static inline const QString kDefaultBackendUrl = kBuiltInBackendUrl;
    static constexpr int kMinReconnectDelaySec = 3;
    static constexpr int kMaxReconnectDelaySec = 60;
    enum Tab { HumanChatTab = 0, HumanTerminalTab = 1, AgentTerminalTab = 2, AgentChatTab = 3 };

    MainScreenController(StartupValues startup, ControllerEnvironment environment = {},
                         QObject* parent = nullptr);
    ~MainScreenController() override;

    // The window has been shown: prune, create the remaining services, run init.
    void start();
    // The window closes: cancel, unsubscribe and dispose in order. Nothing
    // changes afterwards.
    void dispose();
    bool isOpen() const { return m_open; }
    // True once init has published the identities and subscribed.
    bool isReady() const { return m_ready; }

    // --- Engineer session -------------------------------------------------
    void connectHuman(std::optional<QString> url = std::nullopt, bool resetBackoff = true);
    void disconnectHuman();
    void regenerateCode();
    void sendHumanChatMsg(const QString& text);

    // --- Agent session ------------------------------------------------------
    void connectAgent();
    void disconnectAgent();
    void sendAgentChatMsg(const QString& text);
    void sendAgentVoiceMsg(const VoiceCapture& capture);
    void setAgentCodeField(const QString& text);

    // --- Tabs and settings ------------------------------------------------
    void switchTab(int index);
    void switchToAgentService() { switchTab(AgentChatTab); }
    void setSettingsOpen(bool open);
    void setAdminMode(bool on);
    void setTrzszEnabled(bool on);
    void setAllowUpload(bool allow);
    void submitUploadRoot(const QString& text);
    void setUploadRootField(const QString& text) { m_uploadRootField = text; }
    void setBackendUrlField(const QString& text) { m_backendUrlField = text; }

    // Where the two terminal views take their text; unset until the views exist.
    using TerminalSink = std::function<void(const QString&)>;
    void setHumanTerminal(TerminalSink sink) { m_humanTerminal = std::move(sink); }
    void setAgentTerminal(TerminalSink sink) { m_agentTerminal = std::move(sink); }

    // --- Fields the panels read -------------------------------------------
    const QString& accessCodeText() const { return m_accessCodeText; }
    const QString& deviceId() const { return m_deviceId; }
    const QString& userUuid() const { return m_userUuid; }
    const std::optional<SystemInfo>& systemInfo() const { return m_systemInfo; }
    SessionState sessionState() const { return m_sessionState; }
    const QString& humanStatus() const { return m_humanStatus; }
    const QString& humanLogPath() const { return m_humanLogPath; }
    const std::optional<QString>& lastUrl() const { return m_lastUrl; }
    int reconnectDelaySec() const { return m_reconnectDelaySec; }
    bool reconnectPending() const { return m_reconnectTimer != nullptr; }
    int selectedTab() const { return m_selectedTab; }
    bool settingsOpen() const { return m_settingsOpen; }
    bool adminMode() const { return m_adminMode; }
    bool trzszEnabled() const { return m_trzszEnabled; }
    bool allowUpload() const;
    const QString& backendUrlField() const { return m_backendUrlField; }
    const QString& defaultBackendUrl() const { return m_env.defaultBackendUrl; }
    const QString& uploadRootField() const { return m_uploadRootField; }
    const QList<ChatMessage>& humanMessages() const { return m_humanMessages; }
    int humanUnread() const { return m_humanUnread; }

    const QString& agentCodeField() const { return m_agentCodeField; }
    const QString& agentStatus() const { return m_agentStatus; }
    TunnelState tunnelState() const { return m_tunnelState; }
    const std::optional<AgentInfo>& agentInfo() const { return m_agentInfo; }
    bool agentConnecting() const { return m_agentConnecting; }
    const QList<ChatMessage>& agentMessages() const { return m_agentMessages; }
    const std::optional<QString>& agentLogPath() const { return m_agentLogPath; }
    int agentUnread() const { return m_agentUnread; }
    // Whether the agent "连接" button may be pressed: eight digits typed, no
    // connect under way.
    bool agentCodeAcceptable() const;

    // --- Services (owned) ---------------------------------------------------
    AccessCodeService& accessCodes() { return *m_accessCodes; }
    UserIdentityService& userIdentity() { return *m_userIdentity; }
    DeviceIdentityService& deviceIdentity() { return *m_deviceIdentity; }
    BackendConnectionService& link() { return *m_link; }
    PtyBridgeService& shell() { return *m_shell; }
    AuditLogger& auditLogger() { return *m_auditLogger; }
    ZmodemMonitor& transferMonitor() { return *m_transferMonitor; }
    UploadSettingsStore& uploadSettings() { return *m_uploadSettings; }
    InboundUploadController* uploadController() { return m_uploadController.get(); }
    VoiceInputService& voiceInput() { return *m_voiceInput; }
    AudioPlaybackService& voicePlayback() { return *m_voicePlayback; }
    McpToolExecutor* toolExecutor() { return m_mcpExecutor.get(); }
    AgentBackendConnectionService* agentLink() { return m_agentConn.get(); }
    AgentTunnelService* agentTunnel() { return m_agentTunnelService.get(); }

Q_SIGNALS:
    // One per state update; the window redraws.
    void changed();
    // Asks the window to focus the agent code field after the next frame.
    void agentCodeFocusRequested();

private:
    void init();
    bool loadIdentities();
    void subscribe();
    void reportStartupFailure(const QString& reason);
    void stateUpdate(const std::function<void()>& apply);

    void onInit(const InitMessage& init);
    void onShellExit(int exitCode);
    void onLinkDisconnected(const QString& reason);
    void onHumanChatMsg(const JsonObject& message);
    void endAuditSession();
    void startEngineerAuditSession();
    void cancelReconnect();
    void scheduleReconnect(int delaySec);
    QString shellTitle() const;

    void createAgentServices();
    void subscribeAgent();
    void disposeAgent();
    void disposeVoice();
    void onAgentTunnelStateChange(TunnelState state);
    void onAgentInfoChanged(const std::optional<AgentInfo>& info);
    void onAgentChatMessage(const ChatMessage& message);
    void onAgentChatDelta(const AgentChatDelta& delta);
    void onAgentVoiceTranscript(const JsonObject& transcript);
    void onAgentConnDisconnected(const QString& reason);
    void finishAgentDisconnect();
    void persistAgentMsg(const ChatMessage& message);
    void maybeResumeAgentHistory();
    void startAgentAuditSession();
    void endAgentAuditSession();
    ChatMessage* lastAgentMessage(const QString& chatId, const std::function<bool(const ChatMessage&)>& match);

    StartupValues m_startup;
    ControllerEnvironment m_env;
    bool m_open = false;
    bool m_ready = false;
    bool m_disposed = false;
    QList<QMetaObject::Connection> m_subs;

    std::unique_ptr<HardwareIdReader> m_hardwareId;
    std::unique_ptr<AccessCodeService> m_accessCodes;
    std::unique_ptr<UserIdentityService> m_userIdentity;
    std::unique_ptr<DeviceIdentityService> m_deviceIdentity;
    std::unique_ptr<BackendConnectionService> m_link;
    std::unique_ptr<PtyBridgeService> m_shell;
    std::unique_ptr<AuditLogger> m_auditLogger;
    std::unique_ptr<ZmodemMonitor> m_transferMonitor;
    std::unique_ptr<HumanChatStore> m_humanChats;
    std::unique_ptr<UploadSettingsStore> m_uploadSettings;
    std::unique_ptr<InboundUploadController> m_uploadController;
    std::unique_ptr<AgentChatStore> m_agentChats;
    std::unique_ptr<VoiceInputService> m_voiceInput;
    std::unique_ptr<AudioPlaybackService> m_voicePlayback;
    std::unique_ptr<McpToolExecutor> m_mcpExecutor;
    std::unique_ptr<AgentBackendConnectionService> m_agentConn;
    std::unique_ptr<AgentTunnelService> m_agentTunnelService;
    QString m_agentCodeField;

    QString m_backendUrlField = m_env.defaultBackendUrl;
    QString m_uploadRootField;
    TerminalSink m_humanTerminal;
    TerminalSink m_agentTerminal;

    QString m_accessCodeText = QStringLiteral("--------");
    QString m_deviceId;
    QString m_userUuid;
    std::optional<SystemInfo> m_systemInfo;
    SessionState m_sessionState = SessionState::idle;
    QString m_humanStatus = QStringLiteral("未连接");
    QString m_humanLogPath;
    std::optional<QString> m_lastUrl;
    int m_reconnectDelaySec = kMinReconnectDelaySec;
    bool m_suppressReconnect = false;
    bool m_shellKilledByDrop = false;
    std::unique_ptr<QTimer> m_reconnectTimer;

    int m_selectedTab = HumanTerminalTab;
    bool m_settingsOpen = false;
    bool m_adminMode = true;
    bool m_trzszEnabled = true;

    QList<ChatMessage> m_humanMessages;
    int m_humanUnread = 0;

    QString m_agentStatus = QStringLiteral("Pelko未连接");
    TunnelState m_tunnelState = TunnelState::disconnected;
    std::optional<AgentInfo> m_agentInfo;
    bool m_agentConnecting = false;
    QList<ChatMessage> m_agentMessages;
    std::optional<QString> m_agentLogPath;
    std::optional<QString> m_resumedAgentUuid;
    QSet<QString> m_persistedKeys;
    int m_agentUnread = 0;
};

