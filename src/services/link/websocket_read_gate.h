#pragma once
// Stops a QWebSocket reading from the network while the gate is closed, so that
// a peer sending faster than we can store its data is slowed down by TCP instead
// of filling our memory.
//
// QWebSocket cannot be told to stop reading: it parses whatever its socket
// delivers at once. The gate therefore switches off reading of the socket
// underneath (platform/socket_reading.h), so that incoming bytes stay in the
// kernel, whose receive window then closes on the sender. Nothing is lost:
// opening the gate switches reading on again and the waiting bytes are read as
// after any other arrival.
//
// Only reading stops: writes and write errors go on as usual. The end of the
// connection is seen once reading resumes, which is why the owner releases a
// socket before closing it, so that the peer's close answer is read.
// Owned by WebSocketLink, which attaches each socket it opens.
// Thread: the socket's event loop.
// Callbacks: none.

#include <QObject>
#include <QPointer>

class QWebSocket;

class WebSocketReadGate : public QObject {
    Q_OBJECT
public:
    explicit WebSocketReadGate(QObject* parent = nullptr);

    // Governs `socket` from now on, instead of the socket governed so far. The
    // opening handshake is always read; the gate applies once the link is open.
    void attach(QWebSocket* socket);
    // Lets the socket read again, whatever the gate's state, and forgets it.
    void release();
    // The state carries over to the next socket attached.
    void setOpen(bool open);
    bool isOpen() const { return m_open; }

private:
    void apply();
    void setReading(bool reading);

    QPointer<QWebSocket> m_socket;
    bool m_open = true;
};
