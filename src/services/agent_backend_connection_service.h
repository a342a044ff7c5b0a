#pragma once
// The agent link: the client's second WebSocket connection to the backend, used
// only by the agent service. Owned by the session controller, which connects and
// disconnects it and sends the user's messages; the agent tunnel listens to the
// tunnel, tool-call and chat streams and sends tool results through it. It keeps
// no pairing state: it opens the link, turns each incoming JSON message into an
// event on the stream of its type and reports how the link ended.

#include "models/agent_models.h"
#include "base/result.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class QWebSocket;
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
    static constexpr qint64 kMaxIncomingMessageBytes = 16 * 1024 * 1024;
    static constexpr int kKeepAliveIntervalMs = 30000;
    static constexpr int kProbeTimeoutMs = 15000;
    static constexpr int kCloseTimeoutMs = 5000;

    explicit AgentBackendConnectionService(QObject* parent = nullptr);
    ~AgentBackendConnectionService() override;

    // Seams for tests: where the "[AgentBackendConn] ..." lines go (standard
    // output by default) and how long the keep-alive and probe wait.
    void setLogSink(LogSink sink) { m_log = std::move(sink); }
    void setKeepAliveInterval(int ms) { m_keepAliveMs = ms; }
    void setProbeTimeout(int ms) { m_probeTimeoutMs = ms; }

    // Opens the link. `done` runs once, after this call has returned: with no
    // error when the link is open, else with why it failed. A connect while an
    // earlier one is pending or open replaces it without events.
    void connect(const QString& baseUrl, const QString& agentCode, const std::optional<QString>& sysInfo,
                 const QString& userUuid, ConnectDone done);
    // Closes the link with 1000 "用户断开"; `done` runs once the close has completed
    // (after the `onDisconnected` event it causes), or at once when no link is open.
    void disconnect(std::function<void()> done = {});
    bool isOpen() const { return m_open; }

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
    static void probeStatus(const QUrl& linkUri, int timeoutMs, QObject* context,
                            std::function<void(std::optional<int>)> done);

    // Closes the event streams; the link itself is left as it is.
    void dispose() { m_disposed = true; }

Q_SIGNALS:
    // Each carries the whole decoded JSON object of one incoming message.
    void onTunnelOpen(const nlohmann::json& message);
    void onTunnelClose(const nlohmann::json& message);
    void onMcpToolCall(const nlohmann::json& message);
    void onAgentChatMsg(const nlohmann::json& message);
    void onAgentChatDelta(const nlohmann::json& message);
    void onAgentVoiceTranscript(const nlohmann::json& message);
    // "连接断开 [code]" ("?" when the link ended without a close code) or
    // "连接错误: " + the error text.
    void onDisconnected(const QString& reason);

private:
    // Lets the fuzz targets feed incoming frames without a socket.
    friend class AgentBackendConnectionFrameAccess;

    void log(const QString& message) const;
    void send(const nlohmann::ordered_json& message);
    void handleMessage(const QString& text);
    void onSocketConnected(QWebSocket* socket);
    void onSocketError(QWebSocket* socket, int error);
    void onSocketDisconnected(QWebSocket* socket);
    void onKeepAliveTick();
    void failConnect(AgentConnectError error);
    void forgetSocket();
    void finishDisconnectWaiters();

    LogSink m_log;
    int m_keepAliveMs = kKeepAliveIntervalMs;
    int m_probeTimeoutMs = kProbeTimeoutMs;
    bool m_disposed = false;

    QPointer<QWebSocket> m_socket;  // the channel; none when closed
    QUrl m_uri;
    bool m_open = false;
    bool m_dropped = false;      // the stream ended without a close code
    bool m_awaitingPong = false;
    ConnectDone m_pendingConnect;
    std::vector<std::function<void()>> m_disconnectWaiters;
    QTimer m_keepAlive;
    QTimer m_closeGuard;
};
