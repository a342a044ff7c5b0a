#include "services/agent/agent_backend_connection_service.h"

#include "base/overloaded.h"
#include "models/system_info.h"
#include "platform/insecure_http_overrides.h"
#include "platform/os_facts.h"
#include "platform/secure_random.h"

#include <QNetworkRequest>
#include <QSslSocket>
#include <QWebSocketProtocol>
#include <variant>

namespace {

const QString kUnreachable = QStringLiteral("无法连接到服务器，请检查网络或服务器地址");
const QString kSubprotocol = QStringLiteral("agent-desktop");

// HTML form-component encoding: unreserved characters stay, a space becomes
// "+", every other UTF-8 byte is %XX with upper-case hex.
QString formEncode(const QString& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '.' || byte == '_' || byte == '~') {
            out += QLatin1Char(static_cast<char>(byte));
        } else if (byte == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[byte >> 4]);
            out += QLatin1Char(kHex[byte & 0xF]);
        }
    }
    return out;
}

int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    return -1;
}

QString randomKey() { return QString::fromLatin1(secureRandomBytes(16).toBase64()); }

}  // namespace

AgentConnectException AgentConnectException::fromStatus(std::optional<int> status)
{
    if (status == 404)
        return {QStringLiteral("无效访问码")};
    if (status == 409)
        return {QStringLiteral("该访问码已被其他设备占用")};
    if (status == 503 || status == 504)
        return {QStringLiteral("Pelko暂时无法接受连接，请稍后重试")};
    return {kUnreachable};
}

QString AgentConnectError::userMessage() const { return refused ? refused->message : kUnreachable; }

Result<QUrl> buildAgentDesktopUri(const QString& baseUrl, const QString& agentCode,
                                  const std::optional<QString>& sysInfo, const QString& userUuid)
{
    const QUrl base(baseUrl.trimmed(), QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return Error{QStringLiteral("无效的后端 URL: ") + baseUrl.trimmed()};
    const QString baseScheme = base.scheme().toLower();

    QUrl uri;
    uri.setScheme(baseScheme == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    uri.setHost(base.host());
    if (base.port() != -1 && base.port() != defaultPort(baseScheme))
        uri.setPort(base.port());

    QString path;
    // Split before decoding: an encoded slash ("a%2Fb") is part of its segment.
    for (const QString& encoded : base.path(QUrl::FullyEncoded).split(QLatin1Char('/'))) {
        const QString segment = QUrl::fromPercentEncoding(encoded.toUtf8());
        if (segment.isEmpty() || segment == QLatin1String("desktop"))
            continue;
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment, "!$&'()*+,;=:@"));
    }
    uri.setPath(path + QStringLiteral("/desktop-agent"), QUrl::StrictMode);

    QString query =
        QStringLiteral("agentCode=") + formEncode(agentCode) + QStringLiteral("&platform=") + platformName();
    if (!userUuid.isEmpty())
        query += QStringLiteral("&userUuid=") + formEncode(userUuid);
    if (sysInfo && !sysInfo->isEmpty())
        query += QStringLiteral("&sysInfo=") + formEncode(*sysInfo);
    uri.setQuery(query, QUrl::StrictMode);
    if (!uri.isValid())
        return Error{QStringLiteral("无效的后端 URL: ") + baseUrl.trimmed()};
    return uri;
}

QString AgentBackendConnectionService::encodeSystemInfo(const SystemInfo& info)
{
    return QString::fromLatin1(QByteArray::fromStdString(info.toJson().dump()).toBase64());
}

AgentBackendConnectionService::AgentBackendConnectionService(QObject* parent)
    : QObject(parent), m_link(QStringLiteral("AgentBackendConn"), false)
{
    setKeepAlive(Timing{}.agentKeepAlive);
    setCloseGrace(Timing{}.agentCloseGrace);
    QObject::connect(&m_link, &WebSocketLink::failed, this, &AgentBackendConnectionService::onLinkFailed);
    QObject::connect(&m_link, &WebSocketLink::ended, this, &AgentBackendConnectionService::onLinkEnded);
    QObject::connect(&m_link, &WebSocketLink::textReceived, this, &AgentBackendConnectionService::handleMessage);
    QObject::connect(&m_link, &WebSocketLink::sendBacklogChanged, this,
                     &AgentBackendConnectionService::sendBacklogChanged);
}

AgentBackendConnectionService::~AgentBackendConnectionService() = default;

void AgentBackendConnectionService::setClock(Clock clock)
{
    m_link.setClock(clock);
    m_clock = std::move(clock);
}

