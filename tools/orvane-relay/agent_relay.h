#pragma once
// Pairs desktops that open the desktop-agent endpoint with an agent code with
// the agent registered under that code on the agent endpoint, opens and closes
// their tunnel and relays chat, voice and tool calls between the two. One
// desktop per agent at a time.

#include "tool_support.h"

#include <QHash>
#include <QObject>
#include <QUrlQuery>

class PeerLink;

class AgentRelay : public QObject {
    Q_OBJECT

public:
    explicit AgentRelay(int helloTimeoutMs, QObject* parent = nullptr);

    // The HTTP status that the opening handshake of a desktop asking for this
    // agent code gets: 0 to go ahead, 404 for an unknown code, 409 when paired.
    int admissionStatus(const QString& agentCode) const;

    void addAgent(PeerLink* agent);
    void addDesktop(PeerLink* desktop, const QUrlQuery& query);

private:
    struct Agent {
        PeerLink* agent = nullptr;
        PeerLink* desktop = nullptr;
        QString agentId;
        QString agentUuid;
        QString displayName;
    };

    void onAgentText(PeerLink* agent, const QString& text);
    void registerAgent(PeerLink* agent, const orvane::tools::Json& message);
    void refuseAgent(PeerLink* agent, const QString& error);
    void onAgentClosed(PeerLink* agent);

    void closeTunnel(PeerLink* desktop, const QString& reason);
    void onDesktopText(PeerLink* desktop, const QString& text);
    void onDesktopClosed(PeerLink* desktop);

    Agent* pairedAgentOf(PeerLink* desktop);

    int helloTimeoutMs_;
    QHash<QString, Agent> agents_;  // by agent code
};
