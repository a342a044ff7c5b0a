#include "services/link/websocket_link.h"

#include "base/control_characters.h"
#include "models/local_iso_time.h"
#include "platform/insecure_http_overrides.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <cstdio>

namespace {

void printToStdout(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Qt reports a handshake that the server answered without switching protocols
// as ConnectionRefusedError, the same code as a refused TCP connection; only the
// text, written by the handshake parser, tells the two apart.
bool isHandshakeRefusal(QAbstractSocket::SocketError error, const QString& text)
{
    return error == QAbstractSocket::ConnectionRefusedError && text.contains(QLatin1String("processHandshake"));
}

using State = WebSocketLink::State;

bool isAllowed(State from, State to)
{
    switch (from) {
    case State::Idle: return to == State::Connecting;
    case State::Connecting: return to == State::Open || to == State::Idle;
    case State::Open: return to == State::Closing || to == State::Idle;
    case State::Closing: return to == State::Idle;
    }
    return false;
}

}  // namespace

QString LinkEnd::reasonText() const
{
    switch (cause) {
    case Cause::Closed:
        return QStringLiteral("连接断开 [") + (code ? QString::number(*code) : QStringLiteral("?")) + QLatin1Char(']');
    case Cause::Dropped: return QStringLiteral("连接断开 [?]");
    case Cause::Failed: return QStringLiteral("连接错误: ") + sentence();
    case Cause::Refused:
    case Cause::Cancelled:
    case Cause::SessionEnded: break;
    }
    return text;
}

std::optional<int> LinkEnd::httpStatus() const
{
    // Qt's handshake parser: "... Unhandled http status code: 404 (Not Found)."
    static const QRegularExpression status(QStringLiteral("status code:? *(\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

namespace {

QString refusalSentence(std::optional<int> status)
{
    if (!status)
        return QStringLiteral("服务器没有接受连接请求，请检查后端服务 URL");
    const QString code = QStringLiteral("（HTTP %1）").arg(*status);
    switch (*status) {
    case 400: return QStringLiteral("服务器认为连接请求无效") + code + QStringLiteral("，请检查后端服务 URL");
    case 401:
    case 403: return QStringLiteral("服务器拒绝了访问") + code;
    case 404: return QStringLiteral("服务器上没有这个地址") + code + QStringLiteral("，请检查后端服务 URL");
    case 408: return QStringLiteral("服务器等待请求超时") + code + QStringLiteral("，请稍后重试");
    case 426: return QStringLiteral("服务器要求另一种协议版本") + code;
    case 429: return QStringLiteral("连接过于频繁") + code + QStringLiteral("，请稍后重试");
    default: break;
    }
    if (*status >= 300 && *status < 400)
        return QStringLiteral("服务器把连接转到了别的地址") + code + QStringLiteral("，请检查后端服务 URL");
    if (*status >= 500)
        return QStringLiteral("服务器暂时不可用") + code + QStringLiteral("，请稍后重试");
    return QStringLiteral("服务器拒绝了连接") + code;
}

QString errorSentence(QAbstractSocket::SocketError error)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError: return QStringLiteral("服务器拒绝连接，请检查后端服务 URL 和端口");
    case E::RemoteHostClosedError: return QStringLiteral("服务器关闭了连接");
    case E::HostNotFoundError: return QStringLiteral("找不到服务器，请检查后端服务 URL 和网络");
    case E::SocketTimeoutError: return QStringLiteral("连接超时，服务器没有应答");
    case E::NetworkError: return QStringLiteral("网络中断，请检查网络连接");
    case E::SslHandshakeFailedError: return QStringLiteral("安全连接失败，服务器的证书无法验证");
    case E::SslInternalError:
    case E::SslInvalidUserDataError: return QStringLiteral("安全连接（TLS）失败");
    case E::ProxyAuthenticationRequiredError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyConnectionTimeoutError:
    case E::ProxyNotFoundError:
    case E::ProxyProtocolError: return QStringLiteral("无法通过代理服务器连接");
    case E::SocketAccessError:
    case E::SocketResourceError:
    case E::AddressInUseError:
    case E::SocketAddressNotAvailableError:
    case E::UnsupportedSocketOperationError:
    case E::TemporaryError: return QStringLiteral("此电脑无法建立网络连接");
    default: break;
    }
    return QStringLiteral("无法连接到服务器，请检查网络和后端服务 URL");
}

}  // namespace

QString LinkEnd::sentence() const
{
    switch (cause) {
    case Cause::Closed: return QStringLiteral("连接意外中断");
    case Cause::Dropped: return error ? errorSentence(*error) : QStringLiteral("连接意外中断");
    case Cause::Refused: return refusalSentence(httpStatus());
    case Cause::Failed:
        if (text == WebSocketLink::kHandshakeTimeoutText)
            return text;
        return error ? errorSentence(*error) : QStringLiteral("无法连接到服务器，请检查网络和后端服务 URL");
    case Cause::Cancelled:
    case Cause::SessionEnded: break;
    }
    return text;
}

WebSocketLink::WebSocketLink(QString logTag, bool stampTime, QObject* parent)
    : QObject(parent), m_logTag(std::move(logTag)), m_stampTime(stampTime), m_log(printToStdout)
{}

WebSocketLink::~WebSocketLink()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void WebSocketLink::setKeepAlive(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout,
                                 MissedPong onMissed)
{
    m_pingInterval = pingInterval;
    m_pongTimeout = pongTimeout;
    m_onMissedPong = onMissed;
}

void WebSocketLink::setClock(Clock clock)
{
    m_pingWait.setClock(clock);
    m_pongWait.setClock(clock);
    m_handshakeWait.setClock(clock);
    m_stallWait.setClock(clock);
    m_clock = std::move(clock);
}

void WebSocketLink::log(const QString& message) const
{
    if (!m_log)
        return;
    // Log lines carry values from the wire (session ids, close reasons, error
    // texts): escaped, none of them can start a line of its own or move the cursor.
    const QString tag = QLatin1Char('[') + m_logTag + QStringLiteral("] ");
    const QString text = escapedControlCharacters(message);
    m_log(m_stampTime ? QLatin1Char('[') + localIsoTime(m_clock.nowUtc()) + QLatin1Char(']') + tag + text : tag + text);
}

void WebSocketLink::moveTo(State next)
{
    Q_ASSERT_X(isAllowed(m_state, next), "WebSocketLink", "state change not allowed");
    m_state = next;
}

void WebSocketLink::open(const QNetworkRequest& request, const QString& subprotocol, OpenDone done)
{
    abandon();
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    applyTlsPolicy(*socket);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    socket->setReadBufferSize(kSocketReadBufferBytes);
    m_readGate.attach(socket);
    m_socket = socket;
    m_pendingOpen = std::move(done);
    m_closeSeen = false;
    m_dropped = false;
    m_transportUp = false;
    moveTo(State::Connecting);
    watch(socket);

    QWebSocketHandshakeOptions options;
    options.setSubprotocols({subprotocol});
    m_handshakeWait.start(m_handshakeTimeout, [this] { onHandshakeOverdue(); });
    socket->open(request, options);
    watchTransport(socket);
}

// QWebSocket says nothing between `open` and the end of the upgrade. Its
// transport, the child socket it makes in `open`, tells when TCP (and, for
// wss, TLS) is up: from then on the server has our upgrade request, and any end
// of the attempt is the server's answer to it.
void WebSocketLink::watchTransport(QWebSocket* socket)
{
    auto* transport = socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (!transport)
        return;
    const auto markUp = [this, socket] {
        if (socket == m_socket)
            m_transportUp = true;
    };
    // Pings are answered inside QWebSocket, unseen: what they queued is looked
    // at after each read has been parsed.
    QObject::connect(
        transport, &QIODevice::readyRead, this,
        [this, socket] {
            if (socket == m_socket)
                checkSendBacklog();
        },
        Qt::QueuedConnection);
    auto* tls = qobject_cast<QSslSocket*>(transport);
    if (tls && socket->requestUrl().scheme() == QLatin1String("wss"))
        QObject::connect(tls, &QSslSocket::encrypted, this, markUp);
    else
        QObject::connect(transport, &QAbstractSocket::connected, this, markUp);
}

// Why an attempt ended before the upgrade completed. Once the transport was up,
// the server has answered our request somehow: with a status Qt could parse, or
// by closing before Qt read its answer (proxies answer 503 and close at once).
// Which of the two Qt reports depends only on timing, so both are a refusal.
LinkEnd WebSocketLink::openFailure(std::optional<QAbstractSocket::SocketError> error, const QString& text) const
{
    if (m_transportUp || (error && isHandshakeRefusal(*error, text)))
        return {LinkEnd::Cause::Refused, std::nullopt, text, error};
    return {error ? LinkEnd::Cause::Failed : LinkEnd::Cause::Dropped, std::nullopt, text, error};
}

void WebSocketLink::onHandshakeOverdue()
{
    if (m_state == State::Connecting)
        failOpen({LinkEnd::Cause::Failed, std::nullopt, kHandshakeTimeoutText});
}

void WebSocketLink::watch(QWebSocket* socket)
{
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] { onConnected(socket); });
    // The error comes from the signal: error() reads the transport's, which is not
    // the one a refused handshake reports.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError error) { onSocketError(socket, error); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketDisconnected(socket); });
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this] { m_closeSeen = true; });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketLink::textReceived);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, &WebSocketLink::binaryReceived);
    QObject::connect(socket, &QWebSocket::bytesWritten, this, &WebSocketLink::onBytesWritten);
    QObject::connect(socket, &QWebSocket::pong, this, [this] {
        m_pongWait.stop();
        restartKeepAlive();
    });
}

