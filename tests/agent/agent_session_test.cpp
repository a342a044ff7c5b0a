// The agent side: pairing and its audit session, the tunnel's and the link's
// ends, the conversation with streamed replies written once, and the stored
// conversation restored on pairing.

#include "support/session_harness.h"

#include "services/agent/agent_chat_store.h"
#include "services/audit/audit_logger.h"
#include "support/platform_skips.h"

#include <QUrlQuery>

using namespace ctltest;

// Each case drives the two sessions against the fake backend, with no window.
using AgentSessionTest = SessionTest;

namespace {

void sendDelta(FakeBackendConnection* peer, const char* chatId, const char* delta, const char* stopReason = nullptr)
{
    Json message{{"type", "AGENT_CHAT_DELTA"}, {"chatId", chatId}, {"delta", delta}};
    if (stopReason)
        message["stopReason"] = stopReason;
    peer->sendJson(message);
}

int countChatEntries(const QString& logPath, const std::string& chatId)
{
    int count = 0;
    for (const Json& entry : entriesOfType(logPath, "CHAT_MESSAGE"))
        count += entry.value("chatId", "") == chatId ? 1 : 0;
    return count;
}

int countHistoryLines(const QString& historyPath, const std::string& chatId)
{
    int count = 0;
    for (const Json& line : readJsonLines(historyPath))
        count += line.value("chatId", "") == chatId ? 1 : 0;
    return count;
}

}  // namespace

TEST_F(AgentSessionTest, PairingWithoutAnEngineerSessionOpensAnAgentAuditSession)
{
    h.create();
    h.startAndWaitReady();
    c().agent().setCodeField(QStringLiteral("87654321"));
    c().connectAgent();
    EXPECT_TRUE(c().agent().connecting());
    EXPECT_EQ(c().agent().status(), QStringLiteral("正在连接 Agent…"));
    FakeBackendConnection* peer = h.backend().waitForConnection();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(peer->endpoint(), FakeBackendConnection::Endpoint::DesktopAgent);
    const QUrlQuery query = peer->request().query;
    EXPECT_EQ(query.queryItemValue(QStringLiteral("agentCode")), QStringLiteral("87654321"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("userUuid")), c().userUuid());
    const QByteArray sysInfo =
        QByteArray::fromBase64(query.queryItemValue(QStringLiteral("sysInfo"), QUrl::FullyDecoded).toLatin1());
    EXPECT_EQ(nlohmann::ordered_json::parse(sysInfo.toStdString(), nullptr, false), c().systemInfo()->toJson());
    // The link is open but the tunnel is not: still connecting.
    ASSERT_TRUE(h.settle(*peer));
    EXPECT_TRUE(c().agent().connecting());

    QSignalSpy pairings(&c().agent(), &AgentSession::paired);
    h.openTunnel(peer, QStringLiteral("agent-7"), QStringLiteral("agent-uuid-1"), QStringLiteral("小助手"));
    EXPECT_EQ(c().agent().status(), QStringLiteral("Pelko已连接 — 小助手"));
    EXPECT_FALSE(c().agent().connecting());
    EXPECT_EQ(pairings.count(), 1);  // the window turns to the agent's chat on it
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();
    const std::vector<Json> entries = readJsonLines(logPath);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].value("type", ""), "SESSION_START");
    EXPECT_TRUE(QString::fromStdString(entries[0].value("sessionId", "")).startsWith(QStringLiteral("agent_")));
    const auto paired = entriesOfType(logPath, "AGENT_PAIRED");
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(paired[0].value("agentId", ""), "agent-7");
}

TEST_F(AgentSessionTest, PairingDuringAnEngineerSessionWritesIntoIt)
{
    ORVANE_SKIP_UNDER_WINE("the engineer session's shell runs in a pseudo console, and Wine gives its child no "
                           "console, so the session's audit never starts");
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* engineer = h.connectEngineer();
    ASSERT_NE(engineer, nullptr);
    h.joinEngineer(engineer);
    const QString engineerLog = c().engineer().logPath();
    ASSERT_FALSE(engineerLog.isEmpty());

    FakeBackendConnection* agent = h.pairAgent();
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(waitUntil([&] { return entriesOfType(engineerLog, "AGENT_PAIRED").size() == 1; }));
    ASSERT_TRUE(h.settle(*agent));
    EXPECT_FALSE(c().agent().logPath().has_value());
    EXPECT_EQ(c().auditLog().logFilePath(), engineerLog);
}

