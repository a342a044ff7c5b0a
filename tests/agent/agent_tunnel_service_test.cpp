#include "services/agent/agent_tunnel_service.h"

#include "agent_test_util.h"
#include "platform/os_facts.h"
#include "platform/paths.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/audit/audit_logger.h"
#include "support/fake_backend.h"
#include "support/platform_skips.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using agenttest::waitUntil;
using json = nlohmann::json;

namespace {

// The tunnel over a real link to the fake backend, with a real executor. Every
// event is recorded in one list, through queued connections as the session
// controller makes them, so that the order across the streams shows.
class AgentTunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.start());
        link.setLogSink([](const QString&) {});
        using Tunnel = AgentTunnelService;
        QObject::connect(
            &tunnel, &Tunnel::onAgentInfo, &receiver,
            [this](const std::optional<AgentInfo>& info) {
                events << (info ? QStringLiteral("info %1|%2|%3|%4")
                                      .arg(info->agentCode, info->agentId, info->agentUuid, info->agentDisplayName)
                                : QStringLiteral("info none"));
            },
            Qt::QueuedConnection);
        QObject::connect(
            &tunnel, &Tunnel::onTunnelStateChange, &receiver,
            [this](TunnelState state) {
                events << (state == TunnelState::paired ? QStringLiteral("paired") : QStringLiteral("disconnected"));
            },
            Qt::QueuedConnection);
        QObject::connect(
            &tunnel, &Tunnel::onChatMessage, &receiver,
            [this](const ChatMessage& m) {
                events << QStringLiteral("chat %1|%2|%3|%4")
                              .arg(m.chatId, m.role, m.content, QString::number(m.isStreaming));
                stamps << m.timestamp;
            },
            Qt::QueuedConnection);
        QObject::connect(
            &tunnel, &Tunnel::onChatDelta, &receiver,
            [this](const AgentChatDelta& d) {
                events << QStringLiteral("delta %1|%2|%3")
                              .arg(d.chatId, d.delta, d.stopReason.value_or(QStringLiteral("none")));
            },
            Qt::QueuedConnection);

        bool open = false;
        link.connect(backend.baseUrl(), QStringLiteral("12345678"), std::nullopt, QString(),
                     [&](std::optional<AgentConnectError> e) { open = !e; });
        ASSERT_TRUE(waitUntil([&] { return open; }));
        peer = backend.lastConnection();
        ASSERT_NE(peer, nullptr);
    }

    // Sends the messages, then a marker chat message, and waits for the marker:
    // everything sent before it has been handled by then.
    void deliver(std::initializer_list<const char*> messages)
    {
        for (const char* message : messages)
            peer->sendText(message);
        peer->sendText(R"({"type":"AGENT_CHAT_MSG","chatId":"marker"})");
        ASSERT_TRUE(
            waitUntil([&] { return !events.isEmpty() && events.last().startsWith(QStringLiteral("chat marker")); }));
        events.removeLast();
        stamps.removeLast();
    }

    // A barrier back to the backend: a chat message sent now reaches it after
    // every answer the client sent before.
    void answersArrived()
    {
        link.sendUserChatMsg(QStringLiteral("barrier"), QString());
        ASSERT_TRUE(waitUntil([&] {
            const QList<QByteArray> frames = peer->textFrames();
            return !frames.isEmpty() && frames.last().contains("barrier");
        }));
    }

    // The backend opens the tunnel: tool calls are answered from now on.
    void pair()
    {
        deliver({R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a"})"});
        // Drops the info and paired events of the opening, so a test that follows starts with an
        // empty list.
        events.clear();
    }

    // The tool results the backend received, each as compact JSON text.
    QList<QByteArray> results() const
    {
        // Frames are kept whole and in the order of textFrames(), so tests can compare exact
        // bytes, key order included, and see which answer came first.
        QList<QByteArray> found;
        for (const QByteArray& frame : peer->textFrames())
            if (frame.contains("MCP_TOOL_RESULT"))
                found << frame;
        return found;
    }

    QTemporaryDir tmp;
    AuditLogger audit{Paths::under(tmp.path()).documentsDir};
    FakeBackend backend;
    AgentBackendConnectionService link;
    McpToolExecutor executor{audit};
    // The session's clock, standing where the test puts it.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    AgentTunnelService tunnel{&link, &executor, Clock([this] { return now; })};
    QObject receiver;
    FakeBackendConnection* peer = nullptr;
    QStringList events;
    QList<QDateTime> stamps;  // of each chat message, in order
};