void WebSocketLink::onConnected(QWebSocket* socket)
{
    if (socket != m_socket || m_state != State::Connecting)
        return;
    m_handshakeWait.stop();
    moveTo(State::Open);
    restartKeepAlive();
    if (OpenDone done = std::exchange(m_pendingOpen, nullptr))
        done(std::nullopt);
}

void WebSocketLink::onSocketError(QWebSocket* socket, QAbstractSocket::SocketError error)
{
    if (socket != m_socket)
        return;
    const QString text = socket->errorString();
    if (m_state == State::Connecting) {
        failOpen(openFailure(error, text));
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // After a close frame this is the normal end of TCP; without one it is a
        // drop, reported once by the end of the stream with no close code.
        if (!m_closeSeen)
            m_dropped = true;
        return;
    }
    if (m_state == State::Open) {
        moveTo(State::Closing);
        m_pingWait.stop();
        m_pongWait.stop();
        m_stallWait.stop();
    }
    Q_EMIT failed({LinkEnd::Cause::Failed, std::nullopt, text, error});
}

void WebSocketLink::onSocketDisconnected(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    if (m_state == State::Connecting) {
        LinkEnd why = openFailure(std::nullopt, socket->errorString());
        // The transport's error (a refused port, a name not found) says why.
        if (socket->error() != QAbstractSocket::UnknownSocketError)
            why.error = socket->error();
        failOpen(std::move(why));
        return;
    }
    // Read as a number at once: Qt's enum cannot hold application codes such as
    // 4000, so the value must never be stored as that enum.
    const int closeCode = static_cast<int>(socket->closeCode());
    const LinkEnd end = m_dropped ? LinkEnd{LinkEnd::Cause::Dropped, std::nullopt, socket->closeReason()}
                                  : LinkEnd{LinkEnd::Cause::Closed, closeCode, socket->closeReason()};
    forget();
    moveTo(State::Idle);
    Q_EMIT ended(end);
    runCloseWaiters();
}

