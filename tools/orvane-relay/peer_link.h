#pragma once
// One WebSocket connection to the relay, as the relay's pairing code sees it:
// a label for log lines, the code it registered or joined under, bounded sends
// and a single `closed` signal. Owns the socket; deletes itself after `closed`.

#include "relay_limits.h"

#include <QObject>
#include <QTimer>
#include <QWebSocket>

class PeerLink : public QObject {
    Q_OBJECT

public:
    PeerLink(QWebSocket* socket, const RelayLimits& limits, const QString& kind, QObject* parent = nullptr);

    QString label() const { return label_; }
    QString code() const { return code_; }
    void setCode(const QString& code) { code_ = code; }

    // Closes the link unless `helloReceived` is called within the time limit.
    void expectHelloWithin(int ms);
    void helloReceived() { helloTimer_.stop(); }

    // Both return false when the message was not queued: the link is closing, or
    // its outgoing buffer is over the bound, in which case the link is cut off.
    bool sendText(const QString& text);
    bool sendBinary(const QByteArray& data);
    void close(QWebSocketProtocol::CloseCode code, const QString& reason);

Q_SIGNALS:
    void textReceived(PeerLink* peer, const QString& text);
    void binaryReceived(PeerLink* peer, const QByteArray& data);
    void closed(PeerLink* peer);

private:
    bool roomFor(qint64 bytes);
    void onDisconnected();

    QWebSocket* socket_;
    RelayLimits limits_;
    QString label_;
    QString code_;
    QTimer helloTimer_;
    bool closing_ = false;
    bool closedEmitted_ = false;
};
