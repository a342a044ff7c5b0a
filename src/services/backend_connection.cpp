#include "services/backend_connection.h"

#include "models/local_iso_time.h"
#include "platform/insecure_http_overrides.h"
#include "platform/os_facts.h"

#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const QString kSubprotocol = QStringLiteral("orvane");
const QString kCancelled = QStringLiteral("连接已取消");
// The 36 id bytes plus the 4 bytes of the sequence number; the payload starts at this offset, so
// the two constants have to change together.
constexpr int kChunkHeaderBytes = 40;
constexpr int kUploadIdBytes = 36;

void printToStdout(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::string dump(const OrderedJson& message)
{
    // Replace rather than throw on text that is not valid UTF-8.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON numbers become integers by truncation; values beyond int are clamped so
// that a hostile number cannot overflow the conversion.
std::optional<int> truncatedInt(const JsonObject& value)
{
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    if (value.is_number_unsigned())
        return int(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::uint64_t(hi)));
    if (value.is_number_integer())
        return int(std::clamp<std::int64_t>(value.get<std::int64_t>(), std::int64_t(lo), std::int64_t(hi)));
    if (value.is_number_float())
        return int(std::clamp(std::trunc(value.get<double>()), lo, hi));
    return std::nullopt;
}

// Both "columns" and "rows" must be numbers, else the message is dropped.
template <typename Size>
std::optional<Size> readTerminalSize(const JsonObject& message)
{
    if (!message.contains("columns") || !message.contains("rows"))
        return std::nullopt;
    const auto columns = truncatedInt(message["columns"]);
    const auto rows = truncatedInt(message["rows"]);
    if (!columns || !rows)
        return std::nullopt;
    return Size{*columns, *rows};
}

QString describeJsonValue(const JsonObject& message, const char* key)
{
    if (!message.contains(key))
        return QStringLiteral("null");
    const JsonObject& value = message[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Leaves the punctuation that a path segment may hold as it is and escapes the rest, so a space
// becomes %20 and a literal "%" becomes %25.
QString encodePathSegment(const QString& segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment, "!$&'()*+,;=:@"));
}

}  // namespace

Result<QUrl> buildDesktopWebSocketUri(const QString& backendUrl)
{
    const QString trimmed = backendUrl.trimmed();
    if (trimmed.isEmpty())
        return Error{QStringLiteral("后端 URL 不能为空")};
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return Error{url.errorString()};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return Error{QStringLiteral("后端 URL 须以 http:// 或 https:// 开头")};

    // "/base/" splits into an empty string, "base" and an empty string; the outer empties are
    // removed below, while empty segments in the middle stay. An empty path leaves no segments,
    // and the result is then just "/desktop".
    QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();  // the leading slash
    while (!segments.isEmpty() && segments.last().isEmpty())
        segments.removeLast();
    if (segments.isEmpty() || segments.last() != QLatin1String("desktop"))
        segments << QStringLiteral("desktop");
    QStringList encoded;
    for (const QString& segment : std::as_const(segments))
        encoded << encodePathSegment(segment);

    const bool secure = scheme == QLatin1String("https");
    QUrl result;
    result.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    if (!url.userInfo().isEmpty())
        result.setUserInfo(url.userInfo(QUrl::FullyEncoded), QUrl::TolerantMode);
    result.setHost(url.host(QUrl::FullyEncoded), QUrl::TolerantMode);
    // An explicit default port is no port at all, as for any URL; ws and wss share
    // the defaults of http and https.
    if (url.port() != -1 && url.port() != (secure ? 443 : 80))
        result.setPort(url.port());
    // The segments are already percent-encoded. TolerantMode keeps their escapes, whereas the
    // default mode of setPath would take "%20" literally and turn it into "%2520".
    result.setPath(QLatin1Char('/') + encoded.join(QLatin1Char('/')), QUrl::TolerantMode);
    if (url.hasQuery()) {
        QString query = url.query(QUrl::FullyEncoded);
        if (query.isNull())
            query = QStringLiteral("");  // an empty query is kept: "?" stays
        result.setQuery(query, QUrl::TolerantMode);
    }
    return result;
}

