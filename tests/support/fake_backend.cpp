#include "support/fake_backend.h"

#include "platform/socket_reading.h"

#include "support/self_signed_certificate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QtEndian>
#include <cstring>

namespace {

constexpr quint8 kOpContinuation = 0x0;
constexpr quint8 kOpText = 0x1;
constexpr quint8 kOpBinary = 0x2;
constexpr quint8 kOpClose = 0x8;
constexpr quint8 kOpPing = 0x9;
constexpr quint8 kOpPong = 0xA;
constexpr int kMaxHeadBytes = 64 * 1024;

// XORs the payload with the repeated 4-byte mask, eight bytes at a time: the
// relay benchmarks push hundreds of megabytes through here.
void unmask(QByteArray& payload, const uchar* mask)
{
    quint32 mask32 = 0;
    std::memcpy(&mask32, mask, 4);
    // The mask's four bytes twice over. Both halves are equal, so the bytes lie in memory in the
    // right order on either endianness.
    const quint64 mask64 = (quint64(mask32) << 32) | mask32;
    char* data = payload.data();
    const qsizetype size = payload.size();
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        word ^= mask64;
        std::memcpy(data + i, &word, 8);
    }
    // The word loop stops at a multiple of 8, so i % 4 still lines up with the mask. For 13 bytes,
    // one word covers 0 to 7 and this loop does 8 to 12 with mask bytes 0, 1, 2, 3, 0.
    for (; i < size; ++i)
        data[i] = char(data[i] ^ mask[i % 4]);
}

// Tests the condition before the deadline, so one that already holds succeeds even with a timeout
// of 0. processEvents returns once nothing is pending, which makes this a polling loop; slots, and
// so the traffic being waited for, run inside it.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Keeps the status line well formed for codes not listed: 418 gives "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// Takes the head without its closing blank line. The request line must split into exactly three
// parts at single spaces, otherwise there is no result; the HTTP version is not looked at. Lines
// are split at LF, and trimming removes the CR.
std::optional<FakeHttpRequest> parseHead(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3)
        return std::nullopt;
    FakeHttpRequest request;
    request.method = QString::fromLatin1(requestLine[0]);
    request.target = QString::fromLatin1(requestLine[1]);
    // The target holds only path and query, so a dummy scheme and host make it a full URL that
    // QUrl can take apart.
    const QUrl url(QStringLiteral("http://host") + request.target);
    request.path = url.path(QUrl::FullyDecoded);
    // The query stays encoded until QUrlQuery has split it; decoded earlier, a %26 inside a value
    // would become a separator.
    request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Splits at the first colon only, so a Host value keeps its port. Lines without a name are
        // skipped, and a repeated header keeps its last value.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return request;
}

}  // namespace

// ---------------------------------------------------------------------------
// FakeHttpRequest

bool FakeHttpRequest::isWebSocketUpgrade() const
{
    // Connection may be a list such as "keep-alive, Upgrade", hence contains rather than an exact
    // match. The key only has to be present; its form is not checked.
    return method == QLatin1String("GET") && header("upgrade").toLower() == "websocket"
        && header("connection").toLower().contains("upgrade") && !header("sec-websocket-key").isEmpty()
        && header("sec-websocket-version") == "13";
}

QStringList FakeHttpRequest::offeredSubprotocols() const
{
    QStringList offered;
    for (const QByteArray& item : header("sec-websocket-protocol").split(',')) {
        // Splitting an absent header still yields one empty item, which must not count as an
        // offer.
        if (!item.trimmed().isEmpty())
            offered << QString::fromLatin1(item.trimmed());
    }
    return offered;
}

// ---------------------------------------------------------------------------
// FakeBackendConnection

