#include "services/agent/agent_tunnel_service.h"

#include "services/agent/agent_tool_approval.h"

#include "services/agent/agent_backend_connection_service.h"
#include "services/agent/mcp_tool_executor.h"

AgentTunnelService::AgentTunnelService(AgentBackendConnectionService* link, McpToolExecutor* executor, QObject* parent)
    : QObject(parent), m_link(link), m_executor(executor)
{
    using Link = AgentBackendConnectionService;
    m_subscriptions = {
        connect(link, &Link::onTunnelOpen, this, &AgentTunnelService::handleTunnelOpen),
        connect(link, &Link::onTunnelClose, this, &AgentTunnelService::handleTunnelClose),
        connect(link, &Link::onMcpToolCall, this, &AgentTunnelService::handleToolCall),
        connect(link, &Link::onAgentChatMsg, this, &AgentTunnelService::handleChatMessage),
        connect(link, &Link::onAgentChatDelta, this, &AgentTunnelService::handleChatDelta),
        connect(link, &Link::onDisconnected, this, [this] { setToolCallsAllowed(false); }),
    };
}

void AgentTunnelService::setAgentCode(const QString& code)
{
    m_agentInfo = AgentInfo{code, QString(), QString(), QString()};
    // A new connect follows: its link has no tunnel until the backend opens one.
    setToolCallsAllowed(false);
}

void AgentTunnelService::dispose()
{
    for (const QMetaObject::Connection& subscription : m_subscriptions)
        disconnect(subscription);
    m_subscriptions.clear();
    m_disposed = true;
}

void AgentTunnelService::handleTunnelOpen(const TunnelOpenMessage& message)
{
    const AgentInfo info{m_agentInfo ? m_agentInfo->agentCode : QString(), message.agentId, message.agentUuid,
                         message.agentDisplayName};
    m_state = TunnelState::paired;
    setToolCallsAllowed(true);
    m_agentInfo = info;
    m_closeReason.reset();
    if (m_disposed)
        return;
    Q_EMIT onAgentInfo(info);
    Q_EMIT onTunnelStateChange(TunnelState::paired);
}

void AgentTunnelService::handleTunnelClose(const TunnelCloseMessage& message)
{
    m_closeReason = message.reason;
    m_state = TunnelState::disconnected;
    setToolCallsAllowed(false);
    m_agentInfo.reset();
    if (m_disposed)
        return;
    Q_EMIT onAgentInfo(std::nullopt);
    Q_EMIT onTunnelStateChange(TunnelState::disconnected);
}

void AgentTunnelService::handleChatMessage(const AgentChatMessage& message)
{
    if (m_disposed)
        return;
    ChatMessage chat;
    chat.chatId = message.chatId;
    chat.role = message.role;
    chat.content = message.content;
    Q_EMIT onChatMessage(chat);
}

void AgentTunnelService::handleChatDelta(const AgentChatDelta& delta)
{
    if (!m_disposed)
        Q_EMIT onChatDelta(delta);
}

void AgentTunnelService::handleToolCall(const McpToolCall& call)
{
    // Only the agent the user sees paired may act on this PC: before the tunnel
    // opens, after it closes and once its link has ended, a call is refused and
    // nothing runs.
    if (!m_toolCallsAllowed) {
        if (m_link)
            m_link->sendMcpToolResult(call.callId,
                                      McpToolResult::failure(QStringLiteral("TOOL_ERROR"), kNotPairedMessage));
        return;
    }
    // Not waited for: further messages, more tool calls among them, are handled
    // while this one runs, and each is answered when it finishes.
    QPointer<AgentBackendConnectionService> link = m_link;
    const QString callId = call.callId;
    auto run = [executor = m_executor, link, call] {
        executor->execute(call.tool, call.arguments, [link, callId = call.callId](McpToolResult outcome) {
            if (link)
                link->sendMcpToolResult(callId, outcome);
        });
    };
    if (!m_approval)
        return run();
    m_approval->submit(call, std::move(run), [link, callId](const QString& message) {
        if (link)
            link->sendMcpToolResult(callId, McpToolResult::failure(AgentToolApproval::kDeniedCode, message));
    });
}

// Each open tunnel is a new pairing: what the user allowed for the last one
// does not carry over, and calls still waiting for an answer have no agent left.
void AgentTunnelService::setToolCallsAllowed(bool allowed)
{
    m_toolCallsAllowed = allowed;
    if (m_approval)
        m_approval->endPairing();
}
