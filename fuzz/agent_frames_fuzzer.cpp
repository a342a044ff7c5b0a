// The agent link's incoming text frames go through the link's decoder, which
// must take exactly the messages whose fields have their types, and then the
// link's own message handler on to a real agent tunnel and tool executor.
// Nothing crashes; each frame raises exactly the events a small model of the tunnel predicts, in order
// and with well-formed values; the tunnel's state, agent info and close reason
// follow the model (an agent is always known while paired). Tool calls reach the
// executor only after their paths have been moved into the scratch folder and
// any command that would run has been emptied, so nothing runs.

#include "agent_tool_guard.h"
#include "fuzz_support.h"
#include "models/json_reader.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/agent/agent_tunnel_service.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/audit/audit_logger.h"

#include <QDir>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class AgentBackendConnectionFrameAccess {
public:
    static void text(AgentBackendConnectionService& link, const QString& text) { link.handleMessage(text); }
};

namespace {

using json = nlohmann::json;

QString describe(const std::optional<AgentInfo>& info)
{
    if (!info)
        return QStringLiteral("info:none");
    return QStringList{QStringLiteral("info"), info->agentCode, info->agentId, info->agentUuid, info->agentDisplayName}
        .join(QChar(u'\x1f'));
}

QString describe(TunnelState state)
{
    return state == TunnelState::paired ? QStringLiteral("state:paired") : QStringLiteral("state:disconnected");
}

QString describeChat(const QString& chatId, const QString& role, const QString& content)
{
    return QStringList{QStringLiteral("chat"), chatId, role, content}.join(QChar(u'\x1f'));
}

QString describe(const AgentChatDelta& delta)
{
    return QStringList{QStringLiteral("delta"), delta.chatId, delta.delta,
                       delta.stopReason.value_or(QStringLiteral("<none>")),
                       delta.stopReason ? QStringLiteral("stop") : QStringLiteral("more")}
        .join(QChar(u'\x1f'));
}

// A string field as the tunnel reads it: missing or null gives none; the outer
// none means another JSON type, which spoils the whole message.
std::optional<std::optional<QString>> textField(const json& message, const char* key)
{
    const auto it = message.find(key);
    if (it == message.end() || it->is_null())
        return std::optional<QString>();
    if (!it->is_string())
        return std::nullopt;
    return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

// What the tunnel should hold and raise, frame by frame.
struct TunnelModel {
    TunnelState state = TunnelState::disconnected;
    std::optional<AgentInfo> info;
    std::optional<QString> closeReason;
    bool tunnelDisposed = false;
    bool linkDisposed = false;

    // The events one incoming object should raise, on the link and then the tunnel.
    QStringList apply(const json& message)
    {
        if (linkDisposed || !recordKind(message))
            return {};
        const std::string name = message["type"].get<std::string>();
        QStringList events{QStringLiteral("link:") + QString::fromStdString(name)};
        if (!tunnelDisposed)
            events += tunnelEvents(name, message);
        return events;
    }

    // The alternative of AgentMessage that the decoder must give for `message`;
    // none when it must drop it.
    static std::optional<std::size_t> recordKind(const json& message)
    {
        static const std::map<std::string, std::size_t> kinds = {
            {"AGENT_TUNNEL_OPEN", 0}, {"AGENT_TUNNEL_CLOSE", 1}, {"MCP_TOOL_CALL", 2},
            {"AGENT_CHAT_MSG", 3},    {"AGENT_CHAT_DELTA", 4},   {"AGENT_VOICE_TRANSCRIPT", 5}};
        const auto type = message.find("type");
        if (type == message.end() || !type->is_string())
            return std::nullopt;
        const auto kind = kinds.find(type->get<std::string>());
        if (kind == kinds.end() || !wellFormed(kind->first, message))
            return std::nullopt;
        return kind->second;
    }

    // The link raises only messages whose fields all have their types.
    static bool wellFormed(const std::string& name, const json& message)
    {
        static const std::map<std::string, std::vector<const char*>> textKeys = {
            {"AGENT_TUNNEL_OPEN", {"agentId", "agentUuid", "agentDisplayName"}},
            {"AGENT_TUNNEL_CLOSE", {"reason"}},
            {"MCP_TOOL_CALL", {"callId", "tool"}},
            {"AGENT_CHAT_MSG", {"chatId", "role", "content"}},
            {"AGENT_CHAT_DELTA", {"chatId", "delta", "stopReason"}},
            {"AGENT_VOICE_TRANSCRIPT", {"chatId", "transcript", "error"}}};
        for (const char* key : textKeys.at(name)) {
            if (!textField(message, key))
                return false;
        }
        const auto arguments = message.find("arguments");
        return name != "MCP_TOOL_CALL" || arguments == message.end() || arguments->is_null() || arguments->is_object();
    }

    QStringList tunnelEvents(const std::string& name, const json& message)
    {
        if (name == "AGENT_TUNNEL_OPEN") {
            const auto id = textField(message, "agentId");
            const auto uuid = textField(message, "agentUuid");
            const auto displayName = textField(message, "agentDisplayName");
            if (!id || !uuid || !displayName)
                return {};
            state = TunnelState::paired;
            info = AgentInfo{info ? info->agentCode : QString(), id->value_or(QString()), uuid->value_or(QString()),
                             displayName->value_or(QString())};
            closeReason.reset();
            return {describe(info), describe(state)};
        }
        if (name == "AGENT_TUNNEL_CLOSE") {
            const auto reason = textField(message, "reason");
            if (!reason)
                return {};
            closeReason = *reason;
            state = TunnelState::disconnected;
            info.reset();
            return {describe(info), describe(state)};
        }
        if (name == "AGENT_CHAT_MSG") {
            const auto chatId = textField(message, "chatId");
            const auto role = textField(message, "role");
            const auto content = textField(message, "content");
            if (!chatId || !role || !content)
                return {};
            return {describeChat(chatId->value_or(QString()), role->value_or(QStringLiteral("assistant")),
                                 content->value_or(QString()))};
        }
        if (name == "AGENT_CHAT_DELTA") {
            const auto chatId = textField(message, "chatId");
            const auto delta = textField(message, "delta");
            const auto stopReason = textField(message, "stopReason");
            if (!chatId || !delta || !stopReason)
                return {};
            return {describe(AgentChatDelta{chatId->value_or(QString()), delta->value_or(QString()), *stopReason})};
        }
        return {};  // tool calls and voice transcripts raise nothing on the tunnel
    }
};

void watchLink(AgentBackendConnectionService& link, QStringList& events)
{
    using Link = AgentBackendConnectionService;
    const auto record = [&events](const char* type) {
        return [&events, type](const auto&) { events << QStringLiteral("link:") + QLatin1String(type); };
    };
    QObject::connect(&link, &Link::onTunnelOpen, record("AGENT_TUNNEL_OPEN"));
    QObject::connect(&link, &Link::onTunnelClose, record("AGENT_TUNNEL_CLOSE"));
    QObject::connect(&link, &Link::onMcpToolCall, record("MCP_TOOL_CALL"));
    QObject::connect(&link, &Link::onAgentChatMsg, record("AGENT_CHAT_MSG"));
    QObject::connect(&link, &Link::onAgentChatDelta, record("AGENT_CHAT_DELTA"));
    QObject::connect(&link, &Link::onAgentVoiceTranscript, record("AGENT_VOICE_TRANSCRIPT"));
}

void watchTunnel(AgentTunnelService& tunnel, QStringList& events)
{
    QObject::connect(&tunnel, &AgentTunnelService::onAgentInfo,
                     [&events](const std::optional<AgentInfo>& info) { events << describe(info); });
    QObject::connect(&tunnel, &AgentTunnelService::onTunnelStateChange, [&events, &tunnel](TunnelState state) {
        FUZZ_CHECK(tunnel.state() == state, "the announced state is the held state");
        events << describe(state);
    });
    QObject::connect(&tunnel, &AgentTunnelService::onChatMessage, [&events](const ChatMessage& chat) {
        FUZZ_CHECK(!chat.isStreaming && !chat.isVoiceMessage && !chat.audioPath && !chat.audioDurationMs
                       && chat.voiceStatus == QStringLiteral("ok") && chat.timestamp.isValid(),
                   "an agent chat message is a finished text message");
        events << describeChat(chat.chatId, chat.role, chat.content);
    });
    QObject::connect(&tunnel, &AgentTunnelService::onChatDelta,
                     [&events](const AgentChatDelta& delta) { events << describe(delta); });
}

// The text the link will see: tool call arguments confined to the scratch
// folder, everything else exactly as received.
QString confinedFrame(const QByteArray& frame, json& message, bool& touchesFiles)
{
    const QString text = QString::fromUtf8(frame);
    message = parseJson(text.toStdString());
    if (!message.is_object())
        return text;
    const auto arguments = message.find("arguments");
    if (arguments == message.end() || !arguments->is_object())
        return text;
    touchesFiles = fuzz::confineToolArguments(*arguments) || touchesFiles;
    return QString::fromStdString(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void checkAgainstModel(const AgentTunnelService& tunnel, const TunnelModel& model)
{
    FUZZ_CHECK(tunnel.state() == model.state, "tunnel state");
    FUZZ_CHECK(tunnel.agentInfo() == model.info, "agent info");
    FUZZ_CHECK(tunnel.closeReason() == model.closeReason, "close reason");
    FUZZ_CHECK(tunnel.state() != TunnelState::paired || tunnel.agentInfo().has_value(),
               "a paired tunnel knows its agent");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    fuzz::resetToolWorkFolder();
    return 0;
}

// Frames are separated by a zero byte. A frame starting with '#' sets the agent
// code to the rest of it, "!" disposes of the tunnel and "~" of the link; any
// other frame is an incoming text frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AgentBackendConnectionService link;
    link.setLogSink([](const QString&) {});
    AuditLogger audit(QDir::tempPath() + QStringLiteral("/orvane-fuzz-documents"));  // no session: records nothing
    McpToolExecutor executor(audit);
    QStringList events;
    watchLink(link, events);  // before the tunnel subscribes, so link events come first
    AgentTunnelService tunnel(&link, &executor, Clock());
    watchTunnel(tunnel, events);
    bool transcript = false;
    QObject::connect(&executor, &McpToolExecutor::onTerminalOutput,
                     [&transcript](const QString&) { transcript = true; });

    TunnelModel model;
    bool touchesFiles = false;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& frame : input.split('\0')) {
        events.clear();
        QStringList expected;
        if (frame.startsWith('#')) {
            const QString code = QString::fromUtf8(frame.mid(1));
            tunnel.setAgentCode(code);
            model.info = AgentInfo{code, QString(), QString(), QString()};
        } else if (frame == "!") {
            tunnel.dispose();
            model.tunnelDisposed = true;
        } else if (frame == "~") {
            link.dispose();
            model.linkDisposed = true;
        } else {
            json message;
            const QString text = confinedFrame(frame, message, touchesFiles);
            const std::optional<AgentMessage> decoded = decodeAgentMessage(text.toStdString());
            const std::optional<std::size_t> kind =
                message.is_object() ? TunnelModel::recordKind(message) : std::optional<std::size_t>();
            FUZZ_CHECK(decoded.has_value() == kind.has_value(), "the decoder takes exactly the well-formed messages");
            FUZZ_CHECK(!decoded || decoded->index() == *kind, "the record is the one the type names");
            AgentBackendConnectionFrameAccess::text(link, text);
            if (message.is_object())
                expected = model.apply(message);
        }
        FUZZ_CHECK(events == expected, "events raised by one frame");
        checkAgainstModel(tunnel, model);
    }
    QCoreApplication::processEvents();
    FUZZ_CHECK(!transcript, "no command ran");
    tunnel.dispose();
    link.dispose();
    if (touchesFiles)
        fuzz::resetToolWorkFolder();
    return 0;
}