FakeBackendConnection::FakeBackendConnection(QSslSocket* socket, Endpoint endpoint, FakeHttpRequest request,
                                             QString subprotocol, bool answerPings, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_endpoint(endpoint)
    , m_request(std::move(request))
    , m_subprotocol(std::move(subprotocol))
    , m_answerPings(answerPings)
{
    // The connection owns the socket from here on, so the socket lives until the connection object
    // goes, even after TCP has ended.
    socket->setParent(this);
    QObject::connect(socket, &QSslSocket::readyRead, this, &FakeBackendConnection::onReadyRead);
    QObject::connect(socket, &QSslSocket::disconnected, this, &FakeBackendConnection::disconnected);
}

bool FakeBackendConnection::isConnected() const
{
    // A socket in ClosingState, still flushing after disconnectFromHost, already counts as not
    // connected: writeFrame then drops frames and waitForDisconnected returns.
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QByteArray uploadChunkFrame(const QString& uploadId, quint32 seq, const QByteArray& payload)
{
    char seqBytes[4];
    // Sequence number 258 becomes the bytes 00 00 01 02. With a 36-character id the payload starts
    // at byte 40.
    qToBigEndian(seq, seqBytes);
    return uploadId.toLatin1() + QByteArray(seqBytes, 4) + payload;
}

qint64 FakeBackendConnection::unsentBytes() const
{
    // Under TLS, data waits first as plaintext and then as encrypted bytes, so both queues are
    // added up.
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

nlohmann::json FakeBackendConnection::textJson(int i) const
{
    // An index out of range yields an empty text, which also parses to a discarded value instead
    // of throwing.
    return nlohmann::json::parse(m_texts.value(i).toStdString(), nullptr, false);
}

void FakeBackendConnection::sendText(const QByteArray& utf8) { writeFrame(kOpText, utf8, true); }

void FakeBackendConnection::sendJson(const nlohmann::ordered_json& object)
{
    sendText(QByteArray::fromStdString(object.dump()));
}

void FakeBackendConnection::sendBinary(const QByteArray& data) { writeFrame(kOpBinary, data, true); }

void FakeBackendConnection::sendFrame(quint8 opcode, const QByteArray& payload, bool fin)
{
    writeFrame(opcode, payload, fin);
}

void FakeBackendConnection::sendMaskedFrame(quint8 opcode, const QByteArray& payload, quint32 key)
{
    writeFrame(opcode, payload, true, key);
}

void FakeBackendConnection::close(quint16 code, const QString& reason)
{
    QByteArray payload(2, '\0');
    // The status code leads the payload in network byte order: 1000 is sent as 03 E8.
    qToBigEndian<quint16>(code, payload.data());
    payload += reason.toUtf8();
    writeFrame(kOpClose, payload, true);
    // Tells handleControlFrame that the client's close frame is an answer, so no second one is
    // sent back.
    m_closeSent = true;
}

void FakeBackendConnection::closeWithoutCode()
{
    writeFrame(kOpClose, {}, true);
    m_closeSent = true;
}

void FakeBackendConnection::drop()
{
    // abort discards what is still queued, so frames sent just before may never reach the client.
    // Use roundTrip first when they must.
    if (m_socket)
        m_socket->abort();
}

bool FakeBackendConnection::waitForTextFrames(int count, int timeoutMs)
{
    // The count is the total since the connection began, not the number of new frames, and it
    // grows only while recording is on. The same holds for binary frames.
    return spinUntil([&] { return m_texts.size() >= count; }, timeoutMs);
}

bool FakeBackendConnection::waitForBinaryFrames(int count, int timeoutMs)
{
    return spinUntil([&] { return m_binaries.size() >= count; }, timeoutMs);
}

bool FakeBackendConnection::waitForPings(int count, int timeoutMs)
{
    return spinUntil([&] { return m_pings >= count; }, timeoutMs);
}

bool FakeBackendConnection::roundTrip(int timeoutMs)
{
    // Compares pong counts, not payloads: after two pongs it waits for the third. On a closed
    // connection the ping is dropped, and while reading is paused no pong is seen, so both cases
    // run into the timeout.
    const int expected = m_pongs + 1;
    writeFrame(kOpPing, QByteArrayLiteral("barrier"), true);
    return spinUntil([&] { return m_pongs >= expected; }, timeoutMs);
}

bool FakeBackendConnection::waitForDisconnected(int timeoutMs)
{
    return spinUntil([&] { return !isConnected(); }, timeoutMs);
}

void FakeBackendConnection::writeFrame(quint8 opcode, const QByteArray& payload, bool fin,
                                       std::optional<quint32> maskKey)
{
    if (!isConnected())
        return;
    QByteArray header;
    header.append(char((fin ? 0x80 : 0x00) | opcode));
    const char maskBit = maskKey ? char(0x80) : char(0);
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        header.append(char(maskBit | char(size)));
    } else if (size <= 0xFFFF) {
        header.append(char(maskBit | 126));
        header.append(char(size >> 8)).append(char(size & 0xFF));
    } else {
        header.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((size >> shift) & 0xFF));
    }
    if (!maskKey) {
        m_socket->write(header);
        m_socket->write(payload);
        return;
    }
    char key[4];
    qToBigEndian<quint32>(*maskKey, key);
    header.append(key, 4);
    QByteArray masked = payload;
    for (qsizetype i = 0; i < masked.size(); ++i)
        masked[i] = char(masked[i] ^ key[i % 4]);
    m_socket->write(header);
    m_socket->write(masked);
}

void FakeBackendConnection::onReadyRead()
{
    // Bytes that arrive while paused stay in the socket; setReadingPaused(false) calls this again
    // to fetch them.
    if (!m_socket || m_readingPaused)
        return;
    m_buffer += m_socket->readAll();
    // The loop does not look at the pause flag, so a slot that pauses reading still gets the
    // frames already in m_buffer.
    while (processFrame()) {
    }
    // Parsed frames are cut off in one go, not one by one: a long stream of
    // small frames would otherwise move the rest of the buffer for each.
    m_buffer.remove(0, m_parsed);
    m_parsed = 0;
}

void FakeBackendConnection::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    if (!m_socket)
        return;
    // The socket's notifiers stop reading, so the rest stays in the kernel. (A
    // small read buffer would do the same on a plain socket, but a QSslSocket
    // that carries no TLS then hands bytes out of order under load.)
    setSocketReading(*m_socket, !paused);
    if (!paused)
        onReadyRead();
}