TEST_F(AgentTunnelTest, OpenGivesTheAgentInfoBeforeThePairedState)
{
    tunnel.setAgentCode(QStringLiteral("12345678"));
    deliver({R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a-1"})",
             R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a-2","agentUuid":"u-2","agentDisplayName":"Pelko 2"})"});
    // Fields left out of the open message become empty texts. A second open while already paired
    // replaces the agent and signals both events again, with the code set earlier still in place.
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("info 12345678|a-1||"), QStringLiteral("paired"),
                           QStringLiteral("info 12345678|a-2|u-2|Pelko 2"), QStringLiteral("paired")}));
    EXPECT_EQ(tunnel.state(), TunnelState::paired);
    EXPECT_FALSE(tunnel.closeReason().has_value());
}

TEST_F(AgentTunnelTest, CloseForgetsTheAgentAndKeepsTheReason)
{
    tunnel.setAgentCode(QStringLiteral("12345678"));
    deliver({R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a"})",
             R"({"type":"AGENT_TUNNEL_CLOSE","reason":"agent_already_paired"})"});
    EXPECT_EQ(tunnel.closeReason(), std::optional<QString>(QStringLiteral("agent_already_paired")));
    EXPECT_FALSE(tunnel.agentInfo().has_value());

    events.clear();
    // A close without a reason and one with null are alike: both clear the earlier reason. Each
    // signals its two events although the tunnel is already disconnected.
    deliver({R"({"type":"AGENT_TUNNEL_CLOSE"})", R"({"type":"AGENT_TUNNEL_CLOSE","reason":null})"});
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("info none"), QStringLiteral("disconnected"), QStringLiteral("info none"),
                           QStringLiteral("disconnected")}));
    EXPECT_FALSE(tunnel.closeReason().has_value());

    // A close forgets the code as well: the open after it carries none.
    events.clear();
    tunnel.setAgentCode(QStringLiteral("87654321"));
    deliver({R"({"type":"AGENT_TUNNEL_CLOSE","reason":"agent_not_found"})", R"({"type":"AGENT_TUNNEL_OPEN"})"});
    // Events 0 and 1 come from the close, so index 2 is the agent info of the open. Its first
    // field is empty because the code 87654321 went with the close. The open also clears the
    // reason agent_not_found.
    EXPECT_EQ(events.value(2), QStringLiteral("info |||"));
    EXPECT_FALSE(tunnel.closeReason().has_value());
}

TEST_F(AgentTunnelTest, ChatMessagesAndDeltasTakeTheirDefaults)
{
    // Covers what may be left out: the role becomes assistant, a missing delta becomes empty text,
    // and a null stopReason counts as none.
    deliver({R"({"type":"AGENT_CHAT_MSG","chatId":"m1","content":"hi"})",
             R"({"type":"AGENT_CHAT_MSG","chatId":"m2","role":"user","content":"me"})",
             R"({"type":"AGENT_CHAT_DELTA","chatId":"d","delta":"a","stopReason":null})",
             R"({"type":"AGENT_CHAT_DELTA","chatId":"d"})",
             R"({"type":"AGENT_CHAT_DELTA","chatId":"d","delta":"b","stopReason":"end_turn"})"});
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("chat m1|assistant|hi|0"), QStringLiteral("chat m2|user|me|0"),
                           QStringLiteral("delta d|a|none"), QStringLiteral("delta d||none"),
                           QStringLiteral("delta d|b|end_turn")}));
}

