#pragma once
// The engineer and agent sessions, headless, against the fake backend, with no
// window: every folder in a temporary directory, a plain /bin/sh as the shell, a
// fixed hardware ID, fake microphone and speaker, short reconnect waits and quiet
// link logs. `SessionHarness` builds the program's own `Sessions`, and
// `HarnessFlows` holds the steps (connect, join, pair) that the window's harness
// (controller_harness.h) shares. Links orvane_services and below only.

#include "models/access_code.h"
#include "models/startup_values.h"
#include "platform/hardware_id.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/agent/agent_session.h"
#include "services/agent/agent_tunnel_service.h"
#include "services/controller_environment.h"
#include "services/engineer/backend_connection.h"
#include "services/engineer/engineer_session.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/sessions.h"
#include "support/fake_audio.h"
#include "support/fake_backend.h"
#include "support/plain_shell_environment.h"
#include "support/stepped_clock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace ctltest {

// Generous: the machine running the tests may be loaded.
constexpr int kWaitMs = 20000;

template <typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

using Json = nlohmann::ordered_json;

std::vector<Json> readJsonLines(const QString& path);
std::vector<Json> entriesOfType(const QString& path, const std::string& type);
QByteArray readFile(const QString& path);

// The text frames of one connection whose "type" is `type`, parsed.
std::vector<nlohmann::json> framesOfType(const FakeBackendConnection& peer, const std::string& type);
// Everything the shell sent as OUTPUT on this connection, decoded and joined.
QByteArray shellOutput(const FakeBackendConnection& peer);

class FixedHardwareId final : public HardwareIdReader {
public:
    explicit FixedHardwareId(Result<QString> value) : m_value(std::move(value)) {}
    Result<QString> readHardwareId() override { return m_value; }

private:
    Result<QString> m_value;
};

inline Timing quickTiming()
{
    Timing timing;
    timing.reconnectSecond = std::chrono::milliseconds(20);
    timing.engineerCloseGrace = std::chrono::milliseconds(2000);
    return timing;
}

struct HarnessOptions {
    StartupValues startup;
    // Reconnect seconds of a few milliseconds; a close gives the backend 2 s to
    // answer.
    Timing timing = quickTiming();
    // The sessions' clock; the harness's stepped clock when unset.
    std::optional<Clock> clock;
    Result<QString> hardwareId = QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4A3732");
};

// The folders, the fake backend and devices, and the steps of a session, for
// whatever holds the two sessions (the Sessions above, or the window's controller).
class HarnessFlows {
public:
    HarnessFlows();
    virtual ~HarnessFlows();

    FakeBackend& backend() { return m_backend; }
    Paths paths() const { return m_paths; }
    QString root() const { return m_tmp.path(); }
    FakeRecorder* recorder() { return m_recorder; }
    // The sessions' clock: moves only with the system's time and advance().
    SteppedClock& clock() { return m_clock; }
    // The services inside the sessions, as the sessions made them.
    BackendConnectionService& engineerLink() { return *m_parts.engineerLink; }
    PtyBridgeService& shell() { return *m_parts.shell; }
    AccessCodeService& accessCodes() { return *m_parts.accessCodes; }
    // nullptr until the engineer session has started.
    InboundUploadController* uploads() { return m_parts.uploads; }
    AgentBackendConnectionService& agentLink() { return *m_parts.agentLink; }
    AgentTunnelService& tunnel() { return *m_parts.tunnel; }
    // A barrier: everything `peer` sent before has reached the sessions and been
    // handled (a ping's pong comes back only after the frames before it).
    bool settle(FakeBackendConnection& peer);

    // Every distinct engineer / agent status in the order shown, and how many
    // state updates there were.
    const QStringList& humanStatuses() const { return m_humanStatuses; }
    const QStringList& agentStatuses() const { return m_agentStatuses; }
    int changes() const { return m_changes; }
    // What reached the two terminal views.
    const QString& humanTerminalText() const { return m_humanTerminal; }
    const QString& agentTerminalText() const { return m_agentTerminal; }

