#pragma once
// A stand-in for the backend service in tests: one local server (plain or TLS)
// that speaks the server side of the WebSocket protocol on both endpoints, records
// everything the client sends and lets the test script what comes back.
//
// The WebSocket server side is written here on top of QTcpServer rather than with
// QWebSocketServer, because tests need things a well-behaved server never does:
// refuse the opening handshake with a chosen HTTP status, send a close frame
// without a status code, drop the TCP connection without any close frame, and
// stop answering pings.
//
// Usage:
//
//     FakeBackend backend;                       // or FakeBackend(FakeBackend::Security::Tls)
//     ASSERT_TRUE(backend.start());
//     service.connect(backend.baseUrl(), ...);   // "http://127.0.0.1:PORT/base"
//     FakeBackendConnection* peer = backend.waitForConnection();
//     ASSERT_TRUE(peer && peer->waitForTextFrames(1));
//     auto reg = peer->textJson(0);              // the client's first message
//     peer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
//     peer->close(1000);  /  peer->closeWithoutCode();  /  peer->drop();
//
// Endpoints (below the base path, default "/base"):
//   "<base>/desktop"        subprotocol "orvane"         (the engineer link)
//   "<base>/desktop-agent"  subprotocol "agent-desktop"  (the agent link)
// Any other path is answered with 404; a GET without WebSocket upgrade headers
// with 400. With setRefusalStatus(N) every request on either endpoint, upgrade
// or plain GET (the agent link's probe), is answered with HTTP status N, and
// with setRefusalClosesAtOnce(true) by its status line alone.
//
// Everything runs on the caller's event loop; the wait helpers spin it.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class QSslSocket;
class QTcpServer;

// The head of one HTTP request as the server received it.
struct FakeHttpRequest {
    QString method;                        // "GET"
    QString target;                        // request target as sent: path and query
    QString path;                          // decoded path, e.g. "/base/desktop"
    QUrlQuery query;                       // decoded query items
    QMap<QByteArray, QByteArray> headers;  // names lower-cased

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool isWebSocketUpgrade() const;
    QStringList offeredSubprotocols() const;  // Sec-WebSocket-Protocol, split and trimmed
};

// An upload chunk as the backend sends it in a binary frame: the upload id
// (36 characters), the sequence number as 4 big-endian bytes, then the payload.
QByteArray uploadChunkFrame(const QString& uploadId, quint32 seq, const QByteArray& payload);

// The server's end of one accepted WebSocket connection. Owned by FakeBackend.
class FakeBackendConnection : public QObject {
    Q_OBJECT
public:
    enum class Endpoint { Desktop, DesktopAgent };

    Endpoint endpoint() const { return m_endpoint; }
    const FakeHttpRequest& request() const { return m_request; }
    // The subprotocol the server chose in its 101 answer (empty when none).
    QString subprotocol() const { return m_subprotocol; }

    // What the client sent, in arrival order (messages reassembled from fragments).
    const QList<QByteArray>& textFrames() const { return m_texts; }
    const QList<QByteArray>& binaryFrames() const { return m_binaries; }
    // Text frame i parsed as JSON (a discarded value when it is not JSON).
    nlohmann::json textJson(int i) const;
    int pingCount() const { return m_pings; }
    // The client's close frame, once one arrived; code absent when it carried none.
    bool closeFrameReceived() const { return m_closeReceived; }
    std::optional<quint16> clientCloseCode() const { return m_clientCloseCode; }
    QString clientCloseReason() const { return m_clientCloseReason; }
    // True while the TCP connection is up.
    bool isConnected() const;
    // What this end has queued and not yet handed to the kernel: grows while the
    // client stops reading.
    qint64 unsentBytes() const;

    // Scripted traffic towards the client.
    void sendText(const QByteArray& utf8);
    void sendJson(const nlohmann::ordered_json& object);
    void sendBinary(const QByteArray& data);
    // Any frame, for malformed-input tests (unmasked, as a server sends).
    void sendFrame(quint8 opcode, const QByteArray& payload, bool fin = true);
    // A frame masked with `key`, as only a client may send (a server's must not be).
    void sendMaskedFrame(quint8 opcode, const QByteArray& payload, quint32 key);

    // Ends the connection: a close frame with a status code (and reason), a close
    // frame with an empty payload, or a TCP abort without any close frame. After a
    // close frame the server waits for the client's answer, then closes TCP.
    void close(quint16 code, const QString& reason = {});
    void closeWithoutCode();
    void drop();

    // A barrier through the client: sends a ping and waits for its pong, which
    // the client answers only after every frame sent before the ping.
    bool roundTrip(int timeoutMs = 10000);
    int pongCount() const { return m_pongs; }

    // When off, pings are counted but never answered with a pong.
    void setAnswerPings(bool answer) { m_answerPings = answer; }
    // When off, frames are only announced by the signals, not kept: for streams
    // too long to hold.
    void setRecording(bool record) { m_recording = record; }
    // While paused, nothing more is read: the connection's buffers fill up and
    // TCP stops the client, as a backend that stops reading does.
    void setReadingPaused(bool paused);

