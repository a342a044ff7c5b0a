#pragma once
// The engineer session and the agent session with what they share: the PC's
// identities, one audit log and one session settings file. Brings them up in the
// order the program needs (start, then the settings, the identities and the
// command line's connect as the next step of the loop) and ends them in order.
// Owner: the window's controller (or a test, with no window at all).
// Thread: the window's event loop; nothing changes after dispose().

#include "models/session.h"
#include "models/startup_values.h"
#include "models/system_info.h"
#include "services/agent/agent_session.h"
#include "services/controller_environment.h"
#include "services/engineer/engineer_session.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class AuditLogger;
class DeviceIdentityService;
class HardwareIdReader;
class SessionSettingsStore;
class UserIdentityService;

class Sessions : public QObject {
    Q_OBJECT
public:
    Sessions(StartupValues startup, ControllerEnvironment environment, QObject* parent = nullptr);
    ~Sessions() override;

    // Prunes old logs and brings the sessions up; the settings and identities
    // follow as the loop's next step.
    void start();
    // Both sessions end, then the audit log's session.
    void dispose();
    bool isOpen() const { return m_open; }
    // True once the identities are loaded and both sessions have begun.
    bool isReady() const { return m_ready; }
    // The identities could not be loaded: neither side can connect.
    bool startupFailed() const { return m_engineer->startupFailed(); }

    EngineerSession& engineer() { return *m_engineer; }
    const EngineerSession& engineer() const { return *m_engineer; }
    AgentSession& agent() { return *m_agent; }
    const AgentSession& agent() const { return *m_agent; }
    const AuditLogger& auditLog() const { return *m_auditLogger; }
    // The identities, once loaded.
    const QString& deviceId() const { return m_identity.deviceId; }
    const QString& userUuid() const { return m_identity.userUuid; }
    const std::optional<SystemInfo>& systemInfo() const { return m_identity.systemInfo; }
    const QString& defaultBackendUrl() const { return m_env.defaultBackendUrl; }

    // The engineer link goes to `url`, or to the default backend when none or
    // an empty one is given.
    void connectHuman(std::optional<QString> url = std::nullopt, bool resetBackoff = true);
    // The agent link goes to `url` (trimmed), or to the default backend.
    void connectAgent(std::optional<QString> url = std::nullopt);

Q_SIGNALS:
    // The identities are loaded and both sessions have begun; the command
    // line's connect comes right after.
    void identitiesLoaded();

private:
    void init();
    bool loadIdentities();
    void failStartup(const QString& reason);

    StartupValues m_startup;
    ControllerEnvironment m_env;  // before the sessions, which keep a reference
    bool m_open = false;
    bool m_ready = false;
    bool m_disposed = false;
    std::unique_ptr<HardwareIdReader> m_hardwareId;
    std::unique_ptr<UserIdentityService> m_userIdentity;
    std::unique_ptr<DeviceIdentityService> m_deviceIdentity;
    std::unique_ptr<AuditLogger> m_auditLogger;
    std::unique_ptr<SessionSettingsStore> m_sessionSettings;  // both sessions' settings, one file
    std::unique_ptr<EngineerSession> m_engineer;
    std::unique_ptr<AgentSession> m_agent;
    SessionIdentity m_identity;
};
