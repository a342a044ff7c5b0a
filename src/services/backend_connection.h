#pragma once
// The client end of the engineer service's WebSocket link: builds the endpoint
// URI, registers this PC under its access code, sends the shell's output and
// turns every incoming frame into a typed event. It keeps no session logic (no
// reconnect, no shell). The session controller owns one instance for the life of
// the window; the upload receiver gets sendRawMessage for its replies.
//
// Events are plain Qt signals emitted from the socket handlers; the controller
// connects with Qt::QueuedConnection so that they arrive after the raising call.

#include "base/result.h"
#include "models/session.h"
#include "models/system_info.h"
#include "services/websocket_read_gate.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QWebSocket;

// "https://h/base/" -> "wss://h/base/desktop"; fails with "后端 URL 不能为空" or
// "后端 URL 须以 http:// 或 https:// 开头" (or the URL parser's error).
Result<QUrl> buildDesktopWebSocketUri(const QString& backendUrl);

// Binary frame layout: 36 bytes upload id (one character per byte), 4 bytes
// big-endian sequence number, then the payload. Shorter frames yield nothing.
std::optional<UploadChunk> decodeUploadChunkFrame(const QByteArray& frame);

class BackendConnectionService : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(Status)>;

    // Incoming messages and frames above these sizes end the link (Qt closes it
    // with 1009): room for 1 MiB upload chunks and large chat or upload messages,
    // without letting a hostile server make us buffer gigabytes.
    static constexpr qint64 kMaxIncomingMessageBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxIncomingFrameBytes = 16 * 1024 * 1024;
    // How much the socket buffers unparsed. Unbounded, one read could take the
    // whole receive window (32 MiB on a fast link) and parse it in one turn of
    // the event loop, freezing the window. It must hold the largest frame with
    // its header, since a frame is parsed only once it is wholly buffered.
    static constexpr qint64 kSocketReadBufferBytes = kMaxIncomingFrameBytes + 14;

    explicit BackendConnectionService(QObject* parent = nullptr);
    ~BackendConnectionService() override;

    // Seams for tests: keep-alive timing (30 s / 30 s), how long a close may wait
    // for the server's answer before the socket is dropped, the clock of log
    // lines and durations, and where log lines go (standard output by default).
    void setKeepAlive(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout);
    void setCloseGrace(std::chrono::milliseconds grace) { m_closeGrace = grace; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setLogSink(std::function<void(const QString&)> sink) { m_log = std::move(sink); }

    // Opens the link and sends REGISTER; `done` runs once, after REGISTER went out
    // or with the URI's or the WebSocket's error. A link that is still open (or
    // opening) is closed first and reports nothing more.
    void connect(const QString& backendUrl, const QString& accessCode, const QString& deviceId,
                 const SystemInfo& systemInfo, const QString& userUuid, Completion done);
    // Closes the link with 1000 "用户主动断开"; `done` runs once the close completed.
    // An attempt still opening is abandoned (its `done` fails with "连接已取消").
    void disconnect(std::function<void()> done = {});

    // Each is dropped silently when no link is open.
    void sendOutput(const QByteArray& data);
    void sendInitAck(const QString& title);
    void sendSessionEnd(int exitCode);
    void sendHumanChatMsg(const QString& chatId, const QString& content);
    void sendRawMessage(const OrderedJson& message);

    // Ends every event stream (no signal is delivered afterwards). The link itself
    // stays as it is.
    void dispose();

    // While paused, incoming frames stay unread, so TCP slows the backend down;
    // used while the upload writers are behind. The keep-alive rests meanwhile,
    // since the server's pongs are not read either. Carries over to new links.
    void setReadingPaused(bool paused);
    bool isReadingPaused() const { return !m_readGate.isOpen(); }

    bool isConnected() const { return m_attached; }
    std::optional<QDateTime> connectedAt() const { return m_connectedAt; }

Q_SIGNALS:
    void onInit(InitMessage message);
    void onInput(QByteArray data);
    void onResize(ResizeMessage message);
    void onPause();
    void onResume();
    void onDisconnected(QString reason);
    void onUploadBegin(JsonObject message);
    void onUploadChunk(UploadChunk chunk);
    void onUploadCommit(JsonObject message);
    void onUploadAbort(JsonObject message);
    void onHumanChatMsg(JsonObject message);

private:
    // Lets the fuzz targets feed frames without a socket.
    friend class BackendConnectionFrameAccess;

    void log(const QString& message) const;
    void watch(QWebSocket* socket);
    void onOpened(QWebSocket* socket, OrderedJson registration);
    void onSocketError(QWebSocket* socket);
    void onSocketDisconnected(QWebSocket* socket);
    void onTextMessage(const QString& text);
    void onBinaryMessage(const QByteArray& frame);
    void handleSessionEnd();
    void onPingDue();
    void onPongOverdue();
    void restartKeepAlive();
    void closeSocket(QWebSocket* socket, quint16 code, const QString& reason);
    void abandonSocket();
    void detach();
    void finishConnect(Status status);
    qint64 durationSec() const;
    void send(const OrderedJson& message);

    QPointer<QWebSocket> m_socket;  // the latest socket, until its stream has ended
    bool m_attached = false;        // the "channel": open and ours to send on
    bool m_closeStarted = false;    // a close frame went out or came in
    bool m_dropped = false;         // the TCP connection ended without a close frame
    std::optional<QDateTime> m_connectedAt;
    Completion m_pendingConnect;
    std::vector<std::function<void()>> m_pendingDisconnects;
    QTimer m_pingTimer;
    QTimer m_pongTimer;
    WebSocketReadGate m_readGate;
    std::chrono::milliseconds m_closeGrace{10000};
    std::function<QDateTime()> m_clock;
    std::function<void(const QString&)> m_log;
};
