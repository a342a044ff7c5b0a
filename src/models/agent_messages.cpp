#include "models/agent_messages.h"

#include "models/json_reader.h"

std::optional<TunnelOpenMessage> TunnelOpenMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    // The braces fill the members in declaration order, so the reads must follow the order of the
    // struct.
    TunnelOpenMessage open{read.text("agentId"), read.text("agentUuid"), read.text("agentDisplayName")};
    return read.ok() ? std::optional(open) : std::nullopt;
}

std::optional<TunnelCloseMessage> TunnelCloseMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    TunnelCloseMessage close{read.optionalText("reason")};
    return read.ok() ? std::optional(close) : std::nullopt;
}

std::optional<McpToolCall> McpToolCall::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    McpToolCall call;
    call.callId = read.text("callId");
    call.tool = read.text("tool");
    const nlohmann::json* arguments = read.optionalObject("arguments");
    // Checked before the arguments are copied, so a rejected message costs no copy of what may be
    // a large object.
    if (!read.ok())
        return std::nullopt;
    // A null pointer leaves the empty object that McpToolCall starts with.
    if (arguments)
        call.arguments = *arguments;
    return call;
}

std::optional<AgentChatMessage> AgentChatMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    AgentChatMessage chat;
    chat.chatId = read.text("chatId");
    // The record's own initial value, "assistant", is handed to the reader as the default, so it
    // is written only in the struct.
    chat.role = read.text("role", chat.role);
    chat.content = read.text("content");
    return read.ok() ? std::optional(chat) : std::nullopt;
}

std::optional<VoiceTranscript> VoiceTranscript::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    VoiceTranscript transcript;
    transcript.chatId = read.text("chatId");
    transcript.transcript = read.text("transcript");
    transcript.error = read.text("error");
    // A string "true" is a wrong type like any other: the message is dropped.
    transcript.ok = read.optionalBool("ok").value_or(false);
    return read.ok() ? std::optional(transcript) : std::nullopt;
}

namespace {

// AgentChatDelta is also the tunnel's own record of a streamed piece, so its
// decode lives here rather than on the record.
std::optional<AgentChatDelta> decodeAgentChatDelta(const nlohmann::json& message)
{
    JsonReader read(message);
    AgentChatDelta delta{read.text("chatId"), read.text("delta"), read.optionalText("stopReason")};
    return read.ok() ? std::optional(delta) : std::nullopt;
}

// Widens a record's own decode into the link's message.
template <typename Record, typename Decode>
std::optional<AgentMessage> record(Decode decode, const nlohmann::json& message)
{
    if (std::optional<Record> decoded = decode(message))
        return AgentMessage{std::move(*decoded)};
    return std::nullopt;
}

}  // namespace

std::optional<AgentMessage> decodeAgentMessage(std::string_view text)
{
    const std::optional<TypedMessage> typed = parseTypedMessage(text);
    if (!typed)
        return std::nullopt;
    const nlohmann::json& message = typed->message;
    const std::string& type = typed->type;
    if (type == "AGENT_TUNNEL_OPEN")
        return record<TunnelOpenMessage>(&TunnelOpenMessage::decode, message);
    if (type == "AGENT_TUNNEL_CLOSE")
        return record<TunnelCloseMessage>(&TunnelCloseMessage::decode, message);
    if (type == "MCP_TOOL_CALL")
        return record<McpToolCall>(&McpToolCall::decode, message);
    if (type == "AGENT_CHAT_MSG")
        return record<AgentChatMessage>(&AgentChatMessage::decode, message);
    if (type == "AGENT_CHAT_DELTA")
        return record<AgentChatDelta>(&decodeAgentChatDelta, message);
    if (type == "AGENT_VOICE_TRANSCRIPT")
        return record<VoiceTranscript>(&VoiceTranscript::decode, message);
    return std::nullopt;
}