std::optional<UploadChunk> decodeUploadChunkFrame(const QByteArray& frame)
{
    if (frame.size() < kChunkHeaderBytes)
        return std::nullopt;
    UploadChunk chunk;
    // Latin-1 maps each byte to exactly one character, so decoding cannot fail and the id is
    // always 36 characters long; its format is not checked here.
    chunk.uploadId = QString::fromLatin1(frame.constData(), kUploadIdBytes);
    chunk.seq = qFromBigEndian<quint32>(frame.constData() + kUploadIdBytes);
    // This constructor copies the bytes, so the chunk does not depend on the frame's buffer. A
    // frame of exactly 40 bytes gives an empty payload, one of 1000 bytes gives 960.
    chunk.payload = QByteArray(frame.constData() + kChunkHeaderBytes, frame.size() - kChunkHeaderBytes);
    return chunk;
}

BackendConnectionService::BackendConnectionService(QObject* parent)
    : QObject(parent), m_clock([] { return QDateTime::currentDateTime(); }), m_log(printToStdout)
{
    m_pingTimer.setSingleShot(true);
    m_pongTimer.setSingleShot(true);
    setKeepAlive(std::chrono::seconds(30), std::chrono::seconds(30));
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, &BackendConnectionService::onPingDue);
    QObject::connect(&m_pongTimer, &QTimer::timeout, this, &BackendConnectionService::onPongOverdue);
}

BackendConnectionService::~BackendConnectionService()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void BackendConnectionService::setKeepAlive(std::chrono::milliseconds pingInterval,
                                            std::chrono::milliseconds pongTimeout)
{
    m_pingTimer.setInterval(pingInterval);
    m_pongTimer.setInterval(pongTimeout);
}

void BackendConnectionService::log(const QString& message) const
{
    m_log(QLatin1Char('[') + localIsoTime(m_clock()) + QStringLiteral("][BackendConn] ") + message);
}

void BackendConnectionService::connect(const QString& backendUrl, const QString& accessCode,
                                       const QString& deviceId, const SystemInfo& systemInfo,
                                       const QString& userUuid, Completion done)
{
    Result<QUrl> uri = buildDesktopWebSocketUri(backendUrl);
    if (!uri.ok()) {
        if (done)
            done(Error{uri.error()});
        return;
    }
    abandonSocket();

    OrderedJson registration;
    registration["type"] = "REGISTER";
    registration["deviceId"] = deviceId.toStdString();
    registration["accessCode"] = accessCode.toStdString();
    if (!userUuid.isEmpty())
        registration["userUuid"] = userUuid.toStdString();
    registration["systemInfo"] = systemInfo.toJson();

    log(QStringLiteral("正在连接到 ") + uri.value().toString(QUrl::FullyEncoded));
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    applyTlsPolicy(*socket);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingFrameBytes);
    socket->setReadBufferSize(kSocketReadBufferBytes);
    m_readGate.attach(socket);
    m_socket = socket;
    m_pendingConnect = std::move(done);
    m_closeStarted = false;
    m_dropped = false;
    watch(socket);
    QObject::connect(socket, &QWebSocket::connected, this,
                     [this, socket, registration] { onOpened(socket, registration); });

    QWebSocketHandshakeOptions options;
    options.setSubprotocols({kSubprotocol});
    socket->open(uri.value(), options);
}

void BackendConnectionService::watch(QWebSocket* socket)
{
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket] { onSocketError(socket); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketDisconnected(socket); });
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this] { m_closeStarted = true; });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &BackendConnectionService::onTextMessage);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     &BackendConnectionService::onBinaryMessage);
    QObject::connect(socket, &QWebSocket::pong, this, [this] {
        m_pongTimer.stop();
        restartKeepAlive();
    });
}

void BackendConnectionService::onOpened(QWebSocket* socket, OrderedJson registration)
{
    if (socket != m_socket)
        return;
    m_connectedAt = m_clock();
    m_attached = true;
    restartKeepAlive();
    log(QStringLiteral("WebSocket 已建立，pingInterval=%1s").arg(m_pingTimer.interval() / 1000.0));
    send(registration);
    finishConnect(Status::success());
}

