#include "models/agent_messages.h"

#include "models/json_reader.h"

std::optional<TunnelOpenMessage> TunnelOpenMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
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
    if (!read.ok())
        return std::nullopt;
    if (arguments)
        call.arguments = *arguments;
    return call;
}

std::optional<AgentChatMessage> AgentChatMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    AgentChatMessage chat;
    chat.chatId = read.text("chatId");
    chat.role = read.text("role", chat.role);
    chat.content = read.text("content");
    return read.ok() ? std::optional(chat) : std::nullopt;
}

std::optional<AgentChatDelta> decodeAgentChatDelta(const nlohmann::json& message)
{
    JsonReader read(message);
    AgentChatDelta delta{read.text("chatId"), read.text("delta"), read.optionalText("stopReason")};
    return read.ok() ? std::optional(delta) : std::nullopt;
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
