#pragma once
// The agent link: the client's second WebSocket connection to the backend, used
// only by the agent session. It keeps no pairing state: it opens the link, raises
// each incoming JSON message, as decodeAgentMessage (models/agent_messages.h)
// decodes it, on that type's stream, and reports how the link ended. The socket itself, its limits,
// keep-alive and close belong to a WebSocketLink. Owned by AgentSession, which
// connects and disconnects it and sends the user's messages; the agent tunnel
// listens to the tunnel, tool-call and chat streams and sends tool results through it.
// Thread: the one event loop.
// Callbacks: `connect`'s and `disconnect`'s `done` run exactly once, from the event loop, never inside the call;
// signals never after the link is gone.

#include "base/result.h"
#include "models/agent_messages.h"
#include "models/agent_models.h"
#include "services/link/websocket_link.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

struct SystemInfo;

// The sentence shown to the user when the backend refused the opening handshake;
// made from the HTTP status that the probe learned.
struct AgentConnectException {
    QString message;

    static AgentConnectException fromStatus(std::optional<int> status);
};

// Why `connect` failed: either the backend refused the handshake, or the network
// layer failed (unreachable, refused TCP, TLS, bad address) with its own text.
struct AgentConnectError {
    std::optional<AgentConnectException> refused;
    QString platformError;

    // What the agent status line shows.
    QString userMessage() const;
};

// The address of the backend's desktop-agent endpoint for this PC. Fails when
// `baseUrl` is not a usable http(s) address with a host.
Result<QUrl> buildAgentDesktopUri(const QString& baseUrl, const QString& agentCode,
                                  const std::optional<QString>& sysInfo, const QString& userUuid);

class AgentBackendConnectionService : public QObject {
    Q_OBJECT
public:
    using ConnectDone = std::function<void(std::optional<AgentConnectError>)>;
    using LogSink = std::function<void(const QString& line)>;

    // Large tool-call arguments (a whole file to write) fit with room to spare;
    // anything bigger from the server is refused rather than buffered.
    static constexpr qint64 kMaxIncomingMessageBytes = WebSocketLink::kMaxIncomingBytes;

    explicit AgentBackendConnectionService(QObject* parent = nullptr);
    ~AgentBackendConnectionService() override;

    // Where the "[AgentBackendConn] ..." lines go (standard output by default),
    // the clock every wait is measured on, and the waits themselves, the
    // product's own lengths (Timing's defaults) until set: the keep-alive (a ping
    // still unanswered when the next one is due ends the link as a drop), the
    // probe, the opening handshake and the close grace.
    void setLogSink(LogSink sink) { m_link.setLogSink(std::move(sink)); }
    void setClock(Clock clock);
    void setKeepAlive(std::chrono::milliseconds interval);
    void setProbeTimeout(std::chrono::milliseconds timeout) { m_probeTimeout = timeout; }
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_link.setHandshakeTimeout(timeout); }
    void setCloseGrace(std::chrono::milliseconds grace) { m_link.setCloseGrace(grace); }

    // Opens the link. `done` runs once, after this call has returned: with no
    // error when the link is open, else with why it failed. A connect while an
    // earlier one is pending or open replaces it without events.
    void connect(const QString& baseUrl, const QString& agentCode, const std::optional<QString>& sysInfo,
                 const QString& userUuid, ConnectDone done);
    // Closes the link with 1000 "用户断开"; `done` runs once the close has completed
    // (after the `onDisconnected` event it causes), or at once when no link is open.
    void disconnect(std::function<void()> done = {});
    bool isOpen() const { return m_link.isOpen(); }

    // The link's sending side over its bound (see WebSocketLink): tool calls wait
    // to start while it is, so that their results do not pile up unsent.
    bool hasSendBacklog() const { return m_link.hasSendBacklog(); }
    qint64 queuedSendBytes() const { return m_link.queuedSendBytes(); }
    // While paused, no more messages are read, so TCP holds the backend back;
    // used while tool calls wait to start. Carries over to the next link.
    void setReadingPaused(bool paused) { m_link.setReadingPaused(paused); }
    bool isReadingPaused() const { return m_link.isReadingPaused(); }

    void sendUserChatMsg(const QString& chatId, const QString& content);
    void sendVoiceMsg(const QString& chatId, const QString& audioBase64, qint64 durationMs);
    // Sends only "error" when an error is given, else "result".
    void sendMcpToolResult(const QString& callId, const std::optional<nlohmann::ordered_json>& error,
                           const std::optional<nlohmann::ordered_json>& result);
    void sendMcpToolResult(const QString& callId, const McpToolResult& outcome)
    {
        sendMcpToolResult(callId, outcome.error, outcome.result);
    }

    // The system facts as the address carries them: Base64 (standard alphabet,
    // padded) of the UTF-8 JSON text of the record.
    static QString encodeSystemInfo(const SystemInfo& info);

    // Asks the link's address once over plain HTTP(S), with the upgrade headers
    // and a fresh key, for the status the backend answers; none when that fails.
    // Used to explain a refused handshake.
    static void probeStatus(const QUrl& linkUri, std::chrono::milliseconds timeout, const Clock& clock,
                            QObject* context, std::function<void(std::optional<int>)> done);

    // Closes the event streams; the link itself is left as it is.
    void dispose() { m_disposed = true; }

Q_SIGNALS:
    // Each carries the record of one incoming message; a message with a field
    // of the wrong JSON type raises nothing.
    void onTunnelOpen(const TunnelOpenMessage& message);
    void onTunnelClose(const TunnelCloseMessage& message);
    void onMcpToolCall(const McpToolCall& call);
    void onAgentChatMsg(const AgentChatMessage& message);
    void onAgentChatDelta(const AgentChatDelta& delta);
    void onAgentVoiceTranscript(const VoiceTranscript& transcript);
    // Closed or Dropped when the link ended, Failed on a socket error; its
    // `reasonText()` is "连接断开 [code]" ("?" when the link ended without a close
    // code) or "连接错误: " + the error text.
    void onDisconnected(const LinkEnd& end);
    // Not one of the protocol's streams: the send backlog began (true) or ended.
    // Emitted directly.
    void sendBacklogChanged(bool backlog);

private:
    // Lets the fuzz targets feed incoming frames without a socket.
    friend class AgentBackendConnectionFrameAccess;

    void log(const QString& message) const { m_link.log(message); }
    void send(const nlohmann::ordered_json& message);
    void handleMessage(const QString& text);
    void onOpenDone(std::optional<LinkEnd> failure, const ConnectDone& done);
    void onLinkFailed(const LinkEnd& end);
    void onLinkEnded(const LinkEnd& end);

    WebSocketLink m_link;
    Clock m_clock;
    std::chrono::milliseconds m_probeTimeout{Timing{}.agentProbeTimeout};
    bool m_disposed = false;
    QUrl m_uri;
};
