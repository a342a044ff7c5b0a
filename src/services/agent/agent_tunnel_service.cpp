#include "services/agent/agent_tunnel_service.h"

#include "services/agent/agent_tool_approval.h"

#include "services/agent/agent_backend_connection_service.h"
#include "services/agent/mcp_tool_executor.h"

AgentTunnelService::AgentTunnelService(AgentBackendConnectionService* link, McpToolExecutor* executor, Clock clock,
                                       QObject* parent)
    : QObject(parent), m_link(link), m_executor(executor), m_clock(std::move(clock))
{
    using Link = AgentBackendConnectionService;
    m_subscriptions = {
        connect(link, &Link::onTunnelOpen, this, &AgentTunnelService::handleTunnelOpen),
        connect(link, &Link::onTunnelClose, this, &AgentTunnelService::handleTunnelClose),
        connect(link, &Link::onMcpToolCall, this, &AgentTunnelService::handleToolCall),
        connect(link, &Link::onAgentChatMsg, this, &AgentTunnelService::handleChatMessage),
        connect(link, &Link::onAgentChatDelta, this, &AgentTunnelService::handleChatDelta),
        connect(link, &Link::onDisconnected, this,
                [this] {
                    // Nothing waiting can be answered on this link any more.
                    m_waiting.clear();
                    setToolCallsAllowed(false);
                }),
        connect(link, &Link::sendBacklogChanged, this,
                [this](bool backlog) {
                    if (!backlog)
                        startWaitingCalls();
                }),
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
    chat.timestamp = m_clock.nowUtc();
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
    if (!m_approval)
        return take(call);
    QPointer<AgentBackendConnectionService> link = m_link;
    QPointer<AgentTunnelService> self(this);
    m_approval->submit(
        call,
        [self, call] {
            if (self)
                self->take(call);
        },
        [link, callId = call.callId](const QString& message) {
            if (link)
                link->sendMcpToolResult(callId, McpToolResult::failure(AgentToolApproval::kDeniedCode, message));
        });
}

void AgentTunnelService::take(const McpToolCall& call)
{
    m_waiting.push_back(call);
    startWaitingCalls();
}

void AgentTunnelService::startWaitingCalls()
{
    while (!m_waiting.empty() && m_running < kMostCallsRunning && !(m_link && m_link->hasSendBacklog())) {
        McpToolCall call = std::move(m_waiting.front());
        m_waiting.pop_front();
        run(call);
    }
    if (m_link)
        m_link->setReadingPaused(!m_waiting.empty());
}

void AgentTunnelService::run(const McpToolCall& call)
{
    ++m_running;
    QPointer<AgentBackendConnectionService> link = m_link;
    QPointer<AgentTunnelService> self(this);
    m_executor->execute(call.tool, call.arguments, [self, link, callId = call.callId](McpToolResult outcome) {
        if (link)
            link->sendMcpToolResult(callId, outcome);
        if (!self)
            return;
        --self->m_running;
        self->startWaitingCalls();
    });
}

// Calls taken during a pairing that has ended have no agent left to act for.
void AgentTunnelService::answerWaitingCallsRefused()
{
    std::deque<McpToolCall> refused = std::exchange(m_waiting, {});
    for (const McpToolCall& call : refused) {
        if (m_link)
            m_link->sendMcpToolResult(call.callId,
                                      McpToolResult::failure(QStringLiteral("TOOL_ERROR"), kNotPairedMessage));
    }
    if (m_link)
        m_link->setReadingPaused(false);
}

// Each open tunnel is a new pairing: what the user allowed for the last one
// does not carry over, and calls still waiting for an answer have no agent left.
void AgentTunnelService::setToolCallsAllowed(bool allowed)
{
    m_toolCallsAllowed = allowed;
    if (!allowed)
        answerWaitingCallsRefused();
    if (m_approval)
        m_approval->endPairing();
}