void WebSocketLink::failOpen(LinkEnd why)
{
    if (QWebSocket* socket = m_socket) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    forget();
    moveTo(State::Idle);
    if (OpenDone done = std::exchange(m_pendingOpen, nullptr))
        done(std::move(why));
}

// Takes the current socket out of the link: its timers stop, its read gate is
// released and no event from it reaches the link any more.
QWebSocket* WebSocketLink::takeSocket()
{
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    m_readGate.release();
    m_pingWait.stop();
    m_pongWait.stop();
    m_handshakeWait.stop();
    m_stallWait.stop();
    if (socket)
        QObject::disconnect(socket, nullptr, this, nullptr);
    setSendBacklog(false);
    return socket;
}

// Lets the current socket go once its stream has ended.
void WebSocketLink::forget()
{
    if (QWebSocket* socket = takeSocket())
        socket->deleteLater();
}

void WebSocketLink::abandon(const QString& why)
{
    if (QWebSocket* socket = takeSocket()) {
        if (socket->state() == QAbstractSocket::ConnectedState) {
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            abortAfterGrace(socket);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    if (m_state != State::Idle)
        moveTo(State::Idle);
    if (OpenDone done = std::exchange(m_pendingOpen, nullptr))
        done(LinkEnd{LinkEnd::Cause::Cancelled, std::nullopt, why});
    runCloseWaiters();
}

void WebSocketLink::close(quint16 code, const QString& reason, std::function<void()> closed)
{
    if (m_state != State::Open && m_state != State::Closing) {
        if (closed)
            closed();
        return;
    }
    m_closeWaiters.push_back(std::move(closed));
    if (m_state == State::Open) {
        moveTo(State::Closing);
        closeSocket(code, reason);
    }
}

void WebSocketLink::closeSocket(quint16 code, const QString& reason)
{
    m_pingWait.stop();
    m_pongWait.stop();
    m_stallWait.stop();
    m_readGate.release();  // the server's close answer must be read
    m_closeSeen = true;
    QWebSocket* socket = m_socket;
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    abortAfterGrace(socket);
}

// A peer that never answers the close frame must not keep the link half-open.
// The wait belongs to the socket, which may outlive the link.
void WebSocketLink::abortAfterGrace(QWebSocket* socket)
{
    waitOnClock(m_clock, m_closeGrace, socket, [socket] { socket->abort(); });
}

void WebSocketLink::runCloseWaiters()
{
    for (auto& closed : std::exchange(m_closeWaiters, {})) {
        if (closed)
            closed();
    }
}

bool WebSocketLink::sendText(const QString& text)
{
    if (m_state != State::Open || !m_socket)
        return false;
    m_socket->sendTextMessage(text);
    checkSendBacklog();
    return true;
}

qint64 WebSocketLink::queuedSendBytes() const { return m_socket ? m_socket->bytesToWrite() : 0; }

void WebSocketLink::checkSendBacklog()
{
    const qint64 queued = queuedSendBytes();
    setSendBacklog(m_sendBacklog ? queued > kSendBacklogLowBytes : queued > kSendBacklogHighBytes);
}

void WebSocketLink::setSendBacklog(bool backlog)
{
    if (backlog == m_sendBacklog)
        return;
    m_sendBacklog = backlog;
    applyReading();
    Q_EMIT sendBacklogChanged(backlog);
}

void WebSocketLink::onBytesWritten()
{
    if (m_stallWait.isActive())
        startStallWatch();  // the peer reads: the backlog moves
    checkSendBacklog();
}

void WebSocketLink::onPingDue()
{
    if (m_state != State::Open || !m_socket)
        return;
    m_socket->ping();
    m_pongWait.start(m_pongTimeout, [this] { onPongOverdue(); });
}

void WebSocketLink::onPongOverdue()
{
    m_stallWait.stop();
    if (m_state != State::Open || !m_socket)
        return;
    if (m_onMissedPong == MissedPong::CloseGoingAway) {
        close(QWebSocketProtocol::CloseCodeGoingAway, QString());
        return;
    }
    // The link is dead even if TCP says not: give it up as a drop.
    m_dropped = true;
    m_socket->abort();
}

void WebSocketLink::setReadingPaused(bool paused)
{
    m_ownerPaused = paused;
    applyReading();
}

void WebSocketLink::applyReading()
{
    const bool reading = !m_ownerPaused && !m_sendBacklog;
    // Only a backlog holding a link that is in use is watched for a stall.
    const bool watchStall = !m_ownerPaused && m_sendBacklog && m_state == State::Open && m_socket;
    if (!watchStall)
        m_stallWait.stop();
    else if (!m_stallWait.isActive())
        startStallWatch();
    if (reading == m_readGate.isOpen())
        return;
    m_readGate.setOpen(reading);
    m_pongWait.stop();
    if (reading)
        restartKeepAlive();
    else
        m_pingWait.stop();
}

void WebSocketLink::restartKeepAlive()
{
    if (m_state == State::Open && m_socket && m_readGate.isOpen())
        m_pingWait.start(m_pingInterval, [this] { onPingDue(); });
}

// A backlog that has not moved for a ping and its pong is a dead peer, as a
// missed pong is.
void WebSocketLink::startStallWatch()
{
    m_stallWait.start(m_pingInterval + m_pongTimeout, [this] { onPongOverdue(); });
}