TEST_F(AgentSessionTest, StreamedReplyAwayFromTheChatTabIsOneMessageWrittenOnce)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();
    QSignalSpy received(&c().agent(), &AgentSession::messageReceived);

    sendDelta(peer, "r-1", "正在");
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 1; }));
    EXPECT_TRUE(c().agent().messages()[0].isStreaming);
    sendDelta(peer, "r-1", "检查");
    sendDelta(peer, "r-1", "磁盘。", "end_turn");
    ASSERT_TRUE(waitUntil([&] { return !c().agent().messages()[0].isStreaming; }));

    ASSERT_EQ(c().agent().messages().size(), 1);
    const ChatMessage& reply = c().agent().messages()[0];
    EXPECT_EQ(reply.role, QStringLiteral("assistant"));
    EXPECT_EQ(reply.content, QStringLiteral("正在检查磁盘。"));
    EXPECT_EQ(received.count(), 1);  // one unread message for the window, however many parts
    // Audit and history lines go out at the end of the turn.
    (void)waitUntil([&] { return countChatEntries(logPath, "r-1") >= 1; });
    EXPECT_EQ(countChatEntries(logPath, "r-1"), 1);
    const auto chats = entriesOfType(logPath, "CHAT_MESSAGE");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].value("service", ""), "agent");
    EXPECT_EQ(chats[0].value("content", ""), "正在检查磁盘。");
    const QString history = h.agentHistoryPath(QStringLiteral("agent-uuid-1"));
    // Audit and history lines go out at the end of the turn.
    (void)waitUntil([&] { return countHistoryLines(history, "r-1") >= 1; });
    EXPECT_EQ(countHistoryLines(history, "r-1"), 1);
}

TEST_F(AgentSessionTest, WholeMessageArrivingTwiceIsShownTwiceAndWrittenOnce)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();

    QSignalSpy received(&c().agent(), &AgentSession::messageReceived);
    for (int i = 0; i < 2; ++i)
        peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "m-1"}, {"content", "完成了"}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 2; }));
    EXPECT_EQ(received.count(), 2);
    EXPECT_EQ(c().agent().messages()[1].role, QStringLiteral("assistant"));
    // Audit and history lines go out at the end of the turn.
    (void)waitUntil([&] { return countChatEntries(logPath, "m-1") >= 1; });
    EXPECT_EQ(countChatEntries(logPath, "m-1"), 1);
    // Audit and history lines go out at the end of the turn.
    (void)waitUntil([&] { return countHistoryLines(h.agentHistoryPath(QStringLiteral("agent-uuid-1")), "m-1") >= 1; });
    EXPECT_EQ(countHistoryLines(h.agentHistoryPath(QStringLiteral("agent-uuid-1")), "m-1"), 1);

    // The user's own message goes out, is kept and written, and is not unread.
    c().agent().sendChatMsg(QStringLiteral("谢谢"));
    ASSERT_EQ(c().agent().messages().size(), 3);
    const ChatMessage mine = c().agent().messages()[2];
    EXPECT_EQ(mine.role, QStringLiteral("user"));
    EXPECT_TRUE(mine.chatId.startsWith(QStringLiteral("user_")));
    ASSERT_TRUE(waitUntil([&] { return framesOfType(*peer, "USER_CHAT_MSG").size() == 1; }));
    const nlohmann::json sent = framesOfType(*peer, "USER_CHAT_MSG")[0];
    EXPECT_EQ(QString::fromStdString(sent.value("chatId", "")), mine.chatId);
    EXPECT_EQ(sent.value("content", ""), "谢谢");
    // Audit and history lines go out at the end of the turn.
    (void)waitUntil([&] { return countChatEntries(logPath, mine.chatId.toStdString()) >= 1; });
    EXPECT_EQ(countChatEntries(logPath, mine.chatId.toStdString()), 1);
}

TEST_F(AgentSessionTest, ChatToAnUnpairedAgentIsNeitherShownNorSent)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectAgent();
    ASSERT_NE(peer, nullptr);
    c().agent().sendChatMsg(QStringLiteral("你好"));
    ASSERT_TRUE(h.settle(*peer));  // a message sent before the pong would be here
    EXPECT_TRUE(c().agent().messages().isEmpty());
    EXPECT_TRUE(peer->textFrames().isEmpty());
}

// How the tunnel's close reasons read in the status line.
struct CloseReasonCase {
    const char* name;
    std::optional<const char*> reason;
    QString status;
};

void PrintTo(const CloseReasonCase& c, std::ostream* os) { *os << c.name; }

class CloseReasonTest : public SessionTest, public ::testing::WithParamInterface<CloseReasonCase> {};

