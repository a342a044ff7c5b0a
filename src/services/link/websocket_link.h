#pragma once
// One WebSocket connection to the backend and everything about it that is not
// protocol: socket set-up, certificate policy, size limits, a bounded read buffer,
// read pausing, keep-alive, the close grace, telling a drop from a close, and the
// stamping of log lines. The engineer link and the agent link each own one and
// keep only their protocol on top of it.
//
// Owned by its link (BackendConnectionService or AgentBackendConnectionService).
// Thread: the event loop's.
// Callbacks: every signal and `open`'s `done` come from the socket's handlers or the waits, except that `abandon`
// completes a pending `open` and waiting closes inside the call (and `close` with nothing open, at once); never after
// the WebSocketLink is destroyed, and nothing for a socket once it has been abandoned or replaced.

#include <QAbstractSocket>
#include <QDateTime>
#include <QMetaType>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/deadline_wait.h"
#include "base/timing.h"
#include "services/link/websocket_read_gate.h"

class QWebSocket;

// Why a link ended, or why it never opened. Callers decide by `cause`; the words
// the user sees come from `reasonText`.
struct LinkEnd {
    enum class Cause {
        Closed,        // a close handshake ended it; `code` is the close code, `text` the close reason
        Dropped,       // the connection ended without a close frame, or the keep-alive gave it up
        Failed,        // the socket reported an error; `text` is the error
        Refused,       // the server answered the opening handshake without switching protocols, or
                       // ended the connection after receiving it
        Cancelled,     // the owner abandoned the attempt; `text` says why, in the owner's words
        SessionEnded,  // the owner's protocol ended the session before the socket closed;
                       // `text` is what the user is told, and the socket's end follows on its own
    };
    LinkEnd() = default;
    LinkEnd(Cause why, std::optional<int> closeCode, QString words,
            std::optional<QAbstractSocket::SocketError> socketError = std::nullopt)
        : cause(why), code(closeCode), text(std::move(words)), error(socketError)
    {}

    Cause cause = Cause::Dropped;
    std::optional<int> code;
    // The socket's own words (English, for the log), or the owner's for Cancelled
    // and SessionEnded.
    QString text;
    // The socket's error when it reported one (for a connection that ended while
    // opening, the transport's).
    std::optional<QAbstractSocket::SocketError> error;

    // "连接断开 [1000]", "连接断开 [?]" for a drop, "连接错误: " + `sentence`, else `text`.
    QString reasonText() const;
    // Why it failed, as one Chinese sentence for the window: a refused connection,
    // a name not found, a time-out, TLS and certificate failures, the HTTP status of
    // a refused upgrade. Cancelled and SessionEnded keep their owner's words.
    QString sentence() const;
    // The HTTP status of a refused upgrade, when the server sent one.
    std::optional<int> httpStatus() const;
};
Q_DECLARE_METATYPE(LinkEnd)

class WebSocketLink : public QObject {
    Q_OBJECT
public:
    // Runs once per `open`: without a value once the link is open, else with why
    // it never opened (Failed, Refused, Dropped with the socket's text, or
    // Cancelled by `abandon`).
    using OpenDone = std::function<void(std::optional<LinkEnd>)>;

    // Incoming messages and frames above this size end the link (Qt closes it with
    // 1009), so that a hostile server cannot make us buffer gigabytes.
    static constexpr qint64 kMaxIncomingBytes = 16 * 1024 * 1024;
    // How much the socket buffers unparsed. Unbounded, one read could take the
    // whole receive window (32 MiB on a fast link) and parse it in one turn of the
    // event loop, freezing the window. It must hold the largest frame with its
    // header, since a frame is parsed only once it is wholly buffered.
    static constexpr qint64 kSocketReadBufferBytes = kMaxIncomingBytes + 14;
    static inline const QString kHandshakeTimeoutText = QStringLiteral("握手超时，服务器没有应答");
    // The sending side's bound. Once the socket holds more than the high mark
    // unsent (the peer reads slower than we send), the link reports a backlog, and
    // the owner stops producing until it has drained below the low mark. The
    // kernel's own socket buffer keeps the connection busy meanwhile. The link
    // itself stops reading during a backlog too: every frame read may be answered
    // (a ping by a pong, a call by its result), so a peer that sends but does not
    // read cannot make us buffer for it.
    static constexpr qint64 kSendBacklogHighBytes = 1024 * 1024;
    static constexpr qint64 kSendBacklogLowBytes = 256 * 1024;

    // Idle: no socket. Connecting: the opening handshake runs. Open: usable.
    // Closing: no longer sends; waits for the end of the socket (after our close
    // frame, or after an error), which is then reported by `ended`.
    enum class State { Idle, Connecting, Open, Closing };

    // What a missed pong does: close with 1001 (ended then reports the close), or
    // give the connection up at once (ended reports a drop).
    enum class MissedPong { CloseGoingAway, Drop };

    // `logTag` names the owner in its log lines: "[<local time>][Tag] " when
    // `stampTime`, else "[Tag] ".
    WebSocketLink(QString logTag, bool stampTime, QObject* parent = nullptr);
    ~WebSocketLink() override;