void AgentBackendConnectionService::setKeepAlive(std::chrono::milliseconds interval)
{
    m_link.setKeepAlive(interval, interval, WebSocketLink::MissedPong::Drop);
}

void AgentBackendConnectionService::connect(const QString& baseUrl, const QString& agentCode,
                                            const std::optional<QString>& sysInfo, const QString& userUuid,
                                            ConnectDone done)
{
    // An earlier link is replaced quietly: its events no longer reach anybody.
    m_link.abandon(QStringLiteral("连接已被新的连接取代"));

    const Result<QUrl> uri = buildAgentDesktopUri(baseUrl, agentCode, sysInfo, userUuid);
    if (!uri) {
        QMetaObject::invokeMethod(
            this,
            [failed = std::move(done), error = uri.error()] {
                if (failed)
                    failed(AgentConnectError{std::nullopt, error});
            },
            Qt::QueuedConnection);
        return;
    }
    m_uri = uri.value();
    log(QStringLiteral("连接到 ") + m_uri.toString(QUrl::FullyEncoded));
    m_link.open(QNetworkRequest(m_uri), kSubprotocol, [this, done = std::move(done)](std::optional<LinkEnd> failure) {
        onOpenDone(std::move(failure), done);
    });
}

void AgentBackendConnectionService::onOpenDone(std::optional<LinkEnd> failure, const ConnectDone& done)
{
    if (!failure) {
        log(QStringLiteral("WebSocket 已建立（配对成功）"));
        if (done)
            done(std::nullopt);
        return;
    }
    switch (failure->cause) {
    case LinkEnd::Cause::Refused:
        log(QStringLiteral("握手失败，探测状态: ") + failure->text);
        probeStatus(m_uri, m_probeTimeout, m_clock, this, [done](std::optional<int> status) {
            if (done)
                done(AgentConnectError{AgentConnectException::fromStatus(status), QString()});
        });
        return;
    case LinkEnd::Cause::Dropped:
        // Ended during the handshake without an error of its own.
        if (done)
            done(AgentConnectError{std::nullopt, QStringLiteral("连接已关闭")});
        return;
    default:
        if (failure->cause != LinkEnd::Cause::Cancelled)
            log(QStringLiteral("连接失败: ") + failure->text);
        if (done)
            done(AgentConnectError{std::nullopt, failure->text});
        return;
    }
}

void AgentBackendConnectionService::onLinkFailed(const LinkEnd& end)
{
    log(QStringLiteral("连接错误: ") + end.text);
    if (!m_disposed)
        Q_EMIT onDisconnected(end);
    // This link does not wait for the end of a broken stream; a pending
    // disconnect completes here, after the event above.
    m_link.abandon();
}

void AgentBackendConnectionService::onLinkEnded(const LinkEnd& end)
{
    const bool hasCode = end.cause == LinkEnd::Cause::Closed && end.code;
    log(QStringLiteral("连接关闭 closeCode=") + (hasCode ? QString::number(*end.code) : QStringLiteral("null")));
    if (!m_disposed)
        Q_EMIT onDisconnected(end);
}

void AgentBackendConnectionService::disconnect(std::function<void()> done)
{
    log(QStringLiteral("主动断开 AgentService 连接"));
    if (m_link.isOpen() || m_link.state() == WebSocketLink::State::Closing) {
        m_link.close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("用户断开"), std::move(done));
        return;
    }
    if (m_link.state() == WebSocketLink::State::Connecting)
        m_link.abandon(QStringLiteral("连接已取消"));  // still opening: give the attempt up
    if (done)
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
}

void AgentBackendConnectionService::send(const nlohmann::ordered_json& message)
{
    if (!m_link.isOpen())
        return;
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    m_link.sendText(QString::fromStdString(text));
}

void AgentBackendConnectionService::sendUserChatMsg(const QString& chatId, const QString& content)
{
    nlohmann::ordered_json message;
    message["type"] = "USER_CHAT_MSG";
    message["chatId"] = chatId.toStdString();
    message["content"] = content.toStdString();
    send(message);
}

void AgentBackendConnectionService::sendVoiceMsg(const QString& chatId, const QString& audioBase64, qint64 durationMs)
{
    nlohmann::ordered_json message;
    message["type"] = "USER_VOICE_MSG";
    message["chatId"] = chatId.toStdString();
    message["audio"] = audioBase64.toStdString();
    message["format"] = "wav";
    message["sampleRate"] = 16000;
    message["durationMs"] = durationMs;
    send(message);
}

