/*
 * Matches registered agents with desktops, at most one desktop per agent, and passes their JSON
 * text on unchanged when its type is on the sender's list. agents_ holds the pairs by agent code,
 * and a link's own code shows how far it has got: while it is empty the link is not registered or
 * not paired. An agent has to register before a desktop can be admitted under its code. When the
 * agent's link ends, the desktop's tunnel is closed; when the desktop's link ends, the agent is
 * told and stays registered for the next one.
 */
#include "agent_relay.h"

#include "peer_link.h"

#include <QSet>

using namespace orvane::tools;

namespace {

// The two sets share no type, so a message that comes from the wrong side is dropped instead of
// relayed.
const QSet<QString> kFromDesktop = {"USER_CHAT_MSG", "USER_VOICE_MSG", "MCP_TOOL_RESULT"};
const QSet<QString> kFromAgent = {"MCP_TOOL_CALL", "AGENT_CHAT_MSG", "AGENT_CHAT_DELTA", "AGENT_VOICE_TRANSCRIPT"};

void dropped(const PeerLink* from, const QString& why)
{
    logLine("relay", "dropped a message from " + from->label() + ": " + why);
}

QString frame(const Json& object) { return QString::fromUtf8(toFrame(object)); }

}  // namespace

AgentRelay::AgentRelay(int helloTimeoutMs, QObject* parent) : QObject(parent), helloTimeoutMs_(helloTimeoutMs) {}

// Only reads the table, so it can be asked during the handshake and again in addDesktop. It
// reserves nothing: two desktops can both get 0 for one code, and the second then fails the
// repeated check.
int AgentRelay::admissionStatus(const QString& agentCode) const
{
    auto it = agents_.constFind(agentCode);
    if (it == agents_.constEnd())
        return 404;
    return it->desktop ? 409 : 0;
}

// The agent has no table entry yet; it stays invisible to desktops until its AGENT_REGISTER is
// accepted.
void AgentRelay::addAgent(PeerLink* agent)
{
    connect(agent, &PeerLink::textReceived, this, &AgentRelay::onAgentText);
    connect(agent, &PeerLink::binaryReceived, this,
            [](PeerLink* peer, const QByteArray&) { dropped(peer, "an agent sends no binary frames"); });
    connect(agent, &PeerLink::closed, this, &AgentRelay::onAgentClosed);
    agent->expectHelloWithin(helloTimeoutMs_);
}

void AgentRelay::onAgentText(PeerLink* agent, const QString& text)
{
    const auto message = parseObject(text);
    if (!message)
        return dropped(agent, "not a JSON object");
    const QString type = messageType(*message);
    // A wrong first message is dropped but the link stays open, so the agent can still register
    // before the time limit runs out.
    if (agent->code().isEmpty()) {
        if (type != "AGENT_REGISTER")
            return dropped(agent, "expected AGENT_REGISTER, got \"" + type + "\"");
        return registerAgent(agent, *message);
    }
    if (!kFromAgent.contains(type))
        return dropped(agent, "unexpected type \"" + type + "\"");
    // With no desktop paired the message is discarded without a log line; nothing is kept for a
    // desktop that comes later.
    auto entry = agents_.find(agent->code());
    if (entry != agents_.end() && entry->desktop)
        entry->desktop->sendText(text);
}

void AgentRelay::registerAgent(PeerLink* agent, const Json& message)
{
    const QString code = stringField(message, "agentCode");
    if (!isEightDigitCode(code))
        return refuseAgent(agent, "the agent code must be 8 digits");
    // The first link keeps the code, so an agent that reconnects before its old link is seen to
    // close is refused as well.
    if (agents_.contains(code))
        return refuseAgent(agent, "agent code " + code + " is already in use");
    agent->helloReceived();
    agent->setCode(code);
    // The check above makes this an insertion, so the entry starts with a null desktop and is free
    // to be paired.
    Agent& entry = agents_[code];
    entry.agent = agent;
    entry.agentId = stringField(message, "agentId");
    entry.agentUuid = stringField(message, "agentUuid");
    entry.displayName = stringField(message, "agentDisplayName");
    agent->sendText(frame({{"type", "AGENT_REGISTER_ACK"}, {"ok", true}}));
    logLine("relay", "agent " + code + " (" + entry.displayName + ") online from " + agent->label());
}

// The answer has to go out before close, because a closing PeerLink sends nothing more. The link's
// code is still empty here, so its later closed signal leaves the table alone.
void AgentRelay::refuseAgent(PeerLink* agent, const QString& error)
{
    logLine("relay", "refused " + agent->label() + ": " + error);
    agent->sendText(frame({{"type", "AGENT_REGISTER_ACK"}, {"ok", false}, {"error", error.toStdString()}}));
    // A WebSocket close frame has room for 123 bytes of reason; 100 ASCII characters stay below
    // that.
    agent->close(QWebSocketProtocol::CloseCodePolicyViolated, error.left(100));
}

