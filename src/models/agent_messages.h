#pragma once
// Records of the agent link's incoming JSON messages and the link's decoder:
// every text frame becomes one AgentMessage here, so that the link only
// dispatches and the tunnel and the session receive records, never the raw
// message. Each decode follows the reader's rule (see json_reader.h) and gives
// none for a message to drop.

#include "models/agent_models.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

struct TunnelOpenMessage {
    QString agentId;
    QString agentUuid;
    QString agentDisplayName;

    static std::optional<TunnelOpenMessage> decode(const nlohmann::json& message);
    bool operator==(const TunnelOpenMessage&) const = default;
};

struct TunnelCloseMessage {
    std::optional<QString> reason;

    static std::optional<TunnelCloseMessage> decode(const nlohmann::json& message);
    bool operator==(const TunnelCloseMessage&) const = default;
};

// The tool executor reads its arguments by name per tool, so they stay a JSON
// object (an empty one when none were given). Its depth is bounded by the
// parser like every incoming value.
struct McpToolCall {
    QString callId;
    QString tool;
    nlohmann::json arguments = nlohmann::json::object();

    static std::optional<McpToolCall> decode(const nlohmann::json& message);
    bool operator==(const McpToolCall&) const = default;
};

// One whole chat message of the agent; the tunnel stamps it on receipt.
struct AgentChatMessage {
    QString chatId;
    QString role = QStringLiteral("assistant");
    QString content;

    static std::optional<AgentChatMessage> decode(const nlohmann::json& message);
    bool operator==(const AgentChatMessage&) const = default;
};

// The recognised text of one voice message of the user, or why there is none.
struct VoiceTranscript {
    QString chatId;
    QString transcript;
    QString error;    // "empty" when nothing was heard
    bool ok = false;  // true only when the backend said so with a JSON true

    static std::optional<VoiceTranscript> decode(const nlohmann::json& message);
    bool operator==(const VoiceTranscript&) const = default;
};

// One incoming text frame of the agent link, by its "type".
using AgentMessage =
    std::variant<TunnelOpenMessage, TunnelCloseMessage, McpToolCall, AgentChatMessage, AgentChatDelta, VoiceTranscript>;

// None for a frame to drop without an answer: not JSON, no object, no string
// "type", a type the link does not take, or a message its record refuses.
std::optional<AgentMessage> decodeAgentMessage(std::string_view text);

Q_DECLARE_METATYPE(TunnelOpenMessage)
Q_DECLARE_METATYPE(TunnelCloseMessage)
Q_DECLARE_METATYPE(McpToolCall)
Q_DECLARE_METATYPE(AgentChatMessage)
Q_DECLARE_METATYPE(VoiceTranscript)
