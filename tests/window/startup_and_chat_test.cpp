// Start-up with the command line's values and its failures, the engineer chat
// with its unread count and history, and a window that has closed.

#include "support/controller_harness.h"

#include "models/access_code.h"
#include "services/agent/agent_tunnel_service.h"
#include "services/audit/audit_logger.h"
#include "services/engineer/backend_connection.h"
#include "services/engineer/pty_bridge_service.h"

using namespace ctltest;

// Each case drives a real controller against the fake backend.
using MainScreenControllerTest = ControllerTest;

// --- Start-up ----------------------------------------------------------------

TEST_F(MainScreenControllerTest, StartupAccessCodeIsStoredAndShown)
{
    HarnessOptions options;
    options.startup.accessCode = QStringLiteral("20240607");
    h.create(options);
    EXPECT_EQ(c().engineer().accessCodeText(), QStringLiteral("--------"));
    h.startAndWaitReady();
    EXPECT_EQ(c().engineer().accessCodeText(), QStringLiteral("20240607"));
    EXPECT_EQ(readFile(h.accessCodes().filePath()).trimmed(), QByteArray("20240607"));
    EXPECT_EQ(c().engineer().status(), QStringLiteral("未连接"));
    EXPECT_TRUE(h.backend().requests().isEmpty());
}

TEST_F(MainScreenControllerTest, StoredAccessCodeIsReusedAcrossRuns)
{
    h.create();
    h.startAndWaitReady();
    const QString first = c().engineer().accessCodeText();
    const QString device = c().deviceId();
    const QString user = c().userUuid();
    c().dispose();

    h.create();
    h.startAndWaitReady();
    EXPECT_EQ(c().engineer().accessCodeText(), first);
    EXPECT_EQ(c().deviceId(), device);
    EXPECT_EQ(c().userUuid(), user);
}

// Without identities the window cannot connect: it says why and ignores "连接".
struct StartupFailureCase {
    const char* name;
    std::optional<QString> accessCode;
    Result<QString> hardwareId;
    QString status;
};