void BackendConnectionService::onSocketError(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    if (m_pendingConnect) {  // the link never opened
        const QString error = socket->errorString();
        abandonSocket();
        finishConnect(Error{error});
        return;
    }
    if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
        // After a close frame this is the normal end of TCP; without one it is a
        // drop, reported once by the end of the stream with no close code.
        if (!m_closeStarted)
            m_dropped = true;
        return;
    }
    const QString error = socket->errorString();
    log(QStringLiteral("连接错误 duration=%1s error=%2").arg(durationSec()).arg(error));
    detach();
    Q_EMIT onDisconnected(QStringLiteral("连接错误: ") + error);
}

void BackendConnectionService::onSocketDisconnected(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    if (m_pendingConnect) {
        const QString error = socket->errorString().isEmpty() ? kCancelled : socket->errorString();
        abandonSocket();
        finishConnect(Error{error});
        return;
    }
    // Converted straight away: Qt's enum type cannot hold application codes such
    // as 4000, so the value must never be stored as that enum.
    const int closeCode = static_cast<int>(socket->closeCode());
    const std::optional<int> code = m_dropped ? std::nullopt : std::optional<int>(closeCode);
    log(QStringLiteral("连接关闭 closeCode=%1 closeReason=\"%2\" duration=%3s")
            .arg(code ? QString::number(*code) : QStringLiteral("null"), socket->closeReason())
            .arg(durationSec()));
    detach();
    m_socket = nullptr;
    socket->deleteLater();
    Q_EMIT onDisconnected(QStringLiteral("连接断开 [%1]").arg(code ? QString::number(*code) : QStringLiteral("?")));
    for (auto& done : std::exchange(m_pendingDisconnects, {})) {
        if (done)
            done();
    }
}

void BackendConnectionService::onTextMessage(const QString& text)
{
    const JsonObject message = JsonObject::parse(text.toStdString(), nullptr, false);
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string())
        return;
    const std::string type = message["type"].get<std::string>();

    if (type == "REGISTER_ACK") {
        log(QStringLiteral("REGISTER_ACK sessionId=") + describeJsonValue(message, "sessionId"));
    } else if (type == "INIT") {
        if (auto size = readTerminalSize<InitMessage>(message))
            Q_EMIT onInit(*size);
    } else if (type == "RESIZE") {
        if (auto size = readTerminalSize<ResizeMessage>(message))
            Q_EMIT onResize(*size);
    } else if (type == "INPUT") {
        if (!message.contains("data") || !message["data"].is_string())
            return;
        auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(message["data"].get<std::string>()),
            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            Q_EMIT onInput(*decoded);
    } else if (type == "PAUSE") {
        Q_EMIT onPause();
    } else if (type == "RESUME") {
        Q_EMIT onResume();
    } else if (type == "SESSION_END") {
        handleSessionEnd();
    } else if (type == "UPLOAD_BEGIN") {
        Q_EMIT onUploadBegin(message);
    } else if (type == "UPLOAD_COMMIT") {
        Q_EMIT onUploadCommit(message);
    } else if (type == "UPLOAD_ABORT") {
        Q_EMIT onUploadAbort(message);
    } else if (type == "HUMAN_CHAT_MSG") {
        Q_EMIT onHumanChatMsg(message);
    }
}

void BackendConnectionService::onBinaryMessage(const QByteArray& frame)
{
    if (auto chunk = decodeUploadChunkFrame(frame))
        Q_EMIT onUploadChunk(*chunk);
}

void BackendConnectionService::handleSessionEnd()
{
    log(QStringLiteral("SESSION_END received"));
    // Qt may report the end of the stream from inside close(); detaching and
    // announcing first keeps the engineer's event ahead of the close event.
    const QPointer<QWebSocket> socket = m_attached ? m_socket : nullptr;
    detach();
    Q_EMIT onDisconnected(QStringLiteral("IT工程师已断开连接"));
    if (socket && socket == m_socket)
        closeSocket(socket, QWebSocketProtocol::CloseCodeNormal, QString());
}

