#include "ui/window/main_screen_controller.h"

#include "models/device_identity.h"
#include "models/user_identity.h"
#include "platform/hardware_id.h"
#include "services/audit/audit_logger.h"
#include "services/audit/private_files.h"
#include "services/engineer/session_settings_store.h"
#include "services/system_info.h"

#include <QTimer>

MainScreenController::MainScreenController(StartupValues startup, ControllerEnvironment environment, QObject* parent)
    : QObject(parent), m_startup(std::move(startup)), m_env(std::move(environment))
{
    const bool urlGiven = m_startup.connectUrl && !m_startup.connectUrl->trimmed().isEmpty();
    m_backendUrlField = urlGiven ? *m_startup.connectUrl : m_env.defaultBackendUrl;
    const Paths& paths = m_env.paths;
    m_hardwareId = m_env.hardwareIdReader ? m_env.hardwareIdReader() : createSystemHardwareIdReader();
    m_userIdentity = std::make_unique<UserIdentityService>(paths);
    m_deviceIdentity = std::make_unique<DeviceIdentityService>(paths, *m_hardwareId);
    m_deviceIdentity->setClock(m_env.clock);
    m_auditLogger = std::make_unique<AuditLogger>(paths.documentsDir);
    m_auditLogger->setClock(m_env.clock);
    m_auditLogger->setFlushInterval(m_env.timing.auditFlush);
    m_sessionSettings = std::make_unique<SessionSettingsStore>(paths);
    m_engineer = std::make_unique<EngineerSession>(m_env, *m_auditLogger, *m_sessionSettings);
    m_agent = std::make_unique<AgentSession>(m_env, *m_auditLogger, *m_sessionSettings);

    // The sessions report their own updates; the tabs and unread counts they
    // move are set just before, so that the window sees both in one redraw.
    connect(m_engineer.get(), &EngineerSession::changed, this, &MainScreenController::changed);
    connect(m_agent.get(), &AgentSession::changed, this, &MainScreenController::changed);
    connect(m_engineer.get(), &EngineerSession::messagesChanged, this, &MainScreenController::humanMessagesChanged);
    connect(m_agent.get(), &AgentSession::messagesChanged, this, &MainScreenController::agentMessagesChanged);
    connect(m_engineer.get(), &EngineerSession::engineerJoined, this, [this] {
        m_selectedTab = HumanChatTab;
        m_humanUnread = 0;
    });
    connect(m_engineer.get(), &EngineerSession::chatReceived, this, [this] {
        if (m_selectedTab != HumanChatTab) {
            ++m_humanUnread;
            Q_EMIT unreadChanged();
        }
    });
    connect(m_agent.get(), &AgentSession::paired, this, [this] {
        m_selectedTab = AgentChatTab;
        m_agentUnread = 0;
    });
    connect(m_agent.get(), &AgentSession::messageReceived, this, [this] {
        if (m_selectedTab != AgentChatTab) {
            ++m_agentUnread;
            Q_EMIT unreadChanged();
        }
    });
    connect(m_agent.get(), &AgentSession::playbackState, this, &MainScreenController::playbackState);
    for (auto signal : {&EngineerSession::chatReceived, &EngineerSession::joinRequested})
        connect(m_engineer.get(), signal, this, &MainScreenController::attentionWanted);
    connect(m_agent.get(), &AgentSession::messageReceived, this, &MainScreenController::attentionWanted);
}

MainScreenController::~MainScreenController() { dispose(); }

void MainScreenController::start()
{
    if (m_open || m_disposed)
        return;
    m_open = true;
    m_auditLogger->pruneOldData();
    tightenPrivateFiles(m_env.paths);
    m_engineer->start();
    m_agent->start();
    // init runs after start has returned, as the window's first asynchronous step.
    QTimer::singleShot(0, this, [this] { init(); });
}

void MainScreenController::init()
{
    if (!m_open)
        return;
    m_engineer->loadSettings();
    m_sessionSettings->load();
    m_agent->loadSettings();

    if (!loadIdentities())
        return;
    stateUpdate([] {});
    m_ready = true;
    if (m_startup.connectUrl)
        connectHuman(*m_startup.connectUrl);
    else if (m_startup.autoReconnect)
        connectHuman();
}

bool MainScreenController::loadIdentities()
{
    const Result<QString> code = m_engineer->loadAccessCode(m_startup.accessCode);
    if (!code.ok()) {
        failStartup(code.error());
        return false;
    }
    Result<QString> deviceId = m_deviceIdentity->getCloudId();
    if (!deviceId.ok()) {
        failStartup(deviceId.error());
        return false;
    }
    Result<QString> userUuid = m_userIdentity->loadOrCreate();
    if (!userUuid.ok()) {
        failStartup(userUuid.error());
        return false;
    }
    Result<SystemInfo> info = SystemInfoService::collect();
    if (!info.ok()) {
        failStartup(info.error());
        return false;
    }
    m_identity = SessionIdentity{deviceId.value(), userUuid.value(), info.value()};
    m_engineer->begin(code.value(), m_identity);
    m_agent->begin(m_identity);
    return true;
}

void MainScreenController::failStartup(const QString& reason)
{
    m_engineer->reportStartupFailure(reason);
    m_agent->reportStartupFailure(reason);
}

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
    m_agent->dispose();
    m_engineer->dispose();
    m_auditLogger->endSession();
}

void MainScreenController::connectHuman(std::optional<QString> url, bool resetBackoff)
{
    QString target = url ? *url : m_backendUrlField.trimmed();
    if (target.isEmpty())
        target = m_env.defaultBackendUrl;
    m_engineer->connect(target, resetBackoff);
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
    if ((index == AgentTerminalTab || index == AgentChatTab) && m_agent->codeField().isEmpty() && m_open)
        Q_EMIT agentCodeFocusRequested();
}

void MainScreenController::setSettingsOpen(bool open)
{
    stateUpdate([&] { m_settingsOpen = open; });
}

void MainScreenController::setTrzszEnabled(bool on)
{
    stateUpdate([&] { m_trzszEnabled = on; });
}
