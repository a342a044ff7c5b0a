#pragma once
// Turns the agent link's decoded messages into the agent session's typed state and
// events: whether an agent is paired and which, its chat messages (stamped by the
// session's Clock) and streamed reply pieces, and its tool calls, which run in the
// tool executor while a tunnel is open (and are refused outside one) and are
// answered through the link as each finishes. It does not touch the interface, the
// audit log or the chat history. Owned by AgentSession.
// Thread: the one event loop.
// Callbacks: signals are raised from the link's events, never inside an operation of the tunnel, never after dispose().

#include "base/clock.h"
#include "models/agent_messages.h"
#include "models/agent_models.h"
#include "models/chat_message.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

class AgentBackendConnectionService;
class AgentToolApproval;
class McpToolExecutor;

class AgentTunnelService : public QObject {
    Q_OBJECT
public:
    // The "message" of the TOOL_ERROR that answers a tool call outside a pairing.
    static inline const QString kNotPairedMessage = QStringLiteral("Agent 未配对，工具调用已拒绝");
    // A result can be a thousand times the size of its call (a 1 MiB file of
    // control characters is 6 MiB of JSON), so calls are taken as their results
    // can be sent: at most this many run at once, none starts while the link has
    // a send backlog, and while any waits the link reads no more messages.
    static constexpr int kMostCallsRunning = 4;

    // Subscribes to the link at once. `clock` stamps each chat message as it arrives.
    AgentTunnelService(AgentBackendConnectionService* link, McpToolExecutor* executor, Clock clock,
                       QObject* parent = nullptr);

    // The code the user entered; carried into the agent info of the next tunnel
    // open. Emits nothing.
    void setAgentCode(const QString& code);
    // The "reason" of the last tunnel close; none after a tunnel open.
    std::optional<QString> closeReason() const { return m_closeReason; }
    TunnelState state() const { return m_state; }
    int runningCalls() const { return m_running; }
    qsizetype waitingCalls() const { return qsizetype(m_waiting.size()); }
    std::optional<AgentInfo> agentInfo() const { return m_agentInfo; }

    // Cancels the subscriptions to the link, then closes the streams.
    void dispose();
    // Tool calls then wait for the user's answer where `approval` asks for one;
    // the approval must outlive the tunnel.
    void setApproval(AgentToolApproval* approval) { m_approval = approval; }

Q_SIGNALS:
    // On a tunnel open the agent info always comes before `paired`.
    void onTunnelStateChange(TunnelState state);
    void onAgentInfo(const std::optional<AgentInfo>& info);
    void onChatMessage(const ChatMessage& message);
    void onChatDelta(const AgentChatDelta& delta);

private:
    void handleTunnelOpen(const TunnelOpenMessage& message);
    void handleTunnelClose(const TunnelCloseMessage& message);
    void handleToolCall(const McpToolCall& call);
    void handleChatMessage(const AgentChatMessage& message);
    void handleChatDelta(const AgentChatDelta& delta);
    void setToolCallsAllowed(bool allowed);
    // Runs `call` now if a slot is free and the link can take its result, else
    // queues it in arrival order.
    void take(const McpToolCall& call);
    void startWaitingCalls();
    void run(const McpToolCall& call);
    void answerWaitingCallsRefused();

    QPointer<AgentBackendConnectionService> m_link;
    McpToolExecutor* m_executor;
    Clock m_clock;
    AgentToolApproval* m_approval = nullptr;
    TunnelState m_state = TunnelState::disconnected;
    std::optional<AgentInfo> m_agentInfo;
    std::optional<QString> m_closeReason;
    // Between a tunnel open and the next close, link end or new connect.
    bool m_toolCallsAllowed = false;
    std::deque<McpToolCall> m_waiting;
    int m_running = 0;
    std::vector<QMetaObject::Connection> m_subscriptions;
    bool m_disposed = false;
};