void BackendConnectionService::onPingDue()
{
    if (!m_attached || !m_socket)
        return;
    m_socket->ping();
    m_pongTimer.start();
}

void BackendConnectionService::onPongOverdue()
{
    if (m_attached && m_socket)
        closeSocket(m_socket, QWebSocketProtocol::CloseCodeGoingAway, QString());
}

void BackendConnectionService::setReadingPaused(bool paused)
{
    if (paused == isReadingPaused())
        return;
    m_readGate.setOpen(!paused);
    m_pongTimer.stop();
    if (paused)
        m_pingTimer.stop();
    else
        restartKeepAlive();
}

void BackendConnectionService::restartKeepAlive()
{
    if (m_attached && m_readGate.isOpen())
        m_pingTimer.start();
}

void BackendConnectionService::closeSocket(QWebSocket* socket, quint16 code, const QString& reason)
{
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_readGate.release();  // the server's close answer must be read
    m_closeStarted = true;
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    // A peer that never answers the close frame must not keep the link half-open.
    QTimer::singleShot(m_closeGrace, socket, [socket] { socket->abort(); });
}

void BackendConnectionService::disconnect(std::function<void()> done)
{
    log(QStringLiteral("主动断开连接"));
    if (m_pendingConnect) {
        abandonSocket();
        if (done)
            done();
        return;
    }
    if (!m_attached || !m_socket) {
        if (done)
            done();
        return;
    }
    m_pendingDisconnects.push_back(std::move(done));
    closeSocket(m_socket, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("用户主动断开"));
}

// Silences the current socket (no event from it any more) and lets it go.
void BackendConnectionService::abandonSocket()
{
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    m_readGate.release();
    detach();
    if (socket) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            QTimer::singleShot(m_closeGrace, socket, [socket] { socket->abort(); });
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    if (m_pendingConnect)
        finishConnect(Error{kCancelled});
    for (auto& done : std::exchange(m_pendingDisconnects, {})) {
        if (done)
            done();
    }
}

void BackendConnectionService::detach()
{
    m_attached = false;
    m_connectedAt.reset();
    m_pingTimer.stop();
    m_pongTimer.stop();
}

void BackendConnectionService::finishConnect(Status status)
{
    if (Completion done = std::exchange(m_pendingConnect, nullptr))
        done(std::move(status));
}

qint64 BackendConnectionService::durationSec() const
{
    return m_connectedAt ? m_connectedAt->secsTo(m_clock()) : 0;
}

// Only the signals of this object are cut. The link's signals still reach the handlers here, which
// go on logging and updating m_connectedAt, and events that were already queued to a receiver are
// still delivered.
void BackendConnectionService::dispose()
{
    // Cutting every receiver ends all eleven streams at once.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void BackendConnectionService::send(const OrderedJson& message)
{
    if (m_attached && m_socket)
        m_socket->sendTextMessage(QString::fromStdString(dump(message)));
}

void BackendConnectionService::sendOutput(const QByteArray& data)
{
    send(OrderedJson{{"type", "OUTPUT"}, {"data", data.toBase64().toStdString()}});
}

void BackendConnectionService::sendInitAck(const QString& title)
{
    // The backend picks the engineer's terminal flavour by "isWindows".
    send(OrderedJson{{"type", "INIT_ACK"}, {"title", title.toStdString()}, {"isWindows", kIsWindows}});
}

void BackendConnectionService::sendSessionEnd(int exitCode)
{
    send(OrderedJson{{"type", "SESSION_END"}, {"exitCode", exitCode}});
}

void BackendConnectionService::sendHumanChatMsg(const QString& chatId, const QString& content)
{
    send(OrderedJson{{"type", "HUMAN_CHAT_MSG"},
                     {"chatId", chatId.toStdString()},
                     {"role", "user"},
                     {"content", content.toStdString()}});
}

void BackendConnectionService::sendRawMessage(const OrderedJson& message) { send(message); }
