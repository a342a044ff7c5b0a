/*
 * Holds each new TCP connection until its HTTP request head is complete, then asks the admission
 * callback for a verdict. On 0 the socket goes to the WebSocket server with the request still
 * unread; any other status is written back as a plain HTTP answer and the connection is closed. A
 * property on the socket marks it as undecided, and both the time limit and the inspection act
 * only while it is set.
 */
#include "handshake_gate.h"

#include "tool_support.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocketServer>

using orvane::tools::logLine;

namespace {

const char* kGatedProperty = "orvaneGated";

QString peerName(const QTcpSocket* socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString(), QString::number(socket->peerPort()));
}

}  // namespace

// An admission status missing from this list still gives a well-formed answer, with the phrase
// "Error".
QString httpReasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

HandshakeGate::HandshakeGate(QWebSocketServer* webSockets, Admission admission, const RelayLimits& limits,
                             QObject* parent)
    : QObject(parent), webSockets_(webSockets), admission_(std::move(admission)), limits_(limits)
{
    connect(&server_, &QTcpServer::newConnection, this, &HandshakeGate::onNewConnection);
}

bool HandshakeGate::listen(const QHostAddress& address, quint16 port) { return server_.listen(address, port); }

void HandshakeGate::onNewConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setProperty(kGatedProperty, true);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket may be deleted before the timer fires; the guarded pointer is then null. The
        // property check spares connections already handed over, which live on well past the
        // handshake time.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(limits_.handshakeTimeoutMs, this, [guard] {
            if (guard && guard->property(kGatedProperty).toBool())
                guard->abort();
        });
    }
}

// Looks at the request without consuming it, so that the WebSocket server reads
// it whole when the request passes.
void HandshakeGate::inspect(QTcpSocket* socket)
{
    if (!socket->property(kGatedProperty).toBool())
        return;
    // One byte more than the limit tells a full head from an oversized one: with a limit of 8192,
    // an unfinished head of 8192 bytes waits for more, while 8193 bytes get 431. As peek consumes
    // nothing, each readyRead looks at the request from its start.
    const QByteArray head = socket->peek(limits_.maxRequestHeaderBytes + 1);
    if (!head.contains("\r\n\r\n")) {
        if (head.size() > limits_.maxRequestHeaderBytes)
            refuse(socket, 431, "request header too large");
        return;
    }
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    // "GET /path HTTP/1.1" splits into three parts; the version is not looked at here.
    if (requestLine.size() != 3 || requestLine[0] != "GET" || !requestLine[1].startsWith('/')) {
        refuse(socket, 400, "not a GET request");
        return;
    }
    // The made-up host gives QUrl a complete address to parse: "/a?agentCode=12345678" yields the
    // path "/a" and one query item.
    const QUrl target = QUrl::fromEncoded("http://relay" + requestLine[1]);
    const int status = admission_(target.path(), QUrlQuery(target));
    if (status == 0) {
        handOver(socket);
    } else {
        // Only the path is logged, not the query with its codes and user data.
        refuse(socket, status, "request for " + target.path());
    }
}

void HandshakeGate::handOver(QTcpSocket* socket)
{
    socket->setProperty(kGatedProperty, false);
    disconnect(socket, nullptr, this, nullptr);
    // This connection has the socket itself as receiver, so the line above does not cover it. Left
    // in place, it would delete the socket on disconnect while the WebSocket server is using it.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    webSockets_->handleConnection(socket);
    // The request is already in the socket's buffer, so no further readyRead
    // would wake the WebSocket server for it.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

void HandshakeGate::refuse(QTcpSocket* socket, int status, const QString& why)
{
    socket->setProperty(kGatedProperty, false);
    // The deleteLater connection stays, so the socket still frees itself once disconnected.
    disconnect(socket, nullptr, this, nullptr);
    // Unread input would turn the close into a reset that can overtake the answer.
    socket->readAll();
    logLine("relay", QStringLiteral("refused %1 with %2 (%3)").arg(peerName(socket), QString::number(status), why));
    // For 404 the body is "404 Not Found" and a newline, giving a Content-Length of 14.
    const QByteArray body = QByteArray::number(status) + ' ' + httpReasonPhrase(status).toLatin1() + '\n';
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status).toLatin1()
        + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(response);
    // Waits for the written answer to go out before closing, where abort would discard it.
    socket->disconnectFromHost();
}
