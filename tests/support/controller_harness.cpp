#include "support/controller_harness.h"

#include "services/agent/agent_chat_store.h"
#include "services/engineer/human_chat_store.h"

#include <QDir>

namespace ctltest {

std::vector<Json> readJsonLines(const QString& path)
{
    std::vector<Json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            lines.push_back(Json::parse(line.toStdString(), nullptr, false));
    }
    return lines;
}

std::vector<Json> entriesOfType(const QString& path, const std::string& type)
{
    std::vector<Json> found;
    for (Json& entry : readJsonLines(path)) {
        if (entry.is_object() && entry.value("type", std::string()) == type)
            found.push_back(std::move(entry));
    }
    return found;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<nlohmann::json> framesOfType(const FakeBackendConnection& peer, const std::string& type)
{
    std::vector<nlohmann::json> found;
    for (int i = 0; i < peer.textFrames().size(); ++i) {
        nlohmann::json frame = peer.textJson(i);
        if (frame.is_object() && frame.value("type", std::string()) == type)
            found.push_back(std::move(frame));
    }
    return found;
}

QByteArray shellOutput(const FakeBackendConnection& peer)
{
    QByteArray joined;
    for (const nlohmann::json& frame : framesOfType(peer, "OUTPUT"))
        joined += QByteArray::fromBase64(QByteArray::fromStdString(frame.value("data", std::string())));
    return joined;
}

ControllerHarness::ControllerHarness()
{
    m_paths = Paths::under(m_tmp.path());
    const QString home = m_tmp.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    m_shellEnv = std::make_unique<PlainShellEnvironment>(home);
    EXPECT_TRUE(m_backend.start());
}

ControllerHarness::~ControllerHarness() { destroy(); }

void ControllerHarness::destroy()
{
    m_controller.reset();
    // Let the sockets and the shell the controller left behind wind down.
    QTest::qWait(20);
}

void ControllerHarness::create(HarnessOptions options)
{
    ControllerEnvironment env;
    env.paths = m_paths;
    env.timing = options.timing;
    env.clock = options.clock.value_or(m_clock.clock());
    env.hardwareIdReader = [id = options.hardwareId] { return std::make_unique<FixedHardwareId>(id); };
    env.audioRecorder = [this]() -> std::unique_ptr<AudioRecorder> {
        auto recorder = std::make_unique<FakeRecorder>(m_deviceLog);
        m_recorder = recorder.get();
        return recorder;
    };
    env.audioPlayer = [this]() -> std::unique_ptr<AudioPlayer> { return std::make_unique<FakePlayer>(m_deviceLog); };
    // The backend URL field starts with it too: never reach for the built-in host.
    env.defaultBackendUrl = m_backend.baseUrl();
    env.linkLogSink = [](const QString&) {};
    env.elevationCheck = [](std::function<void(bool)> answer) { answer(true); };
    m_controller = std::make_unique<MainScreenController>(options.startup, std::move(env));
    QObject::connect(m_controller.get(), &MainScreenController::changed, [this] {
        ++m_changes;
        const MainScreenController& c = *m_controller;
        if (m_humanStatuses.isEmpty() || m_humanStatuses.last() != c.engineer().status())
            m_humanStatuses << c.engineer().status();
        if (m_agentStatuses.isEmpty() || m_agentStatuses.last() != c.agent().status())
            m_agentStatuses << c.agent().status();
    });
    m_controller->engineer().setTerminal([this](const QString& text) { m_humanTerminal += text; });
    m_controller->agent().setTerminal([this](const QString& text) { m_agentTerminal += text; });
}

void ControllerHarness::startAndWaitReady()
{
    m_controller->start();
    ASSERT_TRUE(waitUntil([&] { return m_controller->isReady(); }));
}

bool ControllerHarness::settle(FakeBackendConnection& peer)
{
    if (!peer.roundTrip())
        return false;
    // The link hands its events on queued; deliver what the frames left.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    return true;
}

FakeBackendConnection* ControllerHarness::connectEngineer()
{
    m_controller->connectHuman();
    return waitForReconnect();
}

void ControllerHarness::joinEngineer(FakeBackendConnection* peer, int columns, int rows)
{
    peer->sendJson({{"type", "INIT"}, {"columns", columns}, {"rows", rows}});
    EXPECT_TRUE(waitUntil([&] {
        return m_controller->engineer().state() == SessionState::active && m_controller->engineer().shellRunning()
            && !framesOfType(*peer, "INIT_ACK").empty();
    }));
}

// Any registration, the first or a reconnect: the next engineer connection
// with its REGISTER, and the window showing `registered`.
FakeBackendConnection* ControllerHarness::waitForReconnect()
{
    FakeBackendConnection* peer = m_backend.waitForConnection();
    EXPECT_NE(peer, nullptr);
    if (!peer)
        return nullptr;
    EXPECT_TRUE(peer->waitForTextFrames(1));
    EXPECT_TRUE(waitUntil([&] { return m_controller->engineer().state() == SessionState::registered; }));
    return peer;
}

FakeBackendConnection* ControllerHarness::connectAgent(const QString& code)
{
    m_controller->agent().setCodeField(code);
    m_controller->connectAgent();
    FakeBackendConnection* peer = m_backend.waitForConnection();
    EXPECT_NE(peer, nullptr);
    if (peer) {
        EXPECT_EQ(peer->endpoint(), FakeBackendConnection::Endpoint::DesktopAgent);
    }
    return peer;
}

void ControllerHarness::openTunnel(FakeBackendConnection* agentPeer, const QString& agentId, const QString& agentUuid,
                                   const QString& displayName)
{
    agentPeer->sendJson({{"type", "AGENT_TUNNEL_OPEN"},
                         {"agentId", agentId.toStdString()},
                         {"agentUuid", agentUuid.toStdString()},
                         {"agentDisplayName", displayName.toStdString()}});
    EXPECT_TRUE(waitUntil([&] {
        return m_controller->agent().tunnelState() == TunnelState::paired && m_controller->agent().agentInfo()
            && m_controller->agent().agentInfo()->agentUuid == agentUuid;
    }));
}

FakeBackendConnection* ControllerHarness::pairAgent(const QString& agentUuid)
{
    FakeBackendConnection* peer = connectAgent();
    if (peer)
        openTunnel(peer, QStringLiteral("agent-7"), agentUuid);
    return peer;
}

QString ControllerHarness::agentHistoryPath(const QString& agentUuid)
{
    AgentChatStore store(m_paths.appSupportDir);
    const Result<std::optional<QString>> path = store.fileFor(m_controller->userUuid(), agentUuid);
    return path.ok() && path.value() ? *path.value() : QString();
}

QString ControllerHarness::humanHistoryPath()
{
    return HumanChatStore(m_paths.appSupportDir).filePathFor(m_controller->deviceId());
}

}  // namespace ctltest
