#include "support/session_harness.h"

#include "models/device_identity.h"
#include "models/user_identity.h"
#include "services/agent/agent_chat_store.h"
#include "services/audit/audit_logger.h"
#include "services/engineer/human_chat_store.h"
#include "services/engineer/session_settings_store.h"
#include "services/system_info.h"

#include <QDir>
#include <QTimer>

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

HarnessFlows::HarnessFlows()
{
    m_paths = Paths::under(m_tmp.path());
    const QString home = m_tmp.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    m_shellEnv = std::make_unique<PlainShellEnvironment>(home);
    EXPECT_TRUE(m_backend.start());
}

HarnessFlows::~HarnessFlows() = default;

ControllerEnvironment HarnessFlows::environment(const HarnessOptions& options)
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
    m_parts = {};
    env.engineerPartsMade = [this](const EngineerParts& parts) {
        m_parts.engineerLink = &parts.link;
        m_parts.shell = &parts.shell;
        m_parts.accessCodes = &parts.accessCodes;
    };
    env.uploadsMade = [this](InboundUploadController& uploads) { m_parts.uploads = &uploads; };
    env.agentPartsMade = [this](const AgentParts& parts) {
        m_parts.agentLink = &parts.link;
        m_parts.tunnel = &parts.tunnel;
    };
    return env;
}

void HarnessFlows::recordUpdate(const EngineerSession& engineer, const AgentSession& agent)
{
    ++m_changes;
    if (m_humanStatuses.isEmpty() || m_humanStatuses.last() != engineer.status())
        m_humanStatuses << engineer.status();
    if (m_agentStatuses.isEmpty() || m_agentStatuses.last() != agent.status())
        m_agentStatuses << agent.status();
}

void HarnessFlows::takeTerminals(EngineerSession& engineer, AgentSession& agent)
{
    engineer.setTerminal([this](const QString& text) { m_humanTerminal += text; });
    agent.setTerminal([this](const QString& text) { m_agentTerminal += text; });
}

bool HarnessFlows::settle(FakeBackendConnection& peer)
{
    if (!peer.roundTrip())
        return false;
    // The link hands its events on queued; deliver what the frames left.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    return true;
}

FakeBackendConnection* HarnessFlows::connectEngineer()
{
    pressEngineerConnect();
    return waitForReconnect();
}

void HarnessFlows::joinEngineer(FakeBackendConnection* peer, int columns, int rows)
{
    peer->sendJson({{"type", "INIT"}, {"columns", columns}, {"rows", rows}});
    EXPECT_TRUE(waitUntil([&] {
        return engineerSession().state() == SessionState::active && engineerSession().shellRunning()
            && !framesOfType(*peer, "INIT_ACK").empty();
    }));
}

// Any registration, the first or a reconnect: the next engineer connection
// with its REGISTER, and the window showing `registered`.
FakeBackendConnection* HarnessFlows::waitForReconnect()
{
    FakeBackendConnection* peer = m_backend.waitForConnection();
    EXPECT_NE(peer, nullptr);
    if (!peer)
        return nullptr;
    EXPECT_TRUE(peer->waitForTextFrames(1));
    EXPECT_TRUE(waitUntil([&] { return engineerSession().state() == SessionState::registered; }));
    return peer;
}

FakeBackendConnection* HarnessFlows::connectAgent(const QString& code)
{
    agentSession().setCodeField(code);
    pressAgentConnect();
    FakeBackendConnection* peer = m_backend.waitForConnection();
    EXPECT_NE(peer, nullptr);
    if (peer) {
        EXPECT_EQ(peer->endpoint(), FakeBackendConnection::Endpoint::DesktopAgent);
    }
    return peer;
}

void HarnessFlows::openTunnel(FakeBackendConnection* agentPeer, const QString& agentId, const QString& agentUuid,
                              const QString& displayName)
{
    agentPeer->sendJson({{"type", "AGENT_TUNNEL_OPEN"},
                         {"agentId", agentId.toStdString()},
                         {"agentUuid", agentUuid.toStdString()},
                         {"agentDisplayName", displayName.toStdString()}});
    EXPECT_TRUE(waitUntil([&] {
        return agentSession().tunnelState() == TunnelState::paired && agentSession().agentInfo()
            && agentSession().agentInfo()->agentUuid == agentUuid;
    }));
}

FakeBackendConnection* HarnessFlows::pairAgent(const QString& agentUuid)
{
    FakeBackendConnection* peer = connectAgent();
    if (peer)
        openTunnel(peer, QStringLiteral("agent-7"), agentUuid);
    return peer;
}

QString HarnessFlows::agentHistoryPath(const QString& agentUuid)
{
    AgentChatStore store(m_paths.appSupportDir);
    const Result<std::optional<QString>> path = store.fileFor(userIdentity(), agentUuid);
    return path.ok() && path.value() ? *path.value() : QString();
}

QString HarnessFlows::humanHistoryPath() { return HumanChatStore(m_paths.appSupportDir).filePathFor(deviceIdentity()); }

SessionHarness::~SessionHarness() { destroy(); }

void SessionHarness::create(HarnessOptions options)
{
    m_sessions = std::make_unique<Sessions>(options.startup, environment(options));
    EngineerSession& engineer = m_sessions->engineer();
    AgentSession& agent = m_sessions->agent();
    QObject::connect(&engineer, &EngineerSession::changed,
                     [this, &engineer, &agent] { recordUpdate(engineer, agent); });
    QObject::connect(&agent, &AgentSession::changed, [this, &engineer, &agent] { recordUpdate(engineer, agent); });
    QObject::connect(m_sessions.get(), &Sessions::identitiesLoaded,
                     [this, &engineer, &agent] { recordUpdate(engineer, agent); });
    takeTerminals(engineer, agent);
}

void SessionHarness::destroy()
{
    m_sessions.reset();
    // Let the sockets and the shell the sessions left behind wind down.
    QTest::qWait(20);
}

void SessionHarness::startAndWaitReady()
{
    m_sessions->start();
    ASSERT_TRUE(waitUntil([&] { return m_sessions->isReady(); }));
}

}  // namespace ctltest