    // Presses the engineer "连接" and waits until the backend has the REGISTER and
    // the session is `registered`. The connection is the backend's end.
    FakeBackendConnection* connectEngineer();
    // An engineer joins: INIT, then the shell is up and the session `active`.
    void joinEngineer(FakeBackendConnection* peer, int columns = 80, int rows = 24);
    // Waits for the next engineer connection (a reconnect) to be registered.
    FakeBackendConnection* waitForReconnect();

    // Types the agent code, presses "连接" and waits for the agent link.
    FakeBackendConnection* connectAgent(const QString& code = QStringLiteral("12345678"));
    // The backend opens the tunnel; waits until the session is `paired`.
    void openTunnel(FakeBackendConnection* agentPeer, const QString& agentId, const QString& agentUuid,
                    const QString& displayName = QStringLiteral("小助手"));
    FakeBackendConnection* pairAgent(const QString& agentUuid = QStringLiteral("agent-uuid-1"));

    // The agent's history file for the current user and `agentUuid`.
    QString agentHistoryPath(const QString& agentUuid);
    QString humanHistoryPath();

protected:
    // The environment the sessions are made with.
    ControllerEnvironment environment(const HarnessOptions& options);
    // Counts one state update and records the statuses it shows.
    void recordUpdate(const EngineerSession& engineer, const AgentSession& agent);
    // The two terminal views' text goes into humanTerminalText / agentTerminalText.
    void takeTerminals(EngineerSession& engineer, AgentSession& agent);

    virtual EngineerSession& engineerSession() = 0;
    virtual AgentSession& agentSession() = 0;
    virtual void pressEngineerConnect() = 0;
    virtual void pressAgentConnect() = 0;
    virtual QString deviceIdentity() const = 0;
    virtual QString userIdentity() const = 0;

private:
    struct Parts {
        BackendConnectionService* engineerLink = nullptr;
        PtyBridgeService* shell = nullptr;
        AccessCodeService* accessCodes = nullptr;
        InboundUploadController* uploads = nullptr;
        AgentBackendConnectionService* agentLink = nullptr;
        AgentTunnelService* tunnel = nullptr;
    };

    QTemporaryDir m_tmp;
    Parts m_parts;
    Paths m_paths;
    std::unique_ptr<PlainShellEnvironment> m_shellEnv;
    FakeBackend m_backend;
    DeviceLog m_deviceLog;
    SteppedClock m_clock;
    FakeRecorder* m_recorder = nullptr;
    QStringList m_humanStatuses;
    QStringList m_agentStatuses;
    int m_changes = 0;
    QString m_humanTerminal;
    QString m_agentTerminal;
};

class SessionHarness final : public HarnessFlows {
public:
    ~SessionHarness() override;

    // Builds the sessions (not started).
    void create(HarnessOptions options = {});
    // Destroys the sessions, as closing the window does, and lets what they left
    // behind wind down.
    void destroy();
    // Starts the sessions; waits until the identities are loaded.
    void startAndWaitReady();
    Sessions& sessions() { return *m_sessions; }

private:
    EngineerSession& engineerSession() override { return m_sessions->engineer(); }
    AgentSession& agentSession() override { return m_sessions->agent(); }
    void pressEngineerConnect() override { m_sessions->connectHuman(); }
    void pressAgentConnect() override { m_sessions->connectAgent(); }
    QString deviceIdentity() const override { return m_sessions->deviceId(); }
    QString userIdentity() const override { return m_sessions->userUuid(); }

    std::unique_ptr<Sessions> m_sessions;
};

// A test fixture owning one harness of the two sessions.
class SessionTest : public ::testing::Test {
protected:
    SessionHarness h;
    Sessions& c() { return h.sessions(); }
};

}  // namespace ctltest