// The history and the audit log date a reply by its stamp: it must be the
// session's time when the reply arrived, not the wall clock's.
TEST_F(AgentTunnelTest, ChatMessagesAreStampedByTheSessionClockOnArrival)
{
    const QDateTime first = now;
    deliver({R"({"type":"AGENT_CHAT_MSG","chatId":"m1","content":"hi"})"});
    now = now.addSecs(90);
    deliver({R"({"type":"AGENT_CHAT_MSG","chatId":"m2","content":"later"})"});
    EXPECT_EQ(stamps.value(0), first);
    EXPECT_EQ(stamps.value(1), first.addSecs(90));
    EXPECT_EQ(stamps.value(0).timeSpec(), Qt::UTC);
}

TEST_F(AgentTunnelTest, AFieldOfTheWrongTypeDropsOnlyThatMessage)
{
    tunnel.setAgentCode(QStringLiteral("12345678"));
    deliver({R"({"type":"AGENT_TUNNEL_OPEN","agentId":5})", R"({"type":"AGENT_TUNNEL_CLOSE","reason":["x"]})",
             R"({"type":"AGENT_CHAT_MSG","chatId":1})", R"({"type":"AGENT_CHAT_DELTA","delta":{}})",
             R"({"type":"AGENT_CHAT_DELTA","chatId":"d","stopReason":true})",
             R"({"type":"AGENT_TUNNEL_OPEN","agentId":"ok"})",
             R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"upload_status","arguments":[]})",
             R"({"type":"MCP_TOOL_CALL","callId":2,"tool":"upload_status"})",
             R"({"type":"MCP_TOOL_CALL","callId":"c3","tool":"read_file","arguments":{"path":7}})"});
    EXPECT_EQ(events, (QStringList{QStringLiteral("info 12345678|ok||"), QStringLiteral("paired")}));
    answersArrived();
    EXPECT_TRUE(results().isEmpty());
}

TEST_F(AgentTunnelTest, ToolCallsAreAnsweredWithTheirCallId)
{
    ORVANE_SKIP_ON_WINDOWS("the tool calls run /bin/sh command lines");
    pair();
    deliver({R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"upload_status"})",
             R"({"type":"MCP_TOOL_CALL","tool":"upload_status","arguments":null})",
             R"({"type":"MCP_TOOL_CALL","callId":"c3","tool":"Read_File","arguments":{}})",
             R"({"type":"MCP_TOOL_CALL","callId":"c4","tool":"run_shell_command","arguments":{"command":"echo hi"}})"});
    ASSERT_TRUE(waitUntil([&] { return results().size() == 4; }));
    const QList<QByteArray> answers = results();
    EXPECT_EQ(answers[0],
              QByteArray(R"({"type":"MCP_TOOL_RESULT","callId":"c1","result":{"uploadId":"","status":"completed"}})"));
    EXPECT_EQ(answers[1],
              QByteArray(R"({"type":"MCP_TOOL_RESULT","callId":"","result":{"uploadId":"","status":"completed"}})"));
    EXPECT_EQ(
        answers[2],
        QByteArray(
            R"({"type":"MCP_TOOL_RESULT","callId":"c3","error":{"code":"TOOL_NOT_FOUND","message":"工具 Read_File 不存在"}})"));
    EXPECT_EQ(
        answers[3],
        QByteArray(R"({"type":"MCP_TOOL_RESULT","callId":"c4","result":{"stdout":"hi\n","stderr":"","exitCode":0}})"));
}

