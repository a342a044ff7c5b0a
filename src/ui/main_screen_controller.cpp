// The controller's frame: construction, start-up, subscriptions, disposal, tabs
// and settings. The engineer session, the engineer chat and the agent side live
// in main_screen_controller_engineer.cpp and main_screen_controller_agent.cpp.

#include "ui/main_screen_controller.h"

#include "models/access_code.h"
#include "models/device_identity.h"
#include "models/user_identity.h"
#include "services/agent_backend_connection_service.h"
#include "services/agent_chat_store.h"
#include "services/agent_tunnel_service.h"
#include "services/audio_playback_service.h"
#include "services/audit_logger.h"
#include "services/mcp_tool_executor.h"
#include "services/voice_input_service.h"
#include "services/backend_connection.h"
#include "platform/audio_player.h"
#include "platform/audio_recorder.h"
#include "platform/hardware_id.h"
#include "services/human_chat_store.h"
#include "services/inbound_upload_controller.h"
#include "services/pty_bridge_service.h"
#include "services/private_files.h"
#include "services/system_info.h"
#include "services/upload_settings_store.h"
#include "services/zmodem_monitor.h"

MainScreenController::MainScreenController(StartupValues startup, ControllerEnvironment environment,
                                           QObject* parent)
    : QObject(parent)
    , m_startup(std::move(startup))
    , m_env(std::move(environment))
{
    const Paths& paths = m_env.paths;
    m_hardwareId = m_env.hardwareIdReader ? m_env.hardwareIdReader() : createSystemHardwareIdReader();
    m_accessCodes = std::make_unique<AccessCodeService>(paths);
    m_userIdentity = std::make_unique<UserIdentityService>(paths);
    m_deviceIdentity = std::make_unique<DeviceIdentityService>(paths, *m_hardwareId);
    m_link = std::make_unique<BackendConnectionService>();
    m_shell = std::make_unique<PtyBridgeService>();
    m_auditLogger = std::make_unique<AuditLogger>(m_env.paths.documentsDir);
    m_transferMonitor = std::make_unique<ZmodemMonitor>();
    m_humanChats = std::make_unique<HumanChatStore>(paths.appSupportDir);
    m_uploadSettings = std::make_unique<UploadSettingsStore>(m_env.paths);
    m_agentChats = std::make_unique<AgentChatStore>(paths.appSupportDir);
    m_voiceInput = std::make_unique<VoiceInputService>(
        m_env.audioRecorder ? m_env.audioRecorder() : createSystemAudioRecorder(), paths);
    m_voicePlayback = std::make_unique<AudioPlaybackService>(
        m_env.audioPlayer ? m_env.audioPlayer() : createSystemAudioPlayer());
    if (m_env.configureServices)
        m_env.configureServices(*this);
}

MainScreenController::~MainScreenController()
{
    dispose();
}

void MainScreenController::start()
{
    if (m_open || m_disposed)
        return;
    m_open = true;
    m_auditLogger->pruneOldData();
    tightenPrivateFiles(m_env.paths);
    m_uploadController = std::make_unique<InboundUploadController>(
        m_auditLogger.get(), [this](const OrderedJson& message) { m_link->sendRawMessage(message); },
        m_uploadSettings.get());
    connect(m_uploadController.get(), &InboundUploadController::changed, this, &MainScreenController::changed,
            Qt::QueuedConnection);
    m_shell->attachMonitors(m_auditLogger.get(), m_transferMonitor.get());
    createAgentServices();
    // init runs after start has returned, as the window's first asynchronous step.
    QTimer::singleShot(0, this, [this] { init(); });
}

void MainScreenController::init()
{
    if (!m_open)
        return;
    m_uploadSettings->load();
    const std::optional<QString> storedRoot = m_uploadSettings->uploadRoot();
    m_uploadRootField = storedRoot && !storedRoot->isEmpty() ? *storedRoot : m_uploadSettings->resolvedUploadRoot();

    if (!loadIdentities())
        return;
    stateUpdate([] {});
    subscribe();
    m_ready = true;
    if (m_startup.connectUrl)
        connectHuman(*m_startup.connectUrl);
    else if (m_startup.autoReconnect)
        connectHuman();
}

bool MainScreenController::loadIdentities()
{
    Result<QString> code = Error{};
    if (m_startup.accessCode) {
        const Status forced = m_accessCodes->forceSet(*m_startup.accessCode);
        code = forced.ok() ? Result<QString>(*m_startup.accessCode) : Result<QString>(Error{forced.error()});
    } else {
        code = m_accessCodes->loadOrCreate();
    }
    if (!code.ok()) {
        reportStartupFailure(code.error());
        return false;
    }
    Result<QString> deviceId = m_deviceIdentity->getCloudId();
    if (!deviceId.ok()) {
        reportStartupFailure(deviceId.error());
        return false;
    }
    Result<QString> userUuid = m_userIdentity->loadOrCreate();
    if (!userUuid.ok()) {
        reportStartupFailure(userUuid.error());
        return false;
    }
    Result<SystemInfo> info = SystemInfoService::collect();
    if (!info.ok()) {
        reportStartupFailure(info.error());
        return false;
    }
    m_accessCodeText = code.value();
    m_deviceId = deviceId.value();
    m_userUuid = userUuid.value();
    m_systemInfo = info.value();
    return true;
}