// Reads the frame that starts at m_parsed. A masked 5-byte text is 81 85, four mask bytes and the
// payload: the mask is at offset 2, the payload at 6, and m_parsed moves on by 11.
bool FakeBackendConnection::processFrame()
{
    const qsizetype available = m_buffer.size() - m_parsed;
    if (available < 2)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(m_buffer.constData() + m_parsed);
    const bool fin = bytes[0] & 0x80;
    const quint8 opcode = bytes[0] & 0x0F;
    const bool masked = bytes[1] & 0x80;
    quint64 size = bytes[1] & 0x7F;
    qsizetype offset = 2;
    // The 7-bit length is an escape at 126 and 127: the real length follows in 2 or 8 big-endian
    // bytes, which moves the mask and payload back.
    if (size == 126) {
        if (available < 4)
            return false;
        size = qFromBigEndian<quint16>(bytes + 2);
        offset = 4;
    } else if (size == 127) {
        if (available < 10)
            return false;
        size = qFromBigEndian<quint64>(bytes + 2);
        offset = 10;
    }
    const qsizetype maskOffset = offset;
    if (masked)
        offset += 4;
    if (quint64(available - offset) < size)
        return false;

    // A copy, because unmasking changes it and slots run later may change m_buffer under the raw
    // pointer.
    QByteArray payload(reinterpret_cast<const char*>(bytes) + offset, qsizetype(size));
    if (masked)
        unmask(payload, bytes + maskOffset);
    // Must come before the handlers. They emit signals, and a slot that resumes reading enters
    // onReadyRead again; a frame not yet counted would be delivered twice.
    m_parsed += offset + qsizetype(size);
    // Control frames have the high opcode bit set and may come between the fragments of a message,
    // so they leave m_fragments alone.
    if (opcode >= 0x8)
        handleControlFrame(opcode, payload);
    else
        handleDataFrame(opcode, fin, payload);
    return true;
}

// Handles ping, pong and close. A close payload of 03 E8 "bye" gives code 1000 and reason "bye";
// with fewer than two bytes the code stays absent and the echo carries what little there was.
void FakeBackendConnection::handleControlFrame(quint8 opcode, const QByteArray& payload)
{
    if (opcode == kOpPing) {
        ++m_pings;
        if (m_answerPings)
            writeFrame(kOpPong, payload, true);
        Q_EMIT pingReceived();
    } else if (opcode == kOpPong) {
        ++m_pongs;
    } else if (opcode == kOpClose) {
        m_closeReceived = true;
        if (payload.size() >= 2) {
            m_clientCloseCode = qFromBigEndian<quint16>(payload.constData());
            m_clientCloseReason = QString::fromUtf8(payload.mid(2));
        }
        if (!m_closeSent) {
            writeFrame(kOpClose, payload.left(2), true);  // echo the status code
            m_closeSent = true;
        }
        Q_EMIT closeReceived();
        // Closes TCP only after queued data, including the echoed close frame, has been written.
        if (m_socket)
            m_socket->disconnectFromHost();
    }
}