void PrintTo(const StartupFailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailureTest : public ControllerTest, public ::testing::WithParamInterface<StartupFailureCase> {};

TEST_P(StartupFailureTest, ShowsTheReasonAndIgnoresConnect)
{
    HarnessOptions options;
    options.startup.accessCode = GetParam().accessCode;
    options.startup.autoReconnect = true;
    options.hardwareId = GetParam().hardwareId;
    h.create(options);
    c().start();
    ASSERT_TRUE(waitUntil([&] { return c().engineer().status() == GetParam().status; }))
        << c().engineer().status().toStdString();
    EXPECT_FALSE(c().isReady());
    c().connectHuman();
    // A connect that went ahead would show "正在连接" before returning.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(h.backend().requests().isEmpty());
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
    EXPECT_EQ(c().engineer().status(), GetParam().status);
}

// Without identities nothing would hear or audit a paired agent: the agent side
// cannot pair either and says why, and "重新生成" leaves the failure on screen.
TEST_P(StartupFailureTest, TheAgentCannotPairAndANewCodeChangesNothing)
{
    HarnessOptions options;
    options.startup.accessCode = GetParam().accessCode;
    options.hardwareId = GetParam().hardwareId;
    h.create(options);
    c().start();
    ASSERT_TRUE(waitUntil([&] { return c().engineer().status() == GetParam().status; }))
        << c().engineer().status().toStdString();
    EXPECT_TRUE(c().startupFailed());
    EXPECT_EQ(c().agent().status(), GetParam().status);

    c().agent().setCodeField(QStringLiteral("12345678"));
    EXPECT_FALSE(c().agent().codeAcceptable());
    c().connectAgent();
    EXPECT_FALSE(c().agent().connecting());
    const QByteArray storedCode = readFile(h.accessCodes().filePath());
    c().engineer().regenerateCode();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(h.backend().requests().isEmpty());
    EXPECT_EQ(c().agent().tunnelState(), TunnelState::disconnected);
    EXPECT_EQ(c().agent().status(), GetParam().status);
    EXPECT_EQ(c().engineer().status(), GetParam().status);
    EXPECT_EQ(c().engineer().accessCodeText(), QStringLiteral("--------"));
    EXPECT_EQ(readFile(h.accessCodes().filePath()), storedCode);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailureTest,
    ::testing::Values(StartupFailureCase{"RejectedAccessCode", QStringLiteral("1234"),
                                         QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4A3732"),
                                         QStringLiteral("启动失败: 无效的访问码: 1234")},
                      StartupFailureCase{"UnreadableHardwareId", std::nullopt,
                                         Error{QStringLiteral("无法读取Windows BIOS UUID: permission denied")},
                                         QStringLiteral("启动失败: 无法读取Windows BIOS UUID: permission denied")}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartupConnectCase {
    const char* name;
    bool connectToBackend;  // --connect with the backend's URL
    bool reconnect;         // --reconnect
};

void PrintTo(const StartupConnectCase& c, std::ostream* os) { *os << c.name; }

class StartupConnectTest : public ControllerTest, public ::testing::WithParamInterface<StartupConnectCase> {};

TEST_P(StartupConnectTest, ConnectsOnceReady)
{
    HarnessOptions options;
    if (GetParam().connectToBackend)
        options.startup.connectUrl = h.backend().baseUrl();
    options.startup.autoReconnect = GetParam().reconnect;
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.backend().waitForConnection();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->waitForTextFrames(1));
    EXPECT_EQ(peer->textJson(0).value("type", ""), "REGISTER");
    EXPECT_TRUE(waitUntil([&] { return c().engineer().state() == SessionState::registered; }));
    EXPECT_EQ(c().engineer().reconnectDelaySec(), 3);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, StartupConnectTest,
                         ::testing::Values(StartupConnectCase{"ConnectUrl", true, false},
                                           StartupConnectCase{"Reconnect", false, true},
                                           StartupConnectCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Engineer chat -------------------------------------------------------------

TEST_F(MainScreenControllerTest, EngineerChatCountsUnreadOnlyAwayFromItsTab)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(c().selectedTab(), MainScreenController::HumanTerminalTab);

    auto chat = [&](const char* id) {
        const int before = c().engineer().messages().size();
        peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", id}, {"role", "engineer"}, {"content", id}});
        ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == before + 1; }));
    };
    chat("a");
    chat("b");
    EXPECT_EQ(c().humanUnread(), 2);
    c().switchTab(MainScreenController::HumanChatTab);
    EXPECT_EQ(c().humanUnread(), 0);
    chat("c");
    EXPECT_EQ(c().humanUnread(), 0);

    // Joining the session shows the chat tab and clears the count.
    c().switchTab(MainScreenController::AgentChatTab);
    chat("d");
    EXPECT_EQ(c().humanUnread(), 1);
    h.joinEngineer(peer);
    EXPECT_EQ(c().humanUnread(), 0);
    EXPECT_EQ(c().selectedTab(), MainScreenController::HumanChatTab);
}

