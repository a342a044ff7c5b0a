#include "services/sessions.h"

#include "models/device_identity.h"
#include "models/user_identity.h"
#include "platform/hardware_id.h"
#include "services/audit/audit_logger.h"
#include "services/audit/private_files.h"
#include "services/engineer/session_settings_store.h"
#include "services/system_info.h"

#include <QTimer>

Sessions::Sessions(StartupValues startup, ControllerEnvironment environment, QObject* parent)
    : QObject(parent), m_startup(std::move(startup)), m_env(std::move(environment))
{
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
}

Sessions::~Sessions() { dispose(); }

void Sessions::start()
{
    if (m_open || m_disposed)
        return;
    m_open = true;
    m_auditLogger->pruneOldData();
    tightenPrivateFiles(m_env.paths);
    m_engineer->start();
    m_agent->start();
    // init runs after start has returned, as the first asynchronous step.
    QTimer::singleShot(0, this, [this] { init(); });
}

void Sessions::init()
{
    if (!m_open)
        return;
    m_engineer->loadSettings();
    m_sessionSettings->load();
    m_agent->loadSettings();
    if (!loadIdentities())
        return;
    Q_EMIT identitiesLoaded();
    m_ready = true;
    if (m_startup.connectUrl)
        connectHuman(*m_startup.connectUrl);
    else if (m_startup.autoReconnect)
        connectHuman();
}

bool Sessions::loadIdentities()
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

void Sessions::failStartup(const QString& reason)
{
    m_engineer->reportStartupFailure(reason);
    m_agent->reportStartupFailure(reason);
}

void Sessions::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_open = false;
    m_agent->dispose();
    m_engineer->dispose();
    m_auditLogger->endSession();
}

void Sessions::connectHuman(std::optional<QString> url, bool resetBackoff)
{
    const QString target = url.value_or(QString());
    m_engineer->connect(target.isEmpty() ? m_env.defaultBackendUrl : target, resetBackoff);
}

void Sessions::connectAgent(std::optional<QString> url)
{
    m_agent->connect(url ? url->trimmed() : m_env.defaultBackendUrl);
}
