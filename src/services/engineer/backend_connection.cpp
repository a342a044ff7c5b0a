#include "services/engineer/backend_connection.h"

#include "base/overloaded.h"
#include "platform/os_facts.h"

#include <QNetworkRequest>
#include <QWebSocketProtocol>
#include <variant>

namespace {

const QString kSubprotocol = QStringLiteral("orvane");
const QString kCancelled = QStringLiteral("连接已取消");

std::string dump(const OrderedJson& message)
{
    // Replace rather than throw on text that is not valid UTF-8.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
        return Error{QStringLiteral("后端 URL 格式无效，请检查其中的空格和符号")};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return Error{QStringLiteral("后端 URL 须以 http:// 或 https:// 开头")};

    // Split before decoding: an encoded slash ("a%2Fb") is part of its segment.
    QStringList segments;
    for (const QString& segment : url.path(QUrl::FullyEncoded).split(QLatin1Char('/')))
        segments << QUrl::fromPercentEncoding(segment.toUtf8());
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
    result.setPath(QLatin1Char('/') + encoded.join(QLatin1Char('/')), QUrl::TolerantMode);
    if (url.hasQuery()) {
        QString query = url.query(QUrl::FullyEncoded);
        if (query.isNull())
            query = QStringLiteral("");  // an empty query is kept: "?" stays
        result.setQuery(query, QUrl::TolerantMode);
    }
    return result;
}

BackendConnectionService::BackendConnectionService(QObject* parent)
    : QObject(parent), m_link(QStringLiteral("BackendConn"), true)
{
    QObject::connect(&m_link, &WebSocketLink::failed, this, &BackendConnectionService::onLinkFailed);
    QObject::connect(&m_link, &WebSocketLink::ended, this, &BackendConnectionService::onLinkEnded);
    QObject::connect(&m_link, &WebSocketLink::textReceived, this, &BackendConnectionService::onTextMessage);
    QObject::connect(&m_link, &WebSocketLink::binaryReceived, this, &BackendConnectionService::onBinaryMessage);
    QObject::connect(&m_link, &WebSocketLink::sendBacklogChanged, this, &BackendConnectionService::sendBacklogChanged);
}

BackendConnectionService::~BackendConnectionService() = default;

void BackendConnectionService::setKeepAlive(std::chrono::milliseconds pingInterval,
                                            std::chrono::milliseconds pongTimeout)
{
    m_link.setKeepAlive(pingInterval, pongTimeout, WebSocketLink::MissedPong::CloseGoingAway);
}

void BackendConnectionService::connect(const QString& backendUrl, const QString& accessCode, const QString& deviceId,
                                       const SystemInfo& systemInfo, const QString& userUuid, Completion done)
{
    m_openFailure.reset();
    Result<QUrl> uri = buildDesktopWebSocketUri(backendUrl);
    if (!uri.ok()) {
        // Reported as any failed connect is: later, from the event loop.
        if (done)
            QMetaObject::invokeMethod(
                this, [done = std::move(done), error = uri.error()] { done(Error{error}); }, Qt::QueuedConnection);
        return;
    }
    m_link.abandon(kCancelled);
    m_connectedAt.reset();
    m_openFailure.reset();  // the abandoned attempt's, if any

    OrderedJson registration;
    registration["type"] = "REGISTER";
    registration["deviceId"] = deviceId.toStdString();
    registration["accessCode"] = accessCode.toStdString();
    if (!userUuid.isEmpty())
        registration["userUuid"] = userUuid.toStdString();
    registration["systemInfo"] = systemInfo.toJson();

    log(QStringLiteral("正在连接到 ") + uri.value().toString(QUrl::FullyEncoded));
    m_link.open(QNetworkRequest(uri.value()), kSubprotocol,
                [this, registration = std::move(registration), done = std::move(done)](std::optional<LinkEnd> failure) {
                    if (!failure) {
                        onOpened(registration, done);
                        return;
                    }
                    // The socket's own words go to the log; the window gets them
                    // as a sentence of its own language.
                    if (failure->cause != LinkEnd::Cause::Cancelled)
                        log(QStringLiteral("连接失败 error=") + failure->text);
                    m_openFailure = failure->cause;
                    if (done)
                        done(Error{failure->sentence()});
                });
}

void BackendConnectionService::onOpened(const OrderedJson& registration, const Completion& done)
{
    m_connectedAt = m_link.now();
    log(QStringLiteral("WebSocket 已建立，pingInterval=%1s").arg(double(m_link.pingInterval().count()) / 1000.0));
    send(registration);
    if (done)
        done(Status::success());
}

void BackendConnectionService::onLinkFailed(const LinkEnd& end)
{
    log(QStringLiteral("连接错误 duration=%1s error=%2").arg(QString::number(durationSec()), end.text));
    m_connectedAt.reset();
    Q_EMIT onDisconnected(end);
}

void BackendConnectionService::onLinkEnded(const LinkEnd& end)
{
    QString codeText = QStringLiteral("null");
    if (end.cause == LinkEnd::Cause::Closed && end.code)
        codeText = QString::number(*end.code);
    // One arg() for all: a second one would read "%1" in the server's reason as its own.
    log(QStringLiteral("连接关闭 closeCode=%1 closeReason=\"%2\" duration=%3s")
            .arg(codeText, end.text, QString::number(durationSec())));
    m_connectedAt.reset();
    Q_EMIT onDisconnected(end);
}

void BackendConnectionService::onTextMessage(const QString& text)
{
    std::optional<EngineerMessage> message = decodeEngineerMessage(text.toStdString());
    if (!message)
        return;
    std::visit(
        Overloaded{
            [this](const RegisterAckMessage& ack) { log(QStringLiteral("REGISTER_ACK sessionId=") + ack.sessionId); },
            [this](const InitMessage& init) { Q_EMIT onInit(init); },
            [this](const ResizeMessage& resize) { Q_EMIT onResize(resize); },
            [this](const InputMessage& input) { Q_EMIT onInput(input.data); },
            [this](const PauseMessage&) { Q_EMIT onPause(); },
            [this](const ResumeMessage&) { Q_EMIT onResume(); },
            [this](const SessionEndMessage&) { handleSessionEnd(); },
            [this](const UploadBeginMessage& begin) { Q_EMIT onUploadBegin(begin); },
            [this](const UploadCommitMessage& commit) { Q_EMIT onUploadCommit(commit); },
            [this](const UploadAbortMessage& abort) { Q_EMIT onUploadAbort(abort); },
            [this](const HumanChatMessage& chat) { Q_EMIT onHumanChatMsg(chat); },
        },
        *message);
}

void BackendConnectionService::onBinaryMessage(const QByteArray& frame)
{
    if (auto chunk = decodeUploadChunkFrame(frame))
        Q_EMIT onUploadChunk(*chunk);
}

void BackendConnectionService::handleSessionEnd()
{
    log(QStringLiteral("SESSION_END received"));
    // Qt may report the end of the stream from inside close(); announcing first
    // keeps the engineer's event ahead of the close event.
    const bool closeAfter = m_link.isOpen();
    m_connectedAt.reset();
    Q_EMIT onDisconnected(LinkEnd{LinkEnd::Cause::SessionEnded, std::nullopt, QStringLiteral("IT工程师已断开连接")});
    if (closeAfter)
        m_link.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void BackendConnectionService::disconnect(std::function<void()> done)
{
    log(QStringLiteral("主动断开连接"));
    if (m_connectedAt && m_link.state() != WebSocketLink::State::Connecting) {
        m_link.close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("用户主动断开"), std::move(done));
        return;
    }
    if (m_link.state() == WebSocketLink::State::Connecting)
        m_link.abandon(kCancelled);  // still opening: give the attempt up
    // Nothing to close: done all the same, from the loop as after a close.
    if (done)
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
}

qint64 BackendConnectionService::durationSec() const { return m_connectedAt ? m_connectedAt->secsTo(m_link.now()) : 0; }

void BackendConnectionService::dispose()
{
    // Cutting every receiver ends all eleven streams at once.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void BackendConnectionService::send(const OrderedJson& message)
{
    if (m_link.isOpen())
        m_link.sendText(QString::fromStdString(dump(message)));
}

void BackendConnectionService::sendOutput(const QByteArray& data)
{
    // The busiest message: built straight into the text the socket sends.
    if (m_link.isOpen())
        m_link.sendText(m_outputFrame.build(data));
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