TEST_P(CloseReasonTest, ShowsItsText)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();

    Json close{{"type", "AGENT_TUNNEL_CLOSE"}};
    if (GetParam().reason)
        close["reason"] = *GetParam().reason;
    peer->sendJson(close);
    ASSERT_TRUE(waitUntil([&] { return c().agent().tunnelState() == TunnelState::disconnected; }));
    EXPECT_EQ(c().agent().status(), GetParam().status);
    EXPECT_FALSE(c().agent().agentInfo().has_value());
    EXPECT_FALSE(c().agent().logPath().has_value());
    EXPECT_EQ(entriesOfType(logPath, "AGENT_DISCONNECTED").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CloseReasonTest,
    ::testing::Values(
        CloseReasonCase{"NotFound", "agent_not_found", QStringLiteral("Pelko不在线（访问码不存在，请确认）")},
        CloseReasonCase{"AlreadyPaired", "agent_already_paired", QStringLiteral("该 Agent 已被其他桌面连接")},
        CloseReasonCase{"InvalidCode", "invalid_agent_code", QStringLiteral("无效的 Agent 访问码")},
        CloseReasonCase{"Other", "agent_left", QStringLiteral("Agent 已断开，可重新连接")},
        CloseReasonCase{"None", std::nullopt, QStringLiteral("Agent 已断开，可重新连接")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentSessionTest, AgentLinkEndingShowsItsReasonWithoutAnAuditEntry)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();

    peer->close(4002);
    ASSERT_TRUE(waitUntil([&] { return c().agent().tunnelState() == TunnelState::disconnected; }));
    EXPECT_EQ(c().agent().status(), QStringLiteral("连接断开: 连接断开 [4002]"));
    EXPECT_FALSE(c().agent().connecting());
    EXPECT_FALSE(c().agent().agentInfo().has_value());
    EXPECT_TRUE(entriesOfType(logPath, "AGENT_DISCONNECTED").empty());
}

TEST_F(AgentSessionTest, UserDisconnectOfTheAgentClearsTheCodeAndShowsNotConnected)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();

    c().agent().disconnect();
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), 1000);
    EXPECT_EQ(peer->clientCloseReason(), QStringLiteral("用户断开"));
    ASSERT_TRUE(waitUntil([&] { return c().agent().codeField().isEmpty(); }));
    // The link's own end was queued before the completion that cleared the code;
    // deliver anything the closed link left behind all the same.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(c().agent().status(), QStringLiteral("Pelko未连接"));
    EXPECT_EQ(c().agent().tunnelState(), TunnelState::disconnected);
    EXPECT_FALSE(c().agent().agentInfo().has_value());
    EXPECT_FALSE(c().agent().logPath().has_value());
    EXPECT_TRUE(entriesOfType(logPath, "AGENT_DISCONNECTED").empty());
}