void AgentBackendConnectionService::sendMcpToolResult(const QString& callId,
                                                      const std::optional<nlohmann::ordered_json>& error,
                                                      const std::optional<nlohmann::ordered_json>& result)
{
    nlohmann::ordered_json message;
    message["type"] = "MCP_TOOL_RESULT";
    message["callId"] = callId.toStdString();
    if (error)
        message["error"] = *error;
    else
        message["result"] = result.value_or(nlohmann::ordered_json());
    send(message);
}

void AgentBackendConnectionService::handleMessage(const QString& text)
{
    if (m_disposed)
        return;
    const std::optional<AgentMessage> message = decodeAgentMessage(text.toStdString());
    if (!message)
        return;
    std::visit(Overloaded{
                   [this](const TunnelOpenMessage& open) { Q_EMIT onTunnelOpen(open); },
                   [this](const TunnelCloseMessage& close) { Q_EMIT onTunnelClose(close); },
                   [this](const McpToolCall& call) { Q_EMIT onMcpToolCall(call); },
                   [this](const AgentChatMessage& chat) { Q_EMIT onAgentChatMsg(chat); },
                   [this](const AgentChatDelta& delta) { Q_EMIT onAgentChatDelta(delta); },
                   [this](const VoiceTranscript& transcript) { Q_EMIT onAgentVoiceTranscript(transcript); },
               },
               *message);
}

namespace {

// One probe request on a plain socket: the high-level HTTP client would replace
// the "Connection: Upgrade" header, which the backend needs to answer as it
// answers the real handshake.
struct ProbeState {
    std::function<void(std::optional<int>)> done;
    QByteArray received;
    bool finished = false;
};

QByteArray probeRequest(const QUrl& target, const QString& key)
{
    QString host = target.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (target.port() != -1)
        host += QLatin1Char(':') + QString::number(target.port());
    QString resource = target.path(QUrl::FullyEncoded);
    if (resource.isEmpty())
        resource = QStringLiteral("/");
    if (target.hasQuery())
        resource += QLatin1Char('?') + target.query(QUrl::FullyEncoded);
    return "GET " + resource.toLatin1() + " HTTP/1.1\r\n" + "Host: " + host.toLatin1() + "\r\n"
        + "connection: Upgrade\r\n" + "upgrade: websocket\r\n" + "Sec-WebSocket-Version: 13\r\n" + "Sec-WebSocket-Key: "
        + key.toLatin1() + "\r\n" + "Sec-WebSocket-Protocol: " + kSubprotocol.toLatin1() + "\r\n" + "\r\n";
}

// "HTTP/1.1 409 Conflict" -> 409, once the whole status line has arrived.
std::optional<std::optional<int>> parseStatusLine(const QByteArray& received)
{
    const qsizetype end = received.indexOf("\r\n");
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> parts = received.left(end).split(' ');
    bool ok = false;
    const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/") ? parts[1].toInt(&ok) : 0;
    return ok ? std::optional<int>(status) : std::optional<int>();
}

}  // namespace

void AgentBackendConnectionService::probeStatus(const QUrl& linkUri, std::chrono::milliseconds timeout,
                                                const Clock& clock, QObject* context,
                                                std::function<void(std::optional<int>)> done)
{
    QUrl target = linkUri;
    const bool secure = linkUri.scheme() == QLatin1String("wss");
    target.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));

    auto state = std::make_shared<ProbeState>();
    state->done = std::move(done);
    auto* socket = new QSslSocket(context);
    applyTlsPolicy(*socket);

    // Whatever ends the probe closes its connection at once.
    const auto finish = [state, socket](std::optional<int> status) {
        if (state->finished)
            return;
        state->finished = true;
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
        state->done(status);
    };
    const QByteArray request = probeRequest(target, randomKey());
    const auto sendRequest = [socket, request] { socket->write(request); };

    QObject::connect(socket, secure ? &QSslSocket::encrypted : &QSslSocket::connected, socket, sendRequest);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, state, finish] {
        state->received += socket->readAll();
        if (const auto status = parseStatusLine(state->received))
            finish(*status);
        else if (state->received.size() > 8192)
            finish(std::nullopt);
    });
    QObject::connect(socket, &QSslSocket::errorOccurred, socket, [finish] { finish(std::nullopt); });
    QObject::connect(socket, &QSslSocket::disconnected, socket, [finish] { finish(std::nullopt); });

    waitOnClock(clock, timeout, socket, [finish] { finish(std::nullopt); });
    const int port = target.port(secure ? 443 : 80);
    if (secure)
        socket->connectToHostEncrypted(target.host(), static_cast<quint16>(port));
    else
        socket->connectToHost(target.host(), static_cast<quint16>(port));
}