TEST_F(AgentTunnelTest, ConcurrentToolCallsAreAnsweredInFinishingOrder)
{
    ORVANE_SKIP_ON_WINDOWS("the tool calls run /bin/sh command lines");
    pair();
    peer->sendText(
        R"({"type":"MCP_TOOL_CALL","callId":"slow","tool":"run_shell_command","arguments":{"command":"sleep 1; echo slow"}})");
    peer->sendText(
        R"({"type":"MCP_TOOL_CALL","callId":"fast","tool":"run_shell_command","arguments":{"command":"echo fast"}})");
    // Handled while both commands run.
    peer->sendText(R"({"type":"AGENT_CHAT_MSG","chatId":"during"})");
    ASSERT_TRUE(waitUntil([&] { return results().size() == 2; }));
    const QList<QByteArray> answers = results();
    EXPECT_TRUE(answers[0].contains(R"("callId":"fast")"));
    EXPECT_TRUE(answers[1].contains(R"("callId":"slow")"));
    const qsizetype chatAt = events.indexOf(QStringLiteral("chat during|assistant||0"));
    EXPECT_EQ(chatAt, 0);
}

// A few calls run at once; the rest wait, unstarted and in arrival order, and
// while any waits the link reads nothing more. A new connect refuses the calls
// still waiting, as it refuses every call outside a pairing.
TEST_F(AgentTunnelTest, AtMostAFewCallsRunAndTheRestWaitUnstarted)
{
    if (kIsWindows)
        GTEST_SKIP() << "the held calls wait on a FIFO, in a POSIX shell";
    pair();
    const QString fifo = tmp.filePath(QStringLiteral("gate"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
    const auto call = [](const std::string& id, const std::string& command) {
        return QByteArray::fromStdString(json({{"type", "MCP_TOOL_CALL"},
                                               {"callId", id},
                                               {"tool", "run_shell_command"},
                                               {"arguments", {{"command", command}}}})
                                             .dump());
    };
    const int running = AgentTunnelService::kMostCallsRunning;
    for (int i = 0; i < running; ++i)
        peer->sendText(call("held-" + std::to_string(i), "read x < '" + fifo.toStdString() + "'; echo held"));
    peer->sendText(call("first", "echo first"));
    peer->sendText(call("second", "echo second"));
    ASSERT_TRUE(waitUntil([&] { return tunnel.waitingCalls() == 2; }));
    EXPECT_EQ(tunnel.runningCalls(), running);
    EXPECT_TRUE(link.isReadingPaused());
    EXPECT_TRUE(results().isEmpty());

    // One held call ends: the waiting calls take its place one after the other.
    QFile gate(fifo);
    ASSERT_TRUE(gate.open(QIODevice::ReadWrite));
    gate.write("\n");
    gate.flush();
    ASSERT_TRUE(waitUntil([&] { return results().size() == 3; }));
    EXPECT_TRUE(results()[1].contains(R"("callId":"first")")) << results()[1].toStdString();
    EXPECT_TRUE(results()[2].contains(R"("callId":"second")")) << results()[2].toStdString();
    EXPECT_EQ(tunnel.waitingCalls(), 0);
    EXPECT_FALSE(link.isReadingPaused());

    peer->sendText(call("held-last", "read x < '" + fifo.toStdString() + "'; echo held"));
    peer->sendText(call("late", "echo late"));
    ASSERT_TRUE(waitUntil([&] { return tunnel.waitingCalls() == 1; }));
    tunnel.setAgentCode(QStringLiteral("87654321"));  // the user connects anew
    ASSERT_TRUE(waitUntil([&] { return results().size() == 4; }));
    EXPECT_TRUE(results()[3].contains(R"("callId":"late")")) << results()[3].toStdString();
    EXPECT_TRUE(results()[3].contains(R"("code":"TOOL_ERROR")")) << results()[3].toStdString();
    EXPECT_FALSE(link.isReadingPaused());
    for (int i = 0; i < running; ++i)
        gate.write("\n");
    gate.flush();
    ASSERT_TRUE(waitUntil([&] { return results().size() == running + 4; }));
    EXPECT_EQ(tunnel.runningCalls(), 0);
}

// Only a paired agent may act on this PC: before the tunnel opens, after it
// closes and once a new connect has begun, every tool call is answered with
// TOOL_ERROR and nothing runs.
TEST_F(AgentTunnelTest, ToolCallsOutsideAPairingAreRefusedAndNothingRuns)
{
    // Both kinds of call write to this one file, so its absence at the end shows that none of them
    // ran in any phase.
    const QString marker = tmp.filePath(QStringLiteral("ran"));
    // Builds one shell call and one file write for a phase; the tag "before" gives the call ids
    // before-cmd and before-write. In the nested braces a list of pairs that start with a text
    // becomes a JSON object, so arguments is an object and not an array.
    const auto callsThatWrite = [&](const std::string& tag) {
        const json command = {{"type", "MCP_TOOL_CALL"},
                              {"callId", tag + "-cmd"},
                              {"tool", "run_shell_command"},
                              {"arguments", {{"command", "echo " + tag + " >> '" + marker.toStdString() + "'"}}}};
        const json write = {{"type", "MCP_TOOL_CALL"},
                            {"callId", tag + "-write"},
                            {"tool", "write_file"},
                            {"arguments", {{"path", marker.toStdString()}, {"content", tag}}}};
        return std::vector<std::string>{command.dump(), write.dump()};
    };
    const auto sendAll = [&](const std::vector<std::string>& frames) {
        for (const std::string& frame : frames)
            peer->sendText(QByteArray::fromStdString(frame));
    };
    // The last two braces close the error object and the whole frame, so matching this at the end
    // also shows that nothing follows the error.
    const QByteArray refusal = R"("error":{"code":"TOOL_ERROR","message":"Agent 未配对，工具调用已拒绝"}})";

    sendAll(callsThatWrite("before"));
    // Waiting for both answers of a phase before the next begins keeps them in a known order: 2,
    // 4, then 6 in total.
    ASSERT_TRUE(waitUntil([&] { return results().size() == 2; }));
    pair();
    peer->sendText(R"({"type":"AGENT_TUNNEL_CLOSE"})");
    sendAll(callsThatWrite("closed"));
    ASSERT_TRUE(waitUntil([&] { return results().size() == 4; }));
    peer->sendText(R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a"})");
    // setAgentCode is a direct call and not a frame, so the open must have been handled first.
    // Otherwise the pairing could take effect after it, and the calls below would run.
    ASSERT_TRUE(waitUntil([&] { return tunnel.state() == TunnelState::paired; }));
    // Setting a new code is enough to end the permission to run tools; no close message is sent
    // here.
    tunnel.setAgentCode(QStringLiteral("87654321"));  // the user connects anew
    sendAll(callsThatWrite("reconnecting"));
    ASSERT_TRUE(waitUntil([&] { return results().size() == 6; }));

    const QList<QByteArray> answers = results();
    const char* callIds[] = {"before-cmd",   "before-write",     "closed-cmd",
                             "closed-write", "reconnecting-cmd", "reconnecting-write"};
    for (int i = 0; i < 6; ++i) {
        // The closing quote is part of the match, so the whole call id must be equal.
        EXPECT_TRUE(answers[i].contains(QByteArray(R"("callId":")") + callIds[i] + "\"")) << answers[i].toStdString();
        EXPECT_TRUE(answers[i].endsWith(refusal)) << answers[i].toStdString();
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(AgentTunnelTest, DisposeStopsListeningToTheLink)
{
    tunnel.dispose();
    peer->sendText(R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a"})");
    peer->sendText(R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"upload_status"})");
    // The link still listens: once it has the marker, it has handed on everything
    // before it, and anything the tunnel raised or answered would be here.
    QSignalSpy marker(&link, &AgentBackendConnectionService::onAgentChatMsg);
    peer->sendText(R"({"type":"AGENT_CHAT_MSG","chatId":"marker"})");
    ASSERT_TRUE(marker.wait(agenttest::kWaitMs));
    QCoreApplication::sendPostedEvents();
    answersArrived();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(tunnel.state(), TunnelState::disconnected);
    EXPECT_TRUE(results().isEmpty());
}

}  // namespace