// Codes that are not eight digits start nothing.
class InvalidAgentCodeTest : public SessionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InvalidAgentCodeTest, ConnectDoesNothing)
{
    h.create();
    h.startAndWaitReady();
    c().agent().setCodeField(QString::fromUtf8(GetParam()));
    EXPECT_FALSE(c().agent().codeAcceptable());
    c().connectAgent();
    // A connect shows that it is connecting before it returns.
    EXPECT_FALSE(c().agent().connecting());
    EXPECT_EQ(c().agent().status(), QStringLiteral("Pelko未连接"));
    EXPECT_TRUE(h.backend().requests().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Codes, InvalidAgentCodeTest, ::testing::Values("1234567", "1234567a", "", "１２３４５６７８"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

struct AgentConnectFailureCase {
    const char* name;
    int refusal;  // HTTP status the backend answers with; 0: the URL below is used
    QString url;  // "" keeps the backend's URL
    QString status;
};

void PrintTo(const AgentConnectFailureCase& c, std::ostream* os) { *os << c.name; }

class AgentConnectFailureTest : public SessionTest, public ::testing::WithParamInterface<AgentConnectFailureCase> {};

TEST_P(AgentConnectFailureTest, ShowsTheMessageAndStopsConnecting)
{
    h.create();
    h.startAndWaitReady();
    h.backend().setRefusalStatus(GetParam().refusal);
    c().agent().setCodeField(QStringLiteral("12345678"));
    c().connectAgent(GetParam().refusal == 0 ? std::optional<QString>(GetParam().url) : std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !c().agent().connecting(); }));
    EXPECT_EQ(c().agent().status(), GetParam().status);
    EXPECT_EQ(c().agent().tunnelState(), TunnelState::disconnected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AgentConnectFailureTest,
    ::testing::Values(AgentConnectFailureCase{"Refused404", 404, QString(), QStringLiteral("无效访问码")},
                      AgentConnectFailureCase{"Refused409", 409, QString(), QStringLiteral("该访问码已被其他设备占用")},
                      AgentConnectFailureCase{"Unreachable", 0, QStringLiteral("http://127.0.0.1:1/base"),
                                              QStringLiteral("无法连接到服务器，请检查网络或服务器地址")},
                      AgentConnectFailureCase{"EmptyUrl", 0, QStringLiteral("  "),
                                              QStringLiteral("无法连接到服务器，请检查网络或服务器地址")}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Stored conversations ------------------------------------------------------

TEST_F(AgentSessionTest, PairingRestoresTheStoredConversationAndDoesNotWriteItAgain)
{
    h.create();
    h.startAndWaitReady();
    AgentChatStore seed(h.paths().appSupportDir);
    ASSERT_TRUE(seed.append(c().userUuid(), QStringLiteral("agent-uuid-1"),
                            ChatMessage{QStringLiteral("user_1"), QStringLiteral("user"), QStringLiteral("上次的问题")})
                    .ok());
    ASSERT_TRUE(
        seed.append(c().userUuid(), QStringLiteral("agent-uuid-1"),
                    ChatMessage{QStringLiteral("m-0"), QStringLiteral("assistant"), QStringLiteral("上次的回答")})
            .ok());

    FakeBackendConnection* peer = h.pairAgent(QStringLiteral("agent-uuid-1"));
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 2; }));
    EXPECT_EQ(c().agent().messages()[0].content, QStringLiteral("上次的问题"));
    EXPECT_EQ(c().agent().messages()[1].content, QStringLiteral("上次的回答"));
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));

    // A restored message that the agent sends again is shown but not written.
    peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "m-0"}, {"content", "上次的回答"}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 3; }));
    const QString history = h.agentHistoryPath(QStringLiteral("agent-uuid-1"));
    // Audit and history lines go out at the end of the turn.
    (void)waitUntil([&] { return countHistoryLines(history, "m-0") >= 1; });
    EXPECT_EQ(countHistoryLines(history, "m-0"), 1);
    EXPECT_EQ(countChatEntries(*c().agent().logPath(), "m-0"), 0);
}

TEST_F(AgentSessionTest, PairingAgainWithTheSameAgentDoesNotReload)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent(QStringLiteral("agent-uuid-1"));
    ASSERT_NE(peer, nullptr);
    peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "m-1"}, {"content", "第一条"}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 1; }));
    // Written by someone else meanwhile: a reload would bring it in.
    AgentChatStore other(h.paths().appSupportDir);
    ASSERT_TRUE(other
                    .append(c().userUuid(), QStringLiteral("agent-uuid-1"),
                            ChatMessage{QStringLiteral("x-1"), QStringLiteral("assistant"), QStringLiteral("外来的")})
                    .ok());

    peer->sendJson({{"type", "AGENT_TUNNEL_CLOSE"}, {"reason", "agent_left"}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().tunnelState() == TunnelState::disconnected; }));
    h.openTunnel(peer, QStringLiteral("agent-7"), QStringLiteral("agent-uuid-1"));
    ASSERT_TRUE(h.settle(*peer));
    ASSERT_EQ(c().agent().messages().size(), 1);
    EXPECT_EQ(c().agent().messages()[0].chatId, QStringLiteral("m-1"));

    // Another agent with no history leaves the conversation on screen; its
    // messages are stored under its own UUID.
    peer->sendJson({{"type", "AGENT_TUNNEL_CLOSE"}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().tunnelState() == TunnelState::disconnected; }));
    h.openTunnel(peer, QStringLiteral("agent-8"), QStringLiteral("agent-uuid-2"));
    ASSERT_TRUE(h.settle(*peer));
    ASSERT_EQ(c().agent().messages().size(), 1);
    peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "m-1"}, {"content", "新的代理"}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 2; }));
    // Audit and history lines go out at the end of the turn.
    (void)waitUntil([&] { return countHistoryLines(h.agentHistoryPath(QStringLiteral("agent-uuid-2")), "m-1") >= 1; });
    EXPECT_EQ(countHistoryLines(h.agentHistoryPath(QStringLiteral("agent-uuid-2")), "m-1"), 1);
}