// Joins fragments: text "ab" without fin, then a continuation "cd" with fin, is delivered as the
// text "abcd". Continuations carry opcode 0, so the type is remembered from the first frame. A new
// data opcode discards an unfinished message.
void FakeBackendConnection::handleDataFrame(quint8 opcode, bool fin, const QByteArray& payload)
{
    if (opcode != kOpContinuation) {
        m_fragmentOpcode = opcode;
        m_fragments.clear();
    }
    m_fragments += payload;
    if (!fin)
        return;
    // Emptied before the signals go out, so a slot that causes more frames to be parsed starts
    // with no leftovers.
    const QByteArray message = std::exchange(m_fragments, {});
    if (m_fragmentOpcode == kOpText) {
        if (m_recording)
            m_texts << message;
        Q_EMIT textReceived(message);
    } else if (m_fragmentOpcode == kOpBinary) {
        if (m_recording)
            m_binaries << message;
        Q_EMIT binaryReceived(message);
    }
}

// ---------------------------------------------------------------------------
// FakeBackend

// Hands out QSslSocket for every connection so that plain and TLS share one path.
class FakeBackend::Server : public QTcpServer {
public:
    Server(bool tls, QObject* parent) : QTcpServer(parent), m_tls(tls) {}

protected:
    // Overridden because QTcpServer would create a plain QTcpSocket. With TLS the socket is queued
    // while its handshake is still running; readyRead comes later, with decrypted bytes.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // As real backends do: a small frame after a large one goes out at once
        // instead of waiting for the client to acknowledge the large one.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_tls) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(localhostCertificate().certificate);
            config.setPrivateKey(localhostCertificate().privateKey);
            // Clients are not asked for a certificate of their own.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            socket->setSslConfiguration(config);
            socket->startServerEncryption();
        }
        addPendingConnection(socket);
    }

private:
    bool m_tls;
};

FakeBackend::FakeBackend(Security security, QString basePath, QObject* parent)
    : QObject(parent)
    , m_security(security)
    , m_basePath(std::move(basePath))
    , m_server(new Server(security == Security::Tls, this))
{
    QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting sockets, so the queue is emptied. The cast
        // holds because Server queues nothing but QSslSocket.
        while (m_server->hasPendingConnections())
            onSocketReady(static_cast<QSslSocket*>(m_server->nextPendingConnection()));
    });
}

FakeBackend::~FakeBackend()
{
    for (FakeBackendConnection* connection : std::as_const(m_connections))
        connection->drop();
}

bool FakeBackend::start()
{
    if (m_security == Security::Tls)
        (void)localhostCertificate();  // generate before the first client waits on it
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return false;
    m_port = m_server->serverPort();
    return true;
}

quint16 FakeBackend::port() const { return m_port; }

bool FakeBackend::setListening(bool on)
{
    if (!on) {
        m_server->close();
        return true;
    }
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, m_port);
}

QString FakeBackend::baseUrl() const
{
    const QString scheme = m_security == Security::Tls ? QStringLiteral("https") : QStringLiteral("http");
    return scheme + QStringLiteral("://127.0.0.1:") + QString::number(port()) + m_basePath;
}

QUrl FakeBackend::endpointUrl(FakeBackendConnection::Endpoint endpoint) const
{
    const QString scheme = m_security == Security::Tls ? QStringLiteral("wss") : QStringLiteral("ws");
    const QString name = endpoint == FakeBackendConnection::Endpoint::Desktop ? QStringLiteral("/desktop")
                                                                              : QStringLiteral("/desktop-agent");
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(port()) + m_basePath + name);
}

FakeBackendConnection* FakeBackend::waitForConnection(int timeoutMs)
{
    if (!spinUntil([&] { return m_connections.size() > m_handedOut; }, timeoutMs))
        return nullptr;
    // Hands out each connection once, in order of acceptance: if two clients are already
    // connected, the first call returns index 0 and the second index 1, both without waiting.
    return m_connections[m_handedOut++];
}