TEST_F(MainScreenControllerTest, EngineerChatKeepsWellFormedLinesAndDropsTheRest)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    // Malformed ones first: each is dropped whole, before the good ones arrive.
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "bad-1"}, {"content", 42}});
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", 7}, {"content", "bad-2"}});
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "bad-3"}, {"role", false}, {"content", "x"}});
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "no-role"}, {"content", "没有角色"}});
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"role", nullptr}});
    ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == 2; }));
    ASSERT_TRUE(h.settle(*peer));
    ASSERT_EQ(c().engineer().messages().size(), 2);
    EXPECT_EQ(c().engineer().messages()[0].chatId, QStringLiteral("no-role"));
    EXPECT_EQ(c().engineer().messages()[0].role, QStringLiteral("engineer"));
    EXPECT_EQ(c().engineer().messages()[0].content, QStringLiteral("没有角色"));
    EXPECT_EQ(c().engineer().messages()[1].chatId, QString());
    EXPECT_EQ(c().engineer().messages()[1].role, QStringLiteral("engineer"));

    c().engineer().sendChatMsg(QStringLiteral("我的电脑很慢"));
    ASSERT_EQ(c().engineer().messages().size(), 3);
    EXPECT_EQ(c().engineer().messages()[2].role, QStringLiteral("user"));
    EXPECT_EQ(c().humanUnread(), 2);  // the user's own line is not unread

    // The history is written when the event loop turns.
    ASSERT_TRUE(waitUntil([&] { return readJsonLines(h.humanHistoryPath()).size() == 3; }));
    const std::vector<Json> lines = readJsonLines(h.humanHistoryPath());
    EXPECT_EQ(lines[0].value("chatId", ""), "no-role");
    EXPECT_EQ(lines[0].value("role", ""), "engineer");
    EXPECT_EQ(lines[0].value("content", ""), "没有角色");
    EXPECT_EQ(lines[2].value("role", ""), "user");
    EXPECT_EQ(lines[2].value("content", ""), "我的电脑很慢");
    EXPECT_EQ(QString::fromStdString(lines[2].value("chatId", "")), c().engineer().messages()[2].chatId);
}

TEST_F(MainScreenControllerTest, ChatSendNeedsARegisteredOrActiveSession)
{
    h.create();
    h.startAndWaitReady();
    c().engineer().sendChatMsg(QStringLiteral("有人吗"));
    EXPECT_TRUE(c().engineer().messages().isEmpty());
    EXPECT_FALSE(QFile::exists(h.humanHistoryPath()));

    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    c().engineer().sendChatMsg(QString());
    EXPECT_TRUE(c().engineer().messages().isEmpty());
    c().engineer().sendChatMsg(QStringLiteral("有人吗"));
    EXPECT_EQ(c().engineer().messages().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return framesOfType(*peer, "HUMAN_CHAT_MSG").size() == 1; }));
}

// --- Closing the window ----------------------------------------------------------

// Events already on their way when the window closes change nothing: no shell,
// no answer to the backend, no reconnect, no state update.
TEST_F(MainScreenControllerTest, EventsAfterCloseChangeNothing)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    const int frames = peer->textFrames().size();
    const QString status = c().engineer().status();

    Q_EMIT h.engineerLink().onInit(InitMessage{80, 24});
    Q_EMIT h.engineerLink().onHumanChatMsg(
        HumanChatMessage{QStringLiteral("late"), QStringLiteral("engineer"), QStringLiteral("too late")});
    Q_EMIT h.engineerLink().onDisconnected(LinkEnd{LinkEnd::Cause::Closed, 1006, QString()});
    Q_EMIT h.shell().onExit(5, h.shell().launchedShells());
    Q_EMIT h.tunnel().onAgentInfo(AgentInfo{"12345678", "agent-7", "agent-uuid-1", "小助手"});
    Q_EMIT h.tunnel().onTunnelStateChange(TunnelState::paired);
    Q_EMIT h.tunnel().onChatMessage(ChatMessage{"late", "assistant", "too late"});
    c().dispose();
    const int changesAtClose = h.changes();

    // Deliver every event emitted above; the socket outlives the window, so a
    // round trip shows whatever an event still sent.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(h.settle(*peer));
    EXPECT_EQ(h.changes(), changesAtClose);
    EXPECT_FALSE(c().engineer().shellRunning());
    EXPECT_EQ(peer->textFrames().size(), frames);
    EXPECT_TRUE(c().engineer().messages().isEmpty());
    EXPECT_TRUE(c().agent().messages().isEmpty());
    EXPECT_EQ(c().agent().tunnelState(), TunnelState::disconnected);
    EXPECT_EQ(c().engineer().status(), status);
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_FALSE(c().auditLog().hasOpenSession());
    EXPECT_FALSE(QFile::exists(h.humanHistoryPath()));

    // Operations after closing do nothing either.
    c().connectHuman();
    c().switchTab(MainScreenController::HumanChatTab);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(h.changes(), changesAtClose);
    EXPECT_EQ(h.backend().connections().size(), 1);
}