TEST_F(AgentSessionTest, ToolTranscriptReachesTheAgentTerminal)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "c-1"},
                    {"tool", "run_shell_command"},
                    {"arguments", {{"command", "echo tool-ok"}}}});
    ASSERT_TRUE(waitUntil([&] { return framesOfType(*peer, "MCP_TOOL_RESULT").size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return h.agentTerminalText().contains(QStringLiteral("tool-ok")); }));
}

// While an agent is paired its commands are always audited: when the engineer
// side's session ends (the shell exits, the engineer link drops), the agent goes
// on in a new session that says so, shown as its log line; a session the agent
// opened itself is not ended by a drop of the engineer link at all.
struct AuditContinuityCase {
    const char* name;
    bool engineerJoins;
    bool shellExits;  // else the engineer link drops
};

void PrintTo(const AuditContinuityCase& c, std::ostream* os) { *os << c.name; }

class AuditContinuityTest : public SessionTest, public ::testing::WithParamInterface<AuditContinuityCase> {};

TEST_P(AuditContinuityTest, TheAgentsCommandLandsInAnOpenAuditFile)
{
    const AuditContinuityCase& param = GetParam();
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* engineer = h.connectEngineer();
    ASSERT_NE(engineer, nullptr);
    if (param.engineerJoins)
        h.joinEngineer(engineer);
    FakeBackendConnection* agent = h.pairAgent();
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().status().startsWith(QStringLiteral("Pelko已连接")); }));
    const std::optional<QString> sessionBefore = c().auditLog().sessionId();
    ASSERT_TRUE(sessionBefore.has_value());

    h.clock().advance(std::chrono::milliseconds(5));  // a new session gets an ID of its own
    if (param.shellExits) {
        engineer->sendJson({{"type", "INPUT"}, {"data", QByteArray("exit\n").toBase64().toStdString()}});
        ASSERT_TRUE(waitUntil([&] { return c().engineer().status() == QStringLiteral("会话已结束（退出码: 0）"); }));
    } else {
        engineer->close(4001);
        ASSERT_TRUE(waitUntil([&] {
            return h.humanStatuses().contains(QStringLiteral("连接断开，3s 后自动重连... (连接断开 [4001])"));
        }));
    }

    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();
    EXPECT_EQ(c().auditLog().logFilePath(), logPath);
    agent->sendJson({{"type", "MCP_TOOL_CALL"},
                     {"callId", "after-end"},
                     {"tool", "run_shell_command"},
                     {"arguments", {{"command", "echo still-audited"}}}});
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*agent, "MCP_TOOL_RESULT").empty(); }));
    ASSERT_TRUE(waitUntil([&] {
        const auto commands = entriesOfType(logPath, "AGENT_CMD");
        return commands.size() == 1 && commands[0].value("command", "") == "echo still-audited";
    })) << logPath.toStdString();

    const auto continued = entriesOfType(logPath, "AGENT_SESSION_CONTINUED");
    if (param.engineerJoins) {
        ASSERT_EQ(continued.size(), 1u);
        EXPECT_EQ(continued[0].value("previousSessionId", ""), sessionBefore->toStdString());
        EXPECT_EQ(continued[0].value("agentId", ""), "agent-7");
    } else {
        // The agent's own session went on undisturbed.
        EXPECT_TRUE(continued.empty());
        EXPECT_EQ(c().auditLog().sessionId(), sessionBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(EngineerEnds, AuditContinuityTest,
                         ::testing::Values(AuditContinuityCase{"ShellExit", true, true},
                                           AuditContinuityCase{"LinkDropDuringASession", true, false},
                                           AuditContinuityCase{"LinkDropWithoutASession", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The agent conversation says when the agent paired and when it went, beside
// the messages: the lines are neither messages nor history.
TEST_F(AgentSessionTest, TheConversationSaysWhenTheAgentPairedAndWhenItWent)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().markers().size() == 1; }));
    EXPECT_EQ(c().agent().markers()[0].line.content, QStringLiteral("Pelko已连接 — 小助手"));
    EXPECT_EQ(c().agent().markers()[0].before, 0);
    EXPECT_TRUE(c().agent().messages().isEmpty());

    sendDelta(peer, "r-1", "你好", "end_turn");
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 1; }));
    c().agent().disconnect();
    ASSERT_TRUE(waitUntil([&] { return c().agent().markers().size() == 2; }));
    EXPECT_EQ(c().agent().markers()[1].line.content, QStringLiteral("Pelko未连接"));
    EXPECT_EQ(c().agent().markers()[1].before, 1);
    EXPECT_EQ(c().agent().messages().size(), 1);
}
