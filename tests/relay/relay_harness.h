#pragma once
// What the relay tests share: the relay (and the other tools) as real child
// processes, and WebSocket peers that record what they receive.

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QWebSocket>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

using Json = nlohmann::ordered_json;

// Runs the event loop until `done` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000);

QString toolPath(const QString& name);

// One orvane-relay process on a free loopback port.
class RelayProcess {
public:
    explicit RelayProcess(const QStringList& extraArgs = {});
    ~RelayProcess();
    bool started() const { return port_ != 0; }
    quint16 port() const { return port_; }
    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(port_); }
    QString httpUrl(const QString& pathAndQuery) const;
    QString log() const;

private:
    QProcess process_;
    quint16 port_ = 0;
};

// A WebSocket client that keeps every message it receives.
class Peer {
public:
    Peer() = default;
    bool open(const QString& url, const QString& subprotocol);
    // Opens and expects the handshake to fail; returns the error text.
    QString openRefused(const QString& url, const QString& subprotocol);

    void send(const Json& message);
    void sendRaw(const QString& text) { socket_.sendTextMessage(text); }
    void sendBinary(const QByteArray& data) { socket_.sendBinaryMessage(data); }
    void close() { socket_.close(); }

    // The first received message of that type not yet taken, waiting for it.
    std::optional<Json> take(const QString& type, int timeoutMs = 15000);
    QList<QString> texts() const { return texts_; }
    QList<QByteArray> binaries() const { return binaries_; }
    bool waitClosed(int timeoutMs = 15000);
    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    QWebSocket& socket() { return socket_; }

private:
    void attach();
    QWebSocket socket_;
    QList<QString> texts_;
    QList<QByteArray> binaries_;
    QSet<int> taken_;
    bool attached_ = false;
};

// Plain HTTP GET with WebSocket upgrade headers, as a desktop probes a refused
// handshake. Returns the status code, or 0 when there was no answer.
int probeStatus(const QString& url, const QString& subprotocol);