void AgentRelay::onAgentClosed(PeerLink* agent)
{
    const QString code = agent->code();
    // The pointer comparison keeps a link from removing an entry that belongs to another link.
    if (code.isEmpty() || !agents_.contains(code) || agents_[code].agent != agent)
        return;
    // Taken out before the tunnel is closed, so the code is unknown (404) from here on. The copy
    // keeps the desktop pointer usable after the removal.
    Agent entry = agents_.take(code);
    logLine("relay", "agent " + code + " went offline");
    if (entry.desktop)
        closeTunnel(entry.desktop, "agent_offline");
}

// Clearing the code first detaches the desktop: when its closed signal arrives, pairedAgentOf
// finds nothing and no DESKTOP_UNPAIRED is sent. Also used for desktops that were never paired,
// whose code is empty anyway.
void AgentRelay::closeTunnel(PeerLink* desktop, const QString& reason)
{
    desktop->setCode(QString());
    desktop->sendText(frame({{"type", "AGENT_TUNNEL_CLOSE"}, {"reason", reason.toStdString()}}));
    desktop->close(QWebSocketProtocol::CloseCodeNormal, "tunnel closed");
}

void AgentRelay::addDesktop(PeerLink* desktop, const QUrlQuery& query)
{
    const QString code = query.queryItemValue("agentCode");
    connect(desktop, &PeerLink::textReceived, this, &AgentRelay::onDesktopText);
    connect(desktop, &PeerLink::binaryReceived, this,
            [](PeerLink* peer, const QByteArray&) { dropped(peer, "a desktop sends no binary frames"); });
    connect(desktop, &PeerLink::closed, this, &AgentRelay::onDesktopClosed);
    // The handshake was admitted, but the agent may have left or been taken since.
    switch (admissionStatus(code)) {
    case 404: return closeTunnel(desktop, "agent_not_found");
    case 409: return closeTunnel(desktop, "agent_already_paired");
    default: break;
    }
    // Status 0 means the entry exists, so this lookup does not insert an empty one.
    Agent& entry = agents_[code];
    entry.desktop = desktop;
    desktop->setCode(code);
    desktop->sendText(frame({{"type", "AGENT_TUNNEL_OPEN"},
                             {"agentId", entry.agentId.toStdString()},
                             {"agentUuid", entry.agentUuid.toStdString()},
                             {"agentDisplayName", entry.displayName.toStdString()}}));
    const QString userUuid = query.queryItemValue("userUuid", QUrl::FullyDecoded);
    entry.agent->sendText(frame({{"type", "DESKTOP_PAIRED"},
                                 {"userUuid", userUuid.toStdString()},
                                 {"platform", query.queryItemValue("platform", QUrl::FullyDecoded).toStdString()},
                                 {"sysInfo", query.queryItemValue("sysInfo", QUrl::FullyDecoded).toStdString()}}));
    logLine("relay", "paired " + desktop->label() + " with agent " + code);
}

// Demands that the table points back at this very link, not just that the code matches. The result
// points into agents_, so use it before entries are added or removed.
AgentRelay::Agent* AgentRelay::pairedAgentOf(PeerLink* desktop)
{
    auto it = agents_.find(desktop->code());
    if (desktop->code().isEmpty() || it == agents_.end() || it->desktop != desktop)
        return nullptr;
    return &*it;
}

void AgentRelay::onDesktopText(PeerLink* desktop, const QString& text)
{
    Agent* entry = pairedAgentOf(desktop);
    if (!entry)
        return dropped(desktop, "no agent is paired");
    const auto message = parseObject(text);
    if (!message)
        return dropped(desktop, "not a JSON object");
    const QString type = messageType(*message);
    if (!kFromDesktop.contains(type))
        return dropped(desktop, "unexpected type \"" + type + "\"");
    // The original text is forwarded, not a re-serialised copy; parsing serves only to check the
    // type.
    entry->agent->sendText(text);
}

void AgentRelay::onDesktopClosed(PeerLink* desktop)
{
    Agent* entry = pairedAgentOf(desktop);
    if (!entry)
        return;
    // Has to be cleared now, since the link deletes itself after closed; it also makes
    // admissionStatus answer 0 again for this code.
    entry->desktop = nullptr;
    entry->agent->sendText(frame({{"type", "DESKTOP_UNPAIRED"}}));
    logLine("relay", desktop->label() + " left agent " + desktop->code());
}
