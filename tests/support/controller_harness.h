#pragma once
// A real session controller, headless, against the fake backend: every folder in
// a temporary directory, a plain /bin/sh as the shell, a fixed hardware ID, fake
// microphone and speaker, short reconnect waits and quiet link logs. Tests drive
// it through its operations and the backend's scripted traffic, and read what it
// shows, sends and writes.

#include "platform/hardware_id.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/engineer/backend_connection.h"
#include "services/engineer/pty_bridge_service.h"
#include "support/fake_audio.h"
#include "support/fake_backend.h"
#include "support/plain_shell_environment.h"
#include "support/stepped_clock.h"
#include "ui/window/main_screen_controller.h"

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
    // The controller's clock; the harness's stepped clock when unset.
    std::optional<Clock> clock;
    Result<QString> hardwareId = QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4A3732");
};

class ControllerHarness {
public:
    ControllerHarness();
    ~ControllerHarness();

    // Builds the controller (not started).
    void create(HarnessOptions options = {});
    // Destroys the controller, as closing the window does, and lets what it
    // left behind wind down.
    void destroy();
    // Shows the window; waits until init has published the identities.
    void startAndWaitReady();
    MainScreenController& controller() { return *m_controller; }
    FakeBackend& backend() { return m_backend; }
    Paths paths() const { return m_paths; }
    QString root() const { return m_tmp.path(); }
    FakeRecorder* recorder() { return m_recorder; }
    // The controller's clock: moves only with the system's time and advance().
    SteppedClock& clock() { return m_clock; }
    // A barrier: everything `peer` sent before has reached the controller and
    // been handled (a ping's pong comes back only after the frames before it).
    bool settle(FakeBackendConnection& peer);

    // Every distinct humanStatus / agentStatus in the order shown, and how many
    // state updates there were.
    const QStringList& humanStatuses() const { return m_humanStatuses; }
    const QStringList& agentStatuses() const { return m_agentStatuses; }
    int changes() const { return m_changes; }
    // What reached the two terminal views.
    const QString& humanTerminalText() const { return m_humanTerminal; }
    const QString& agentTerminalText() const { return m_agentTerminal; }

    // Presses the engineer "连接" and waits until the backend has the REGISTER and
    // the window shows `registered`. The connection is the backend's end.
    FakeBackendConnection* connectEngineer();
    // An engineer joins: INIT, then the shell is up and the window `active`.
    void joinEngineer(FakeBackendConnection* peer, int columns = 80, int rows = 24);
    // Waits for the next engineer connection (a reconnect) to be registered.
    FakeBackendConnection* waitForReconnect();

    // Types the agent code, presses "连接" and waits for the agent link.
    FakeBackendConnection* connectAgent(const QString& code = QStringLiteral("12345678"));
    // The backend opens the tunnel; waits until the window shows `paired`.
    void openTunnel(FakeBackendConnection* agentPeer, const QString& agentId, const QString& agentUuid,
                    const QString& displayName = QStringLiteral("小助手"));
    FakeBackendConnection* pairAgent(const QString& agentUuid = QStringLiteral("agent-uuid-1"));

    // The agent's history file for the current user and `agentUuid`.
    QString agentHistoryPath(const QString& agentUuid);
    QString humanHistoryPath();

private:
    QTemporaryDir m_tmp;
    Paths m_paths;
    std::unique_ptr<PlainShellEnvironment> m_shellEnv;
    FakeBackend m_backend;
    DeviceLog m_deviceLog;
    SteppedClock m_clock;
    FakeRecorder* m_recorder = nullptr;
    std::unique_ptr<MainScreenController> m_controller;
    QStringList m_humanStatuses;
    QStringList m_agentStatuses;
    int m_changes = 0;
    QString m_humanTerminal;
    QString m_agentTerminal;
};

// A test fixture owning one harness.
class ControllerTest : public ::testing::Test {
protected:
    ControllerHarness h;
    MainScreenController& c() { return h.controller(); }
};

}  // namespace ctltest
