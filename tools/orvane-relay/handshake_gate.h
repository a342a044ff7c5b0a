#pragma once
// Accepts TCP connections for the relay and reads each opening HTTP request
// before any WebSocket code sees it, so that a request can be refused with a
// real HTTP status (404, 409, ...). Requests that pass are handed, unread, to
// the WebSocket server. A plain GET probe gets the same answer as a handshake.

#include "relay_limits.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;
class QWebSocketServer;

class HandshakeGate : public QObject {
    Q_OBJECT

public:
    // Returns 0 to let the request through, or the HTTP status to refuse it with.
    using Admission = std::function<int(const QString& path, const QUrlQuery& query)>;

    HandshakeGate(QWebSocketServer* webSockets, Admission admission, const RelayLimits& limits,
                  QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }

private:
    void onNewConnection();
    void inspect(QTcpSocket* socket);
    void handOver(QTcpSocket* socket);
    void refuse(QTcpSocket* socket, int status, const QString& why);

    QTcpServer server_;
    QWebSocketServer* webSockets_;
    Admission admission_;
    RelayLimits limits_;
};

// The status line's reason phrase of the few statuses the relay answers with.
QString httpReasonPhrase(int status);