bool FakeBackend::waitForRequests(int count, int timeoutMs)
{
    return spinUntil([&] { return m_requests.size() >= count; }, timeoutMs);
}

void FakeBackend::onSocketReady(QSslSocket* socket)
{
    QObject::connect(socket, &QSslSocket::readyRead, this, [this, socket] { onHeadBytes(socket); });
    // Frees sockets that never become a connection; answerRequest removes this link for those that
    // do.
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came before the slot was connected may not be signalled again.
    if (socket->bytesAvailable() > 0)
        onHeadBytes(socket);
}

void FakeBackend::onHeadBytes(QSslSocket* socket)
{
    // A head may arrive in pieces. No connection object exists yet, so the part read so far is
    // kept on the socket itself.
    QByteArray buffered = socket->property("headBuffer").toByteArray() + socket->readAll();
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffered.size() > kMaxHeadBytes)
            refuse(socket, 400);
        else
            socket->setProperty("headBuffer", buffered);
        return;
    }
    // Later bytes are frames and belong to the connection, so this object stops listening. The
    // deleteLater link has the socket as receiver and survives.
    QObject::disconnect(socket, nullptr, this, nullptr);
    const std::optional<FakeHttpRequest> request = parseHead(buffered.left(end));
    if (!request) {
        refuse(socket, 400);
        return;
    }
    m_requests << *request;
    Q_EMIT requestReceived(*request);
    // Skips the four bytes of the blank line; anything after it is the start of the client's
    // frames.
    answerRequest(socket, *request, buffered.mid(end + 4));
}

void FakeBackend::answerRequest(QSslSocket* socket, const FakeHttpRequest& request, const QByteArray& rest)
{
    using Endpoint = FakeBackendConnection::Endpoint;
    std::optional<Endpoint> endpoint;
    if (request.path == m_basePath + QStringLiteral("/desktop"))
        endpoint = Endpoint::Desktop;
    else if (request.path == m_basePath + QStringLiteral("/desktop-agent"))
        endpoint = Endpoint::DesktopAgent;

    // The order of checks matters: an unknown path gets 404 even when a refusal is set, and a set
    // refusal also answers plain requests that lack the upgrade headers.
    if (!endpoint)
        return refuse(socket, 404);
    if (m_refusalStatus != 0)
        return m_refusalClosesAtOnce ? refuseAtOnce(socket, m_refusalStatus) : refuse(socket, m_refusalStatus);
    if (!request.isWebSocketUpgrade())
        return refuse(socket, 400);

    const QString wanted = *endpoint == Endpoint::Desktop ? QStringLiteral("orvane") : QStringLiteral("agent-desktop");
    const QString chosen = m_negotiate && request.offeredSubprotocols().contains(wanted) ? wanted : QString();
    // The handshake proof of RFC 6455: SHA-1 over the client's key and a fixed GUID, in Base64. A
    // client rejects the 101 answer if it does not match.
    const QByteArray accept =
        QCryptographicHash::hash(request.header("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 QCryptographicHash::Sha1)
            .toBase64();
    QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept + "\r\n";
    if (!chosen.isEmpty())
        answer += "Sec-WebSocket-Protocol: " + chosen.toLatin1() + "\r\n";
    socket->write(answer + "\r\n");

    // The connection now owns the socket, and tests may still query it after a disconnect, so it
    // must no longer delete itself.
    QObject::disconnect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    auto* connection = new FakeBackendConnection(socket, *endpoint, request, chosen, m_answerPings, this);
    m_connections << connection;
    if (m_onConnection)
        m_onConnection(*connection);
    Q_EMIT newConnection(connection);
    // Frames that came along with the head raise no further readyRead, so they are parsed here,
    // after the handler and newConnection slots have had their turn.
    connection->m_buffer = rest;
    connection->onReadyRead();
}

// Sends a complete answer, so the client can read status and body; for 503 the body is 24 bytes.
// disconnectFromHost writes out the queue before closing.
void FakeBackend::refuse(QSslSocket* socket, int status)
{
    const QByteArray body = "refused with status " + QByteArray::number(status) + "\n";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                  + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
                  + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

void FakeBackend::refuseAtOnce(QSslSocket* socket, int status)
{
    // The blank line that would end the head is left out on purpose, so the client sees the
    // connection close in the middle of it.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n");
    socket->disconnectFromHost();
}
