#pragma once
// The relay: one TCP port, four WebSocket endpoints under a base path.
//   <base>/desktop        desktops register for engineer sessions  ("orvane")
//   <base>/desktop-agent  desktops pair with an agent by its code  ("agent-desktop")
//   <base>/engineer       engineer consoles join a desktop         ("orvane-engineer")
//   <base>/agent          agents register under their agent code   ("orvane-agent")
// Routes each new connection to the engineer or the agent side.

#include "agent_relay.h"
#include "engineer_relay.h"
#include "handshake_gate.h"
#include "relay_limits.h"

#include <QHostAddress>
#include <QObject>
#include <QWebSocketServer>

struct RelayOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8765;
    QString basePath = "/";
    RelayLimits limits;
};

class RelayServer : public QObject {
    Q_OBJECT

public:
    explicit RelayServer(const RelayOptions& options, QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return gate_.port(); }
    QString errorString() const { return gate_.errorString(); }
    // ws://host:port/base/ of the running relay.
    QString url() const;

private:
    enum class Endpoint { None, Desktop, DesktopAgent, Engineer, Agent };

    Endpoint endpointOf(const QString& path) const;
    int admit(const QString& path, const QUrlQuery& query) const;
    void onWebSocket();

    RelayOptions options_;
    QWebSocketServer webSockets_;
    HandshakeGate gate_;
    EngineerRelay engineers_;
    AgentRelay agents_;
};

// "/", "", "x", "/x/" all become "/" or "/x/": the base path with slashes at both ends.
QString normaliseBasePath(const QString& base);
