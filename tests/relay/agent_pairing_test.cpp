// The relay's agent side: who may open the desktop-agent endpoint, the tunnel's
// opening and closing, and what passes between a desktop and its agent.

#include "relay_harness.h"

#include <gtest/gtest.h>

namespace {

const QString kCode = "12345678";

class AgentPairingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay.started()) << relay.log().toStdString(); }

    std::unique_ptr<Peer> registerAgent(const QString& code = kCode)
    {
        auto agent = std::make_unique<Peer>();
        EXPECT_TRUE(agent->open(relay.wsUrl() + "agent", "orvane-agent"));
        agent->send({{"type", "AGENT_REGISTER"},
                     {"agentCode", code.toStdString()},
                     {"agentId", "a-1"},
                     {"agentUuid", "9b2f6a0c-1111-4222-8333-444455556666"},
                     {"agentDisplayName", "Helper"}});
        auto ack = agent->take("AGENT_REGISTER_ACK");
        EXPECT_TRUE(ack && (*ack)["ok"] == true);
        return agent;
    }

    QString desktopAgentUrl(const QString& code) const
    {
        return relay.wsUrl() + "desktop-agent?agentCode=" + code
            + "&platform=linux&userUuid=u-1&sysInfo=eyJob3N0bmFtZSI6InBjIn0%3D";
    }

    std::unique_ptr<Peer> pairDesktop(const QString& code = kCode)
    {
        auto desktop = std::make_unique<Peer>();
        EXPECT_TRUE(desktop->open(desktopAgentUrl(code), "agent-desktop"));
        return desktop;
    }

    RelayProcess relay;
};

struct RefusalCase {
    const char* name;
    int agents;  // 0: none registered; 1: the agent is online; 2: online and paired
    const char* code;
    int status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AgentHandshakeRefusal : public AgentPairingTest, public ::testing::WithParamInterface<RefusalCase> {};

// The desktop shows its refusal text from the status that its probe reads, so
// the handshake and the plain GET must both carry it.
TEST_P(AgentHandshakeRefusal, HandshakeAndProbeCarryTheStatus)
{
    const RefusalCase& c = GetParam();
    std::unique_ptr<Peer> agent, firstDesktop;
    if (c.agents >= 1)
        agent = registerAgent();
    if (c.agents >= 2)
        firstDesktop = pairDesktop();
    if (firstDesktop) {
        ASSERT_TRUE(firstDesktop->take("AGENT_TUNNEL_OPEN"));
    }

    Peer desktop;
    const QString error = desktop.openRefused(desktopAgentUrl(c.code), "agent-desktop");
    EXPECT_TRUE(error.contains(QString::number(c.status))) << error.toStdString();
    EXPECT_EQ(probeStatus(relay.httpUrl("/desktop-agent?agentCode=" + QString(c.code)), "agent-desktop"), c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentHandshakeRefusal,
                         ::testing::Values(RefusalCase{"UnknownCode", 0, "12345678", 404},
                                           RefusalCase{"OtherCodeThanTheOnlineAgent", 1, "87654321", 404},
                                           RefusalCase{"MalformedCode", 1, "1234", 404},
                                           RefusalCase{"AgentAlreadyPaired", 2, "12345678", 409}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentPairingTest, UnknownPathIsRefusedWith404)
{
    EXPECT_EQ(probeStatus(relay.httpUrl("/nowhere"), "orvane"), 404);
}

TEST_F(AgentPairingTest, PairingOpensTheTunnelWithTheAgentsIdentity)
{
    auto agent = registerAgent();
    auto desktop = pairDesktop();
    auto open = desktop->take("AGENT_TUNNEL_OPEN");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->dump(),
              R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a-1",)"
              R"("agentUuid":"9b2f6a0c-1111-4222-8333-444455556666","agentDisplayName":"Helper"})");
    auto paired = agent->take("DESKTOP_PAIRED");
    ASSERT_TRUE(paired);
    EXPECT_EQ((*paired)["userUuid"], "u-1");
    EXPECT_EQ((*paired)["platform"], "linux");
    EXPECT_EQ((*paired)["sysInfo"], "eyJob3N0bmFtZSI6InBjIn0=");  // %3D decoded
}

TEST_F(AgentPairingTest, RelaysEachSidesMessagesUnchangedAndDropsTheRest)
{
    auto agent = registerAgent();
    auto desktop = pairDesktop();
    ASSERT_TRUE(desktop->take("AGENT_TUNNEL_OPEN"));
    ASSERT_TRUE(agent->take("DESKTOP_PAIRED"));

    // Types that belong to the other direction, and garbage, go nowhere.
    desktop->sendRaw("not json");
    desktop->send({{"type", "MCP_TOOL_CALL"}, {"callId", "forged"}});
    desktop->send({{"type", "USER_CHAT_MSG"}, {"chatId", "user_1"}, {"content", "你好"}});
    agent->send({{"type", "USER_CHAT_MSG"}, {"chatId", "forged"}});
    agent->sendRaw("[1,2]");
    const QString call = R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"get_system_info","arguments":{}})";
    agent->sendRaw(call);

