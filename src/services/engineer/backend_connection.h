#pragma once
// The client end of the engineer service's WebSocket link: builds the endpoint
// URI, registers this PC under its access code, sends the shell's output and
// raises every incoming frame, as decodeEngineerMessage and decodeUploadChunkFrame
// (models/engineer_messages.h) decode it, on its typed event. It keeps no session logic (no
// reconnect, no shell). The socket itself, its limits, keep-alive and close belong
// to a WebSocketLink. Owned by EngineerSession, which connects with
// Qt::QueuedConnection; the upload receiver gets sendRawMessage for its replies.
// Thread: the one event loop.
// Callbacks: `connect`'s and `disconnect`'s `done` run exactly once, from the event loop, never inside the call;
// signals never after the link is gone.

#include "base/clock.h"
#include "base/result.h"
#include "models/engineer_messages.h"
#include "models/session.h"
#include "models/system_info.h"
#include "services/engineer/output_frame.h"
#include "services/link/websocket_link.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

// "https://h/base/" -> "wss://h/base/desktop"; fails with "后端 URL 不能为空" or
// "后端 URL 须以 http:// 或 https:// 开头" (or the URL parser's error).
Result<QUrl> buildDesktopWebSocketUri(const QString& backendUrl);

class BackendConnectionService : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(Status)>;

    // Incoming messages and frames above these sizes end the link (Qt closes it
    // with 1009): room for 1 MiB upload chunks and large chat or upload messages.
    static constexpr qint64 kMaxIncomingMessageBytes = WebSocketLink::kMaxIncomingBytes;
    static constexpr qint64 kMaxIncomingFrameBytes = WebSocketLink::kMaxIncomingBytes;
    static constexpr qint64 kSocketReadBufferBytes = WebSocketLink::kSocketReadBufferBytes;

    explicit BackendConnectionService(QObject* parent = nullptr);
    ~BackendConnectionService() override;

    // Seams for tests: keep-alive timing (30 s / 30 s; a missed pong closes with
    // 1001), how long a close may wait for the server's answer before the socket is
    // dropped, the clock of log lines and durations, and where log lines go
    // (standard output by default).
    void setKeepAlive(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout);
    void setCloseGrace(std::chrono::milliseconds grace) { m_link.setCloseGrace(grace); }
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_link.setHandshakeTimeout(timeout); }
    void setClock(Clock clock) { m_link.setClock(std::move(clock)); }
    void setLogSink(std::function<void(const QString&)> sink) { m_link.setLogSink(std::move(sink)); }

    // Opens the link and sends REGISTER; `done` runs once, after REGISTER went out
    // or with the URI's or the WebSocket's error. A link that is still open (or
    // opening) is closed first and reports nothing more.
    void connect(const QString& backendUrl, const QString& accessCode, const QString& deviceId,
                 const SystemInfo& systemInfo, const QString& userUuid, Completion done);
    // Why the last connect failed to open the socket (Refused: the server answered
    // the upgrade without switching; Cancelled: the attempt was abandoned); none
    // after a success or a URI error. Read it in `done`.
    std::optional<LinkEnd::Cause> lastOpenFailure() const { return m_openFailure; }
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
    void setReadingPaused(bool paused)
    {
        m_uploadsHold = paused;
        applyReadHolds();
    }
    // The same for the shell's input: while the shell reads none of what it was
    // given, no more INPUT is read, and the backend waits as a terminal's writer does.
    void setInputHeld(bool held)
    {
        m_inputHold = held;
        applyReadHolds();
    }
    bool isReadingPaused() const { return m_link.isReadingPaused(); }

    // Unsent output beyond the link's bound: see WebSocketLink::kSendBacklogHighBytes.
    qint64 queuedSendBytes() const { return m_link.queuedSendBytes(); }
    bool hasSendBacklog() const { return m_link.hasSendBacklog(); }

    bool isConnected() const { return m_link.isOpen(); }
    std::optional<QDateTime> connectedAt() const { return m_connectedAt; }

Q_SIGNALS:
    void onInit(InitMessage message);
    void onInput(QByteArray data);
    void onResize(ResizeMessage message);
    void onPause();
    void onResume();
    // Closed or Dropped when the socket ended, Failed on a socket error (usually
    // followed by the socket's end), SessionEnded when the engineer ended the
    // session (followed by the end of the close it starts). `reasonText()` is what
    // the user is shown.
    void onDisconnected(LinkEnd end);
    void onUploadBegin(UploadBeginMessage message);
    void onUploadChunk(UploadChunk chunk);
    void onUploadCommit(UploadCommitMessage message);
    void onUploadAbort(UploadAbortMessage message);
    void onHumanChatMsg(HumanChatMessage message);
    // Not one of the protocol's streams: the link's sending side is over its bound
    // (true) or has drained (false). Emitted directly, so that the producer stops
    // before it makes more.
    void sendBacklogChanged(bool backlog);

private:
    // Lets the fuzz targets feed frames without a socket.
    friend class BackendConnectionFrameAccess;

    void log(const QString& message) const { m_link.log(message); }
    void onOpened(const OrderedJson& registration, const Completion& done);
    void onLinkFailed(const LinkEnd& end);
    void onLinkEnded(const LinkEnd& end);
    void onTextMessage(const QString& text);
    void onBinaryMessage(const QByteArray& frame);
    void handleSessionEnd();
    qint64 durationSec() const;
    void send(const OrderedJson& message);
    void applyReadHolds() { m_link.setReadingPaused(m_uploadsHold || m_inputHold); }

    WebSocketLink m_link;
    bool m_uploadsHold = false;
    bool m_inputHold = false;
    OutputFrameBuilder m_outputFrame;
    // Set while the link is ours to use: from the opening until an end, an error
    // or the engineer's SESSION_END.
    std::optional<QDateTime> m_connectedAt;
    std::optional<LinkEnd::Cause> m_openFailure;
};
