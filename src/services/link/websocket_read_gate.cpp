#include "services/link/websocket_read_gate.h"

#include "platform/socket_reading.h"

#include <QWebSocket>

WebSocketReadGate::WebSocketReadGate(QObject* parent) : QObject(parent) {}

void WebSocketReadGate::attach(QWebSocket* socket)
{
    release();
    m_socket = socket;
    if (socket)
        QObject::connect(socket, &QWebSocket::connected, this, &WebSocketReadGate::apply);
}

void WebSocketReadGate::release()
{
    if (!m_socket)
        return;
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    setReading(true);
    m_socket = nullptr;
}

void WebSocketReadGate::setOpen(bool open)
{
    m_open = open;
    apply();
}

void WebSocketReadGate::apply()
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        setReading(m_open);
}

void WebSocketReadGate::setReading(bool reading) { setSocketReading(*m_socket, reading); }
