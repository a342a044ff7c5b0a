/*
 * Runs the relay as a child process and drives it with WebSocket and HTTP clients from the same
 * thread. RelayProcess learns its port from the first line the relay prints, and its URLs are
 * built from that port. Peer stores incoming messages through signal handlers, which fire only
 * while waitUntil pumps the event loop, so open, take and waitClosed all wait through it.
 */
#include "relay_harness.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocketHandshakeOptions>

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

QString toolPath(const QString& name) { return QCoreApplication::applicationDirPath() + "/../tools/" + name; }

RelayProcess::RelayProcess(const QStringList& extraArgs)
{
    process_.setProgram(toolPath("orvane-relay"));
    process_.setArguments(QStringList{"--port", "0"} + extraArgs);
    process_.start();
    // On this return, or when no line matches below, port_ stays 0 and started() is false.
    if (!process_.waitForStarted(15000))
        return;
    static const QRegularExpression listening("^listening on ws://127\\.0\\.0\\.1:(\\d+)/$");
    // The wait also ends when the process stops, so a relay that exits early does not cost the
    // full timeout.
    waitUntil([&] { return process_.canReadLine() || process_.state() != QProcess::Running; });
    const auto match = listening.match(QString::fromUtf8(process_.readLine()).trimmed());
    if (match.hasMatch())
        port_ = static_cast<quint16>(match.captured(1).toUInt());
}

RelayProcess::~RelayProcess()
{
    process_.terminate();
    if (!process_.waitForFinished(5000))
        process_.kill();
    // After a kill this wait lets the process end before QProcess is destroyed.
    process_.waitForFinished(5000);
}

QString RelayProcess::httpUrl(const QString& pathAndQuery) const
{
    // The path goes in last, so a percent escape in it, such as %20, is not taken for a
    // placeholder.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery);
}

// Reading drains the buffer: each call returns only what arrived since the previous one.
QString RelayProcess::log() const { return QString::fromUtf8(const_cast<QProcess&>(process_).readAllStandardError()); }

void Peer::attach()
{
    // Connecting again on a second open would record every message twice.
    if (attached_)
        return;
    attached_ = true;
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& t) { texts_ << t; });
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) { binaries_ << b; });
}

bool Peer::open(const QString& url, const QString& subprotocol)
{
    attach();
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({subprotocol});
    socket_.open(QNetworkRequest(QUrl(url)), options);
    return waitUntil([&] {
               return socket_.state() == QAbstractSocket::ConnectedState
                   || socket_.state() == QAbstractSocket::UnconnectedState;
           })
        && socket_.state() == QAbstractSocket::ConnectedState;
}

QString Peer::openRefused(const QString& url, const QString& subprotocol)
{
    if (open(url, subprotocol))
        return "opened";
    return socket_.errorString();
}

void Peer::send(const Json& message) { socket_.sendTextMessage(QString::fromStdString(message.dump())); }

std::optional<Json> Peer::take(const QString& type, int timeoutMs)
{
    std::optional<Json> found;
    waitUntil(
        [&] {
            for (int i = 0; i < texts_.size(); ++i) {
                // taken_ holds positions in texts_, which stay valid because texts_ only grows.
                if (taken_.contains(i))
                    continue;
                // With exceptions off, bad JSON gives a discarded value, which is not an object
                // and is skipped.
                Json parsed = Json::parse(texts_[i].toStdString(), nullptr, false);
                if (parsed.is_object() && parsed.value("type", "") == type.toStdString()) {
                    found = parsed;
                    taken_.insert(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool Peer::waitClosed(int timeoutMs)
{
    return waitUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

int probeStatus(const QString& url, const QString& subprotocol)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Connection", "Upgrade");
    request.setRawHeader("Upgrade", "websocket");
    request.setRawHeader("Sec-WebSocket-Version", "13");
    request.setRawHeader("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
    request.setRawHeader("Sec-WebSocket-Protocol", subprotocol.toLatin1());
    // Declared after the manager, so the reply is destroyed first and not deleted twice.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    waitUntil([&] { return reply->isFinished(); });
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
