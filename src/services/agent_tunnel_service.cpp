#include "services/agent_tunnel_service.h"

#include "services/agent_backend_connection_service.h"
#include "services/mcp_tool_executor.h"

namespace {

// Reads the string fields of one message: a missing or null key gives the
// default; any other JSON type than a string spoils the whole message.
class Fields {
public:
    explicit Fields(const nlohmann::json& message) : m_message(message) {}

    bool bad() const { return m_bad; }

    std::optional<QString> optionalText(const char* key)
    {
        const auto it = m_message.find(key);
        if (it == m_message.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            m_bad = true;
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    }

    QString text(const char* key, const QString& fallback = QString())
    {
        return optionalText(key).value_or(fallback);
    }

private:
    const nlohmann::json& m_message;
    bool m_bad = false;
};

}  // namespace

AgentTunnelService::AgentTunnelService(AgentBackendConnectionService* link, McpToolExecutor* executor,
                                       QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_executor(executor)
{
    using Link = AgentBackendConnectionService;
    m_subscriptions = {
        connect(link, &Link::onTunnelOpen, this, &AgentTunnelService::handleTunnelOpen),
        connect(link, &Link::onTunnelClose, this, &AgentTunnelService::handleTunnelClose),
        connect(link, &Link::onMcpToolCall, this, &AgentTunnelService::handleToolCall),
        connect(link, &Link::onAgentChatMsg, this, &AgentTunnelService::handleChatMessage),
        connect(link, &Link::onAgentChatDelta, this, &AgentTunnelService::handleChatDelta),
    };
}

void AgentTunnelService::setAgentCode(const QString& code)
{
    m_agentInfo = AgentInfo{code, QString(), QString(), QString()};
}

void AgentTunnelService::dispose()
{
    for (const QMetaObject::Connection& subscription : m_subscriptions)
        disconnect(subscription);
    m_subscriptions.clear();
    m_disposed = true;
}

void AgentTunnelService::handleTunnelOpen(const nlohmann::json& message)
{
    Fields fields(message);
    AgentInfo info{m_agentInfo ? m_agentInfo->agentCode : QString(), fields.text("agentId"),
                   fields.text("agentUuid"), fields.text("agentDisplayName")};
    if (fields.bad())
        return;
    m_state = TunnelState::paired;
    m_agentInfo = info;
    m_closeReason.reset();
    if (m_disposed)
        return;
    Q_EMIT onAgentInfo(info);
    Q_EMIT onTunnelStateChange(TunnelState::paired);
}

void AgentTunnelService::handleTunnelClose(const nlohmann::json& message)
{
    Fields fields(message);
    const std::optional<QString> reason = fields.optionalText("reason");
    if (fields.bad())
        return;
    m_closeReason = reason;
    m_state = TunnelState::disconnected;
    m_agentInfo.reset();
    if (m_disposed)
        return;
    Q_EMIT onAgentInfo(std::nullopt);
    Q_EMIT onTunnelStateChange(TunnelState::disconnected);
}

void AgentTunnelService::handleChatMessage(const nlohmann::json& message)
{
    Fields fields(message);
    ChatMessage chat;
    chat.chatId = fields.text("chatId");
    chat.role = fields.text("role", QStringLiteral("assistant"));
    chat.content = fields.text("content");
    if (fields.bad() || m_disposed)
        return;
    Q_EMIT onChatMessage(chat);
}

void AgentTunnelService::handleChatDelta(const nlohmann::json& message)
{
    Fields fields(message);
    const AgentChatDelta delta{fields.text("chatId"), fields.text("delta"), fields.optionalText("stopReason")};
    if (fields.bad() || m_disposed)
        return;
    Q_EMIT onChatDelta(delta);
}

void AgentTunnelService::handleToolCall(const nlohmann::json& message)
{
    Fields fields(message);
    const QString callId = fields.text("callId");
    const QString tool = fields.text("tool");
    if (fields.bad())
        return;
    nlohmann::json arguments = nlohmann::json::object();
    if (const auto it = message.find("arguments"); it != message.end() && !it->is_null()) {
        if (!it->is_object())
            return;
        arguments = *it;
    }
    // Not waited for: further messages, more tool calls among them, are handled
    // while this one runs, and each is answered when it finishes.
    QPointer<AgentBackendConnectionService> link = m_link;
    m_executor->execute(tool, arguments, [link, callId](McpToolResult outcome) {
        if (link)
            link->sendMcpToolResult(callId, outcome);
    });
}
