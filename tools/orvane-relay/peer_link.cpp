/*
 * Wraps one WebSocket for the relays, with a limit on unsent bytes and a deadline for the opening
 * message. Once closing_ is set, by close, by an overfull buffer or by the peer leaving, nothing
 * more is sent or passed on. However the link ends, closed is emitted once, from the event loop,
 * and the link then deletes itself; holders must drop their pointers in that signal.
 */
#include "peer_link.h"

#include "tool_support.h"

using orvane::tools::logLine;

PeerLink::PeerLink(QWebSocket* socket, const RelayLimits& limits, const QString& kind, QObject* parent)
    : QObject(parent), socket_(socket), limits_(limits)
{
    // The socket now lives and dies with the link.
    socket_->setParent(this);
    socket_->setMaxAllowedIncomingMessageSize(limits_.maxMessageBytes);
    socket_->setMaxAllowedIncomingFrameSize(limits_.maxMessageBytes);
    // Built once, as the socket no longer knows its peer's address after disconnecting, when the
    // label is still logged.
    label_ =
        QStringLiteral("%1 %2:%3").arg(kind, socket_->peerAddress().toString(), QString::number(socket_->peerPort()));
    helloTimer_.setSingleShot(true);
    connect(&helloTimer_, &QTimer::timeout, this, [this] {
        logLine("relay", label_ + " sent no opening message in time; closing");
        close(QWebSocketProtocol::CloseCodePolicyViolated, "no opening message");
    });
    connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (!closing_)
            Q_EMIT textReceived(this, text);
    });
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
        if (!closing_)
            Q_EMIT binaryReceived(this, data);
    });
    // Queued, so that a link cut off in the middle of a send never re-enters the
    // pairing code that called it.
    connect(socket_, &QWebSocket::disconnected, this, &PeerLink::onDisconnected, Qt::QueuedConnection);
}

void PeerLink::expectHelloWithin(int ms) { helloTimer_.start(ms); }

// Counts what is already waiting plus the new bytes; reaching the limit exactly is still allowed.
bool PeerLink::roomFor(qint64 bytes)
{
    if (closing_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket_->bytesToWrite() + bytes <= limits_.maxPendingBytes)
        return true;
    logLine("relay",
            QStringLiteral("%1 is not reading: outgoing buffer over %2 bytes; cutting it off")
                .arg(label_, QString::number(limits_.maxPendingBytes)));
    closing_ = true;
    // A normal close would queue its frame behind the data the peer is not reading, so the
    // connection is cut instead.
    socket_->abort();
    return false;
}

// True means handed to the socket, not delivered.
bool PeerLink::sendText(const QString& text)
{
    // The UTF-16 length is a fair bound of the UTF-8 frame for the ASCII-heavy traffic here.
    if (!roomFor(text.size()))
        return false;
    socket_->sendTextMessage(text);
    return true;
}

bool PeerLink::sendBinary(const QByteArray& data)
{
    if (!roomFor(data.size()))
        return false;
    socket_->sendBinaryMessage(data);
    return true;
}

// The first call decides code and reason; later ones do nothing.
void PeerLink::close(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    if (closing_)
        return;
    closing_ = true;
    helloTimer_.stop();
    socket_->close(code, reason);
    // A peer that never answers the close frame is dropped all the same.
    QTimer::singleShot(5000, this, [this] { socket_->abort(); });
}

void PeerLink::onDisconnected()
{
    // Keeps a second disconnect signal from announcing the end twice.
    if (closedEmitted_)
        return;
    closedEmitted_ = true;
    closing_ = true;
    helloTimer_.stop();
    Q_EMIT closed(this);
    deleteLater();
}
