#pragma once
// Records of the agent service: the pairing state and identity of the agent,
// one streamed piece of a reply, and the outcome of one tool call. Built by the
// agent tunnel and the tool executor, read by the session controller.

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

enum class TunnelState { disconnected, paired };

struct AgentInfo {
    QString agentCode;  // as typed by the user
    QString agentId;
    QString agentUuid;  // stable; the chat history is kept per agentUuid
    QString agentDisplayName;

    bool operator==(const AgentInfo&) const = default;
};

struct AgentChatDelta {
    QString chatId;
    QString delta;
    std::optional<QString> stopReason;  // only on the last piece of a reply

    bool operator==(const AgentChatDelta&) const = default;
};

// Exactly one of `result` and `error` is set; `error` holds "code" and "message".
struct McpToolResult {
    std::optional<nlohmann::ordered_json> result;
    std::optional<nlohmann::ordered_json> error;

    static McpToolResult success(nlohmann::ordered_json result);
    static McpToolResult failure(const QString& code, const QString& message);
};

Q_DECLARE_METATYPE(TunnelState)
Q_DECLARE_METATYPE(AgentInfo)
Q_DECLARE_METATYPE(std::optional<AgentInfo>)
Q_DECLARE_METATYPE(AgentChatDelta)