    // The owner's waiting times, each measured on the clock. Keep-alive: a ping
    // after `pingInterval` without a pong, and `onMissed` when no pong follows
    // within `pongTimeout` (defaults Timing::kKeepAlive twice, CloseGoingAway). The
    // close grace: how long a close may wait for the server's answer before the
    // socket is dropped (default 10 s). The clock also stamps log lines and `now`;
    // log lines go to standard output unless a sink is set. Each takes effect at
    // the next wait it governs.
    void setKeepAlive(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout,
                      MissedPong onMissed);
    std::chrono::milliseconds pingInterval() const { return m_pingInterval; }
    void setCloseGrace(std::chrono::milliseconds grace) { m_closeGrace = grace; }
    // How long an `open` may wait for the server's handshake answer before it
    // fails (Failed, with the text kHandshakeTimeoutText); default 20 s.
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_handshakeTimeout = timeout; }
    void setClock(Clock clock);
    void setLogSink(std::function<void(const QString&)> sink) { m_log = std::move(sink); }

    QDateTime now() const { return m_clock.now(); }
    void log(const QString& message) const;

    // Opens a socket to `request` offering `subprotocol`, abandoning any earlier
    // one first (see `abandon`). `done` runs later, from the socket's handlers.
    void open(const QNetworkRequest& request, const QString& subprotocol, OpenDone done);
    // Sends our close frame (only an open link sends one) and runs `closed` once
    // the socket has ended, after `ended`; the close grace bounds the wait. With no
    // link open or closing, `closed` runs at once.
    void close(quint16 code, const QString& reason, std::function<void()> closed = {});
    // Silences the socket (nothing more is reported for it) and lets it go: an open
    // one gets a close frame 1000 and the close grace, anything else is dropped. A
    // pending `open` completes at once, Cancelled with `why`; waiting `close`
    // completions run.
    void abandon(const QString& why = {});

    // False (and nothing sent) unless the link is open.
    bool sendText(const QString& text);
    // What the socket holds and has not yet handed to the kernel.
    qint64 queuedSendBytes() const;
    bool hasSendBacklog() const { return m_sendBacklog; }

    // While paused, incoming frames stay unread, so TCP slows the backend down.
    // The keep-alive rests meanwhile, since pongs are not read either. Carries over
    // to the next socket.
    void setReadingPaused(bool paused);
    // Whether incoming frames stay unread now: paused by the owner, or held by a
    // send backlog. While only a backlog holds reading, the keep-alive watches the
    // sending instead: a backlog that moves not one byte for the ping interval and
    // the pong timeout together counts as a missed pong.
    bool isReadingPaused() const { return !m_readGate.isOpen(); }

    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open; }

Q_SIGNALS:
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& frame);
    // The open link's socket reported an error: the link no longer sends and is
    // Closing; its end follows with `ended` unless the owner abandons it.
    void failed(const LinkEnd& end);
    // The socket of an open (or closing) link has ended: Closed or Dropped. The
    // link is Idle again.
    void ended(const LinkEnd& end);
    // The unsent bytes crossed the high mark (true) or fell below the low mark,
    // or the socket holding them was let go (false).
    void sendBacklogChanged(bool backlog);

private:
    void moveTo(State next);
    void watch(QWebSocket* socket);
    void watchTransport(QWebSocket* socket);
    LinkEnd openFailure(std::optional<QAbstractSocket::SocketError> error, const QString& text) const;
    void onConnected(QWebSocket* socket);
    void onSocketError(QWebSocket* socket, QAbstractSocket::SocketError error);
    void onSocketDisconnected(QWebSocket* socket);
    void failOpen(LinkEnd why);
    QWebSocket* takeSocket();
    void forget();
    void onPingDue();
    void onPongOverdue();
    void onHandshakeOverdue();
    void restartKeepAlive();
    void closeSocket(quint16 code, const QString& reason);
    void abortAfterGrace(QWebSocket* socket);
    void startStallWatch();
    void runCloseWaiters();
    void checkSendBacklog();
    void setSendBacklog(bool backlog);
    void onBytesWritten();
    void applyReading();

    QString m_logTag;
    bool m_stampTime;
    State m_state = State::Idle;
    QPointer<QWebSocket> m_socket;
    OpenDone m_pendingOpen;
    std::vector<std::function<void()>> m_closeWaiters;
    bool m_closeSeen = false;    // a close frame went out or came in
    bool m_dropped = false;      // the TCP connection ended without a close frame
    bool m_transportUp = false;  // TCP (and TLS) of the current attempt is up
    bool m_sendBacklog = false;
    bool m_ownerPaused = false;
    MissedPong m_onMissedPong = MissedPong::CloseGoingAway;
    Clock m_clock;
    std::chrono::milliseconds m_pingInterval{Timing::kKeepAlive};
    std::chrono::milliseconds m_pongTimeout{Timing::kKeepAlive};
    std::chrono::milliseconds m_handshakeTimeout{Timing{}.handshakeTimeout};
    std::chrono::milliseconds m_closeGrace{Timing{}.engineerCloseGrace};
    DeadlineWait m_pingWait;
    DeadlineWait m_pongWait;
    DeadlineWait m_handshakeWait;
    DeadlineWait m_stallWait;  // a send backlog that does not move
    WebSocketReadGate m_readGate;
    std::function<void(const QString&)> m_log;
};
