// The scripted demo agent against a real relay and a desktop played by the test.

#include "relay_harness.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// A PCM WAV of `ms` milliseconds of silence, 16 kHz mono 16-bit.
QByteArray silentWav(int ms)
{
    const quint32 dataBytes = 32 * ms;
    QByteArray wav = "RIFF" + QByteArray(4, '\0') + "WAVEfmt ";
    auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto put16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    wav += "data";
    put32(dataBytes);
    wav += QByteArray(dataBytes, '\0');
    return wav;
}

class DemoAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay.started());
        agent.start(toolPath("orvane-agent-demo"), {"--relay", relay.wsUrl(), "--name", "Demo", "31415926"});
        ASSERT_TRUE(waitUntil([&] { return agent.canReadLine(); }));
        ASSERT_EQ(agent.readLine().trimmed(), "agent code: 31415926");
        ASSERT_TRUE(desktop.open(relay.wsUrl() + "desktop-agent?agentCode=31415926&platform=linux", "agent-desktop"));
        auto open = desktop.take("AGENT_TUNNEL_OPEN");
        ASSERT_TRUE(open);
        ASSERT_EQ((*open)["agentDisplayName"], "Demo");
    }
    void TearDown() override
    {
        agent.terminate();
        agent.waitForFinished(5000);
    }

    // The text of one streamed reply, piece by piece up to its stop reason.
    QString streamedReply()
    {
        QString text;
        std::string chatId;
        while (auto delta = desktop.take("AGENT_CHAT_DELTA")) {
            if (chatId.empty())
                chatId = (*delta)["chatId"];
            EXPECT_EQ((*delta)["chatId"], chatId);
            text += QString::fromStdString((*delta)["delta"].get<std::string>());
            if (delta->contains("stopReason"))
                return text;
        }
        ADD_FAILURE() << "the reply did not end";
        return text;
    }

    Json answerCall(const std::string& tool, const Json& result)
    {
        auto call = desktop.take("MCP_TOOL_CALL");
        EXPECT_TRUE(call);
        if (!call)
            return {};
        EXPECT_EQ((*call)["tool"], tool);
        desktop.send({{"type", "MCP_TOOL_RESULT"}, {"callId", (*call)["callId"]}, {"result", result}});
        return *call;
    }

    RelayProcess relay;
    QProcess agent;
    Peer desktop;
};

TEST_F(DemoAgentTest, GreetsInPiecesOnPairing)
{
    const QString greeting = streamedReply();
    EXPECT_TRUE(greeting.startsWith("Hello!")) << greeting.toStdString();
    EXPECT_GT(desktop.texts().filter("AGENT_CHAT_DELTA").size(), 3);
}

TEST_F(DemoAgentTest, AnswersAChatWithWhatItsToolCallsFound)
{
    streamedReply();
    desktop.send({{"type", "USER_CHAT_MSG"}, {"chatId", "user_1"}, {"content", "what is this PC?"}});
    answerCall(
        "get_system_info",
        {{"platform", "linux"}, {"hostname", "pc-42"}, {"arch", "x64"}, {"cpu_cores", 8}, {"os_version", "6.1"}});
    Json call = answerCall("run_shell_command", {{"stdout", "Linux pc-42 6.1.0\n"}, {"stderr", ""}, {"exitCode", 0}});
    EXPECT_EQ(call["arguments"]["command"], "uname -a");
    const QString reply = streamedReply();
    for (const char* part : {"what is this PC?", "host pc-42", "8 CPU cores", "Linux pc-42 6.1.0", "exit code 0"}) {
        EXPECT_TRUE(reply.contains(part)) << part << " in " << reply.toStdString();
    }
}

TEST_F(DemoAgentTest, ToolErrorsAreReportedInTheReply)
{
    streamedReply();
    desktop.send({{"type", "USER_CHAT_MSG"}, {"chatId", "user_1"}, {"content", "hi"}});
    answerCall("get_system_info", {{"platform", "linux"}});
    auto call = desktop.take("MCP_TOOL_CALL");
    ASSERT_TRUE(call);
    desktop.send({{"type", "MCP_TOOL_RESULT"},
                  {"callId", (*call)["callId"]},
                  {"error", {{"code", "TOOL_TIMEOUT"}, {"message", "too slow"}}}});
    EXPECT_TRUE(streamedReply().contains("TOOL_TIMEOUT"));
}

TEST_F(DemoAgentTest, VoiceMessagesGetATranscriptStatingTheirDuration)
{
    desktop.send({{"type", "USER_VOICE_MSG"},
                  {"chatId", "voice_1"},
                  {"audio", silentWav(2500).toBase64().toStdString()},
                  {"format", "wav"},
                  {"sampleRate", 16000},
                  {"durationMs", 2500}});
    auto transcript = desktop.take("AGENT_VOICE_TRANSCRIPT");
    ASSERT_TRUE(transcript);
    EXPECT_EQ((*transcript)["chatId"], "voice_1");
    EXPECT_EQ((*transcript)["ok"], true);
    EXPECT_NE((*transcript)["transcript"].get<std::string>().find("2.5 seconds"), std::string::npos);

    desktop.send({{"type", "USER_VOICE_MSG"}, {"chatId", "voice_2"}, {"audio", ""}});
    auto empty = desktop.take("AGENT_VOICE_TRANSCRIPT");
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["ok"], false);
    EXPECT_EQ((*empty)["error"], "empty");
}

}  // namespace