// Without identities the window cannot connect; say why instead of sitting
// there silently.
void MainScreenController::reportStartupFailure(const QString& reason)
{
    stateUpdate([&] { m_humanStatus = QStringLiteral("启动失败: ") + reason; });
}

void MainScreenController::subscribe()
{
    const auto queued = Qt::QueuedConnection;
    BackendConnectionService* link = m_link.get();
    PtyBridgeService* shell = m_shell.get();
    InboundUploadController* uploads = m_uploadController.get();
    m_subs = {
        connect(m_accessCodes.get(), &AccessCodeService::codeChanges, this,
                [this](const QString& code) { stateUpdate([&] { m_accessCodeText = code; }); }, queued),
        connect(link, &BackendConnectionService::onInit, this, &MainScreenController::onInit, queued),
        connect(link, &BackendConnectionService::onInput, this,
                [this, shell](const QByteArray& data) {
                    if (m_open)
                        shell->write(data);
                },
                queued),
        connect(link, &BackendConnectionService::onResize, this,
                [this, shell](const ResizeMessage& size) {
                    if (m_open)
                        shell->resize(size.columns, size.rows);
                },
                queued),
        connect(link, &BackendConnectionService::onPause, this, [] {}, queued),
        connect(link, &BackendConnectionService::onResume, this, [] {}, queued),
        connect(link, &BackendConnectionService::onDisconnected, this, &MainScreenController::onLinkDisconnected,
                queued),
        connect(link, &BackendConnectionService::onUploadBegin, uploads, &InboundUploadController::onBegin, queued),
        connect(link, &BackendConnectionService::onUploadChunk, uploads,
                qOverload<const UploadChunk&>(&InboundUploadController::onChunk), queued),
        connect(link, &BackendConnectionService::onUploadCommit, uploads, &InboundUploadController::onCommit, queued),
        connect(link, &BackendConnectionService::onUploadAbort, uploads, &InboundUploadController::onAbort, queued),
        // The link stops reading while the disk is behind, so a fast engineer
        // cannot make chunks pile up in memory.
        connect(uploads, &InboundUploadController::writeBacklogChanged, link,
                &BackendConnectionService::setReadingPaused),
        connect(link, &BackendConnectionService::onHumanChatMsg, this, &MainScreenController::onHumanChatMsg, queued),
        connect(shell, &PtyBridgeService::onOutput, this,
                [this, link](const QByteArray& chunk) {
                    if (m_open)
                        link->sendOutput(chunk);
                },
                queued),
        connect(shell, &PtyBridgeService::terminalOutput, this,
                [this](const QString& text) {
                    if (m_open && m_humanTerminal)
                        m_humanTerminal(text);
                },
                queued),
    };
    subscribeAgent();
    m_subs.append(connect(shell, &PtyBridgeService::onExit, this, &MainScreenController::onShellExit, queued));
}

// Runs the change and then emits changed() once, so several fields set in one call cost one
// redraw. When the controller isn't open the change itself is skipped too; whatever must happen
// regardless belongs outside the callback.
void MainScreenController::stateUpdate(const std::function<void()>& apply)
{
    if (!m_open)
        return;
    apply();
    Q_EMIT changed();
}

void MainScreenController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_open = false;
    cancelReconnect();
    m_humanTerminal = nullptr;
    m_agentTerminal = nullptr;
    for (const QMetaObject::Connection& sub : std::as_const(m_subs))
        disconnect(sub);
    m_subs.clear();
    disposeAgent();
    if (m_uploadController)
        m_uploadController->dispose();
    disposeVoice();
    m_link->dispose();
    m_shell->dispose();
    m_accessCodes->dispose();
    m_auditLogger->endSession();
    m_transferMonitor->dispose();
}

void MainScreenController::switchTab(int index)
{
    if (index < HumanChatTab || index > AgentChatTab)
        return;
    stateUpdate([&] {
        m_selectedTab = index;
        if (index == HumanChatTab)
            m_humanUnread = 0;
        if (index == AgentChatTab)
            m_agentUnread = 0;
    });
    if ((index == AgentTerminalTab || index == AgentChatTab) && m_agentCodeField.isEmpty() && m_open)
        Q_EMIT agentCodeFocusRequested();
}

void MainScreenController::setSettingsOpen(bool open)
{
    stateUpdate([&] { m_settingsOpen = open; });
}

void MainScreenController::setAdminMode(bool on)
{
    stateUpdate([&] { m_adminMode = on; });
}

void MainScreenController::setTrzszEnabled(bool on)
{
    stateUpdate([&] { m_trzszEnabled = on; });
}

bool MainScreenController::allowUpload() const
{
    return m_uploadSettings->allowUpload();
}

void MainScreenController::setAllowUpload(bool allow)
{
    // The store is changed outside stateUpdate(), so the choice is kept even when the controller
    // isn't open; only the redraw depends on that.
    m_uploadSettings->setAllowUpload(allow);
    (void)m_uploadSettings->save();  // a failed save keeps the choice for this run
    stateUpdate([] {});
}

void MainScreenController::submitUploadRoot(const QString& text)
{
    const QString root = text.trimmed();
    m_uploadRootField = text;
    // The field keeps the text as typed, but the store gets it trimmed. Blank text clears the
    // stored root, so the next init() shows the resolved folder instead.
    m_uploadSettings->setUploadRoot(root.isEmpty() ? std::nullopt : std::optional<QString>(root));
    (void)m_uploadSettings->save();
    stateUpdate([] {});
}