    // Spin the event loop until the condition holds or the time is up.
    bool waitForTextFrames(int count, int timeoutMs = 10000);
    bool waitForBinaryFrames(int count, int timeoutMs = 10000);
    bool waitForPings(int count, int timeoutMs = 10000);
    bool waitForDisconnected(int timeoutMs = 10000);

Q_SIGNALS:
    void textReceived(const QByteArray& utf8);
    void binaryReceived(const QByteArray& data);
    void pingReceived();
    void closeReceived();
    void disconnected();

private:
    friend class FakeBackend;
    FakeBackendConnection(QSslSocket* socket, Endpoint endpoint, FakeHttpRequest request, QString subprotocol,
                          bool answerPings, QObject* parent);
    void onReadyRead();
    bool processFrame();  // false when more bytes are needed
    void handleControlFrame(quint8 opcode, const QByteArray& payload);
    void handleDataFrame(quint8 opcode, bool fin, const QByteArray& payload);
    void writeFrame(quint8 opcode, const QByteArray& payload, bool fin, std::optional<quint32> maskKey = {});

    QPointer<QSslSocket> m_socket;
    Endpoint m_endpoint;
    FakeHttpRequest m_request;
    QString m_subprotocol;
    bool m_answerPings;
    bool m_recording = true;
    bool m_readingPaused = false;
    QByteArray m_buffer;
    qsizetype m_parsed = 0;  // bytes of m_buffer already taken as frames
    QByteArray m_fragments;
    quint8 m_fragmentOpcode = 0;
    QList<QByteArray> m_texts;
    QList<QByteArray> m_binaries;
    int m_pongs = 0;
    int m_pings = 0;
    bool m_closeSent = false;
    bool m_closeReceived = false;
    std::optional<quint16> m_clientCloseCode;
    QString m_clientCloseReason;
};

class FakeBackend : public QObject {
    Q_OBJECT
public:
    enum class Security { Plain, Tls };

    explicit FakeBackend(Security security = Security::Plain, QString basePath = QStringLiteral("/base"),
                         QObject* parent = nullptr);
    ~FakeBackend() override;

    // Listens on 127.0.0.1 with a free port. TLS uses localhostCertificate().
    bool start();
    quint16 port() const;
    // Off: the port refuses connections, as a backend that is down does (the
    // connections already open stay). On: listens on the same port again.
    bool setListening(bool on);
    // The backend URL as a user would type it: "http(s)://127.0.0.1:PORT<base>".
    QString baseUrl() const;
    // The WebSocket URL of an endpoint: "ws(s)://127.0.0.1:PORT<base>/desktop[-agent]".
    QUrl endpointUrl(FakeBackendConnection::Endpoint endpoint) const;

    // 0 (the default) accepts; any other value refuses every request on both
    // endpoints with that HTTP status (and a short text body).
    void setRefusalStatus(int status) { m_refusalStatus = status; }
    // When on, that refusal is only the status line, and the connection is closed
    // right after it, as a proxy that gives up does: the client never reads a
    // whole answer head and sees the connection end during its handshake.
    void setRefusalClosesAtOnce(bool atOnce) { m_refusalClosesAtOnce = atOnce; }
    // When off, the 101 answer names no subprotocol even if the client offered one.
    void setNegotiateSubprotocol(bool negotiate) { m_negotiate = negotiate; }
    // Applies to connections accepted from now on (see FakeBackendConnection too).
    void setAnswerPings(bool answer) { m_answerPings = answer; }
    // Called for every new connection right after the 101 answer went out, before
    // any client frame is read: the place for greetings the client must see first.
    void setOnConnection(std::function<void(FakeBackendConnection&)> handler) { m_onConnection = std::move(handler); }

    // Every request head received, accepted or refused, in arrival order.
    const QList<FakeHttpRequest>& requests() const { return m_requests; }
    const QList<FakeBackendConnection*>& connections() const { return m_connections; }
    FakeBackendConnection* lastConnection() const { return m_connections.isEmpty() ? nullptr : m_connections.last(); }

    // Waits for the next connection accepted after this call, or returns one
    // already accepted that no earlier wait handed out. nullptr on timeout.
    FakeBackendConnection* waitForConnection(int timeoutMs = 10000);
    bool waitForRequests(int count, int timeoutMs = 10000);

Q_SIGNALS:
    void requestReceived(const FakeHttpRequest& request);
    void newConnection(FakeBackendConnection* connection);

private:
    class Server;
    void onSocketReady(QSslSocket* socket);
    void onHeadBytes(QSslSocket* socket);
    void answerRequest(QSslSocket* socket, const FakeHttpRequest& request, const QByteArray& rest);
    void refuse(QSslSocket* socket, int status);
    void refuseAtOnce(QSslSocket* socket, int status);

    Security m_security;
    QString m_basePath;
    Server* m_server;
    quint16 m_port = 0;
    int m_refusalStatus = 0;
    bool m_refusalClosesAtOnce = false;
    bool m_negotiate = true;
    bool m_answerPings = true;
    std::function<void(FakeBackendConnection&)> m_onConnection;
    QList<FakeHttpRequest> m_requests;
    QList<FakeBackendConnection*> m_connections;
    int m_handedOut = 0;
};
