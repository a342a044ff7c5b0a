/*
 * Sets up one listening port and sorts incoming WebSocket connections by path and subprotocol. An
 * opening request first goes through admit(), which the gate calls before the handshake. Once the
 * handshake is done, onWebSocket() works out the endpoint again from the socket's URL, wraps the
 * socket in a PeerLink and hands it to the engineer or the agent side. Both steps share
 * endpointOf(), so they agree on what a path means.
 */
#include "relay_server.h"

#include "peer_link.h"
#include "tool_support.h"

#include <QWebSocket>

using orvane::tools::isEightDigitCode;
using orvane::tools::logLine;

namespace {

QString subprotocolOf(int endpoint)
{
    // Indexed by the numeric value of RelayServer::Endpoint, so the order here must follow that
    // enum. The empty first entry stands for None, and value() also gives an empty string for an
    // index out of range.
    static const QStringList names = {"", "orvane", "agent-desktop", "orvane-engineer", "orvane-agent"};
    return names.value(endpoint);
}

}  // namespace

QString normaliseBasePath(const QString& base)
{
    QString path = base.trimmed();
    if (!path.startsWith('/'))
        path.prepend('/');
    if (!path.endsWith('/'))
        path.append('/');
    return path;
}

RelayServer::RelayServer(const RelayOptions& options, QObject* parent)
    : QObject(parent)
    , options_(options)
    , webSockets_("orvane-relay", QWebSocketServer::NonSecureMode)
    , gate_(
          &webSockets_, [this](const QString& path, const QUrlQuery& query) { return admit(path, query); },
          options.limits)
    , engineers_(options.limits.helloTimeoutMs)
    , agents_(options.limits.helloTimeoutMs)
{
    // endpointOf() and url() rely on the slashes at both ends, so this has to happen before
    // listen().
    options_.basePath = normaliseBasePath(options_.basePath);
    webSockets_.setSupportedSubprotocols({"orvane", "agent-desktop", "orvane-engineer", "orvane-agent"});
    webSockets_.setHandshakeTimeout(options_.limits.handshakeTimeoutMs);
    connect(&webSockets_, &QWebSocketServer::newConnection, this, &RelayServer::onWebSocket);
}

bool RelayServer::listen() { return gate_.listen(options_.address, options_.port); }

QString RelayServer::url() const
{
    QString host = options_.address.toString();
    if (options_.address.protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    return QStringLiteral("ws://%1:%2%3").arg(host, QString::number(port()), options_.basePath);
}

RelayServer::Endpoint RelayServer::endpointOf(const QString& path) const
{
    if (!path.startsWith(options_.basePath))
        return Endpoint::None;
    // The rest must match exactly: under "/x/", "/x/agent" leaves "agent", while "/x/agent/"
    // leaves "agent/" and ends as None.
    const QString name = path.mid(options_.basePath.size());
    if (name == "desktop")
        return Endpoint::Desktop;
    if (name == "desktop-agent")
        return Endpoint::DesktopAgent;
    if (name == "engineer")
        return Endpoint::Engineer;
    if (name == "agent")
        return Endpoint::Agent;
    return Endpoint::None;
}

// Decides on an opening request before the WebSocket handshake: only the
// desktop-agent endpoint depends on the pairing state.
int RelayServer::admit(const QString& path, const QUrlQuery& query) const
{
    const Endpoint endpoint = endpointOf(path);
    if (endpoint == Endpoint::None)
        return 404;
    if (endpoint != Endpoint::DesktopAgent)
        return 0;
    const QString code = query.queryItemValue("agentCode");
    if (!isEightDigitCode(code))
        return 404;
    return agents_.admissionStatus(code);
}

void RelayServer::onWebSocket()
{
    // Drains the queue until it returns null, so connections that arrived together are all
    // handled.
    while (QWebSocket* socket = webSockets_.nextPendingConnection()) {
        const Endpoint endpoint = endpointOf(socket->requestUrl().path());
        const QString expected = subprotocolOf(static_cast<int>(endpoint));
        auto* peer = new PeerLink(socket, options_.limits, expected.isEmpty() ? "peer" : expected, this);
        // The server accepts any of the four subprotocols on any path, so a mismatch, such as
        // "orvane-agent" on the engineer path, is only caught here.
        if (endpoint == Endpoint::None || socket->subprotocol() != expected) {
            logLine("relay",
                    "closing " + peer->label() + ": " + socket->requestUrl().path() + " needs the subprotocol \""
                        + expected + "\"");
            peer->close(QWebSocketProtocol::CloseCodeProtocolError, "wrong subprotocol");
            continue;
        }
        switch (endpoint) {
        case Endpoint::Desktop: engineers_.addDesktop(peer); break;
        case Endpoint::Engineer: engineers_.addEngineer(peer); break;
        case Endpoint::Agent: agents_.addAgent(peer); break;
        case Endpoint::DesktopAgent: agents_.addDesktop(peer, QUrlQuery(socket->requestUrl())); break;
        case Endpoint::None: break;
        }
    }
}