    auto chat = agent->take("USER_CHAT_MSG");
    ASSERT_TRUE(chat);
    EXPECT_EQ((*chat)["content"], "你好");
    ASSERT_TRUE(desktop->take("MCP_TOOL_CALL"));
    EXPECT_EQ(desktop->texts().last(), call);
    EXPECT_FALSE(agent->take("MCP_TOOL_CALL", 300));
    EXPECT_EQ(agent->texts().filter("USER_CHAT_MSG").size(), 1);

    for (const char* type : {"AGENT_CHAT_DELTA", "AGENT_CHAT_MSG", "AGENT_VOICE_TRANSCRIPT"}) {
        agent->send({{"type", type}, {"chatId", "x"}});
        EXPECT_TRUE(desktop->take(type)) << type;
    }
    for (const char* type : {"USER_VOICE_MSG", "MCP_TOOL_RESULT"}) {
        desktop->send({{"type", type}, {"chatId", "x"}});
        EXPECT_TRUE(agent->take(type)) << type;
    }
    EXPECT_TRUE(desktop->isOpen());
    EXPECT_TRUE(agent->isOpen());
}

TEST_F(AgentPairingTest, AgentLeavingClosesTheTunnelAndTheDesktopLink)
{
    auto agent = registerAgent();
    auto desktop = pairDesktop();
    ASSERT_TRUE(desktop->take("AGENT_TUNNEL_OPEN"));
    agent->close();
    auto close = desktop->take("AGENT_TUNNEL_CLOSE");
    ASSERT_TRUE(close);
    EXPECT_EQ((*close)["reason"], "agent_offline");
    EXPECT_TRUE(desktop->waitClosed());
    EXPECT_EQ(probeStatus(relay.httpUrl("/desktop-agent?agentCode=" + kCode), "agent-desktop"), 404);
}

TEST_F(AgentPairingTest, DesktopLeavingFreesTheAgentForTheNextDesktop)
{
    auto agent = registerAgent();
    {
        auto desktop = pairDesktop();
        ASSERT_TRUE(desktop->take("AGENT_TUNNEL_OPEN"));
        desktop->close();
        ASSERT_TRUE(agent->take("DESKTOP_UNPAIRED"));
    }
    auto next = pairDesktop();
    EXPECT_TRUE(next->take("AGENT_TUNNEL_OPEN"));
    EXPECT_TRUE(agent->take("DESKTOP_PAIRED"));
}

TEST_F(AgentPairingTest, AgentRegistrationRefusesTakenAndMalformedCodes)
{
    auto first = registerAgent();
    for (const char* code : {"12345678", "1234567x", ""}) {
        Peer agent;
        ASSERT_TRUE(agent.open(relay.wsUrl() + "agent", "orvane-agent"));
        agent.send({{"type", "AGENT_REGISTER"}, {"agentCode", code}});
        auto ack = agent.take("AGENT_REGISTER_ACK");
        ASSERT_TRUE(ack) << code;
        EXPECT_EQ((*ack)["ok"], false) << code;
        EXPECT_TRUE(ack->contains("error"));
        EXPECT_TRUE(agent.waitClosed()) << code;
    }
    EXPECT_TRUE(first->isOpen());
}

TEST_F(AgentPairingTest, WrongSubprotocolIsClosedWithoutPairing)
{
    auto agent = registerAgent();
    Peer desktop;
    desktop.open(desktopAgentUrl(kCode), "orvane");
    EXPECT_TRUE(desktop.waitClosed());
    EXPECT_FALSE(desktop.take("AGENT_TUNNEL_OPEN", 300));
    EXPECT_FALSE(agent->take("DESKTOP_PAIRED", 300));
}

}  // namespace
