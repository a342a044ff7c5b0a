#include "models/agent_messages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One text frame of the agent link and the record it must give (none: dropped).
struct AgentFrameCase {
    const char* name;
    std::string frame;
    std::optional<AgentMessage> expected;
};

void PrintTo(const AgentFrameCase& c, std::ostream* os) { *os << c.name; }

class AgentTextFrames : public ::testing::TestWithParam<AgentFrameCase> {};

TEST_P(AgentTextFrames, DecodeIntoTheirRecordOrNothing)
{
    const AgentFrameCase& c = GetParam();
    const std::optional<AgentMessage> decoded = decodeAgentMessage(c.frame);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.frame;
    if (c.expected) {
        EXPECT_EQ(decoded->index(), c.expected->index()) << c.frame;
        EXPECT_TRUE(*decoded == *c.expected) << c.frame;
    }
}

QString q(const char* text) { return QString::fromUtf8(text); }

McpToolCall call(const char* callId, const char* tool, nlohmann::json arguments = nlohmann::json::object())
{
    return McpToolCall{q(callId), q(tool), std::move(arguments)};
}

INSTANTIATE_TEST_SUITE_P(
    Frame, AgentTextFrames,
    ::testing::Values(
        // The frame itself.
        AgentFrameCase{"NotJson", R"({"type":"AGENT_CHAT_MSG",)", std::nullopt},
        AgentFrameCase{"Text", R"("AGENT_CHAT_MSG")", std::nullopt},
        AgentFrameCase{"NoType", R"({"chatId":"c","content":"x"})", std::nullopt},
        AgentFrameCase{"TypeNotText", R"({"type":["AGENT_CHAT_MSG"]})", std::nullopt},
        AgentFrameCase{"UnknownType", R"({"type":"USER_CHAT_MSG","chatId":"c","content":"x"})", std::nullopt},
        AgentFrameCase{"EngineerType", R"({"type":"HUMAN_CHAT_MSG","chatId":"c","content":"x"})", std::nullopt},
        AgentFrameCase{"TooDeep",
                       R"({"type":"AGENT_TUNNEL_CLOSE","x":)" + std::string(80, '[') + std::string(80, ']') + "}",
                       std::nullopt},
        // AGENT_TUNNEL_OPEN.
        AgentFrameCase{"TunnelOpen",
                       R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a1","agentUuid":"u-1","agentDisplayName":"Pelko"})",
                       TunnelOpenMessage{q("a1"), q("u-1"), q("Pelko")}},
        AgentFrameCase{"TunnelOpenMissingAndExtra", R"({"type":"AGENT_TUNNEL_OPEN","agentUuid":"u-1","v":2})",
                       TunnelOpenMessage{QString(), q("u-1"), QString()}},
        AgentFrameCase{"TunnelOpenIdNumber", R"({"type":"AGENT_TUNNEL_OPEN","agentId":1,"agentUuid":"u-1"})",
                       std::nullopt},
        AgentFrameCase{"TunnelOpenNameObject", R"({"type":"AGENT_TUNNEL_OPEN","agentDisplayName":{}})", std::nullopt},
        // AGENT_TUNNEL_CLOSE: a reason, or none.
        AgentFrameCase{"TunnelClose", R"({"type":"AGENT_TUNNEL_CLOSE","reason":"agent left"})",
                       TunnelCloseMessage{q("agent left")}},
        AgentFrameCase{"TunnelCloseNoReason", R"({"type":"AGENT_TUNNEL_CLOSE"})", TunnelCloseMessage{}},
        AgentFrameCase{"TunnelCloseReasonNull", R"({"type":"AGENT_TUNNEL_CLOSE","reason":null})", TunnelCloseMessage{}},
        AgentFrameCase{"TunnelCloseReasonNumber", R"({"type":"AGENT_TUNNEL_CLOSE","reason":4})", std::nullopt},
        // MCP_TOOL_CALL: arguments stay an object, an empty one when none came.
        AgentFrameCase{"ToolCall",
                       R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"read_file","arguments":{"path":"a.txt"}})",
                       call("c1", "read_file", {{"path", "a.txt"}})},
        AgentFrameCase{"ToolCallNoArguments", R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"list","ts":9})",
                       call("c1", "list")},
        AgentFrameCase{"ToolCallArgumentsNull",
                       R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"list","arguments":null})", call("c1", "list")},
        AgentFrameCase{"ToolCallArgumentsArray",
                       R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"list","arguments":["a"]})", std::nullopt},
        AgentFrameCase{"ToolCallArgumentsText",
                       R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":"list","arguments":"{}"})", std::nullopt},
        AgentFrameCase{"ToolCallIdNumber", R"({"type":"MCP_TOOL_CALL","callId":7,"tool":"list"})", std::nullopt},
        AgentFrameCase{"ToolCallToolBool", R"({"type":"MCP_TOOL_CALL","callId":"c1","tool":true})", std::nullopt},
        // AGENT_CHAT_MSG.
        AgentFrameCase{"ChatMessage", R"({"type":"AGENT_CHAT_MSG","chatId":"m1","role":"assistant","content":"好的"})",
                       AgentChatMessage{q("m1"), q("assistant"), q("好的")}},
        AgentFrameCase{"ChatMessageNoRole", R"({"type":"AGENT_CHAT_MSG","chatId":"m1","content":"ok","ts":"x"})",
                       AgentChatMessage{q("m1"), q("assistant"), q("ok")}},
        AgentFrameCase{"ChatMessageContentNumber", R"({"type":"AGENT_CHAT_MSG","chatId":"m1","content":1})",
                       std::nullopt},
        AgentFrameCase{"ChatMessageRoleArray", R"({"type":"AGENT_CHAT_MSG","chatId":"m1","role":[],"content":"x"})",
                       std::nullopt},
        // AGENT_CHAT_DELTA: a stop reason only on the last piece.
        AgentFrameCase{"ChatDelta", R"({"type":"AGENT_CHAT_DELTA","chatId":"m1","delta":"par"})",
                       AgentChatDelta{q("m1"), q("par"), std::nullopt}},
        AgentFrameCase{"ChatDeltaLast", R"({"type":"AGENT_CHAT_DELTA","chatId":"m1","delta":"","stopReason":"end"})",
                       AgentChatDelta{q("m1"), QString(), q("end")}},
        AgentFrameCase{"ChatDeltaStopNull",
                       R"({"type":"AGENT_CHAT_DELTA","chatId":"m1","delta":"x","stopReason":null})",
                       AgentChatDelta{q("m1"), q("x"), std::nullopt}},
        AgentFrameCase{"ChatDeltaStopBool",
                       R"({"type":"AGENT_CHAT_DELTA","chatId":"m1","delta":"x","stopReason":true})", std::nullopt},
        AgentFrameCase{"ChatDeltaPieceObject", R"({"type":"AGENT_CHAT_DELTA","chatId":"m1","delta":{}})", std::nullopt},
        // AGENT_VOICE_TRANSCRIPT: ok only for a JSON true.
        AgentFrameCase{"Transcript",
                       R"({"type":"AGENT_VOICE_TRANSCRIPT","chatId":"v1","transcript":"打开终端","ok":true})",
                       VoiceTranscript{q("v1"), q("打开终端"), QString(), true}},
        AgentFrameCase{"TranscriptEmpty",
                       R"({"type":"AGENT_VOICE_TRANSCRIPT","chatId":"v1","error":"empty","ok":false})",
                       VoiceTranscript{q("v1"), QString(), q("empty"), false}},
        AgentFrameCase{"TranscriptNoOk", R"({"type":"AGENT_VOICE_TRANSCRIPT","chatId":"v1","transcript":"x"})",
                       VoiceTranscript{q("v1"), q("x"), QString(), false}},
        AgentFrameCase{"TranscriptOkText", R"({"type":"AGENT_VOICE_TRANSCRIPT","chatId":"v1","ok":"true"})",
                       std::nullopt},
        AgentFrameCase{"TranscriptOkNumber", R"({"type":"AGENT_VOICE_TRANSCRIPT","chatId":"v1","ok":1})", std::nullopt},
        AgentFrameCase{"TranscriptErrorNumber", R"({"type":"AGENT_VOICE_TRANSCRIPT","chatId":"v1","error":0})",
                       std::nullopt}),
    [](const ::testing::TestParamInfo<AgentFrameCase>& info) { return std::string(info.param.name); });

}  // namespace
