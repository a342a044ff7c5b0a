#include "demo_agent.h"

#include <QDateTime>
#include <QUuid>
#include <QWebSocketHandshakeOptions>
#include <QtEndian>

using namespace orvane::tools;

namespace {

constexpr int kPieceIntervalMs = 60;
constexpr int kCommandTimeoutMs = 10000;
constexpr int kToolAnswerWaitMs = 30000;
constexpr int kMaxQuotedOutput = 600;
constexpr quint64 kMaxIncomingBytes = 16ull * 1024 * 1024;

const char* kGreeting =
    "Hello! I am the Orvane demo agent: a script, with no AI behind me. Send me a message and I will "
    "look at this PC with get_system_info and run_shell_command and tell you what I found. Send me a "
    "voice message and I will tell you how long it was.";

QString numberText(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return "?";
    return QString::fromStdString(it->dump());
}

QString errorText(const Json& error)
{
    return stringField(error, "code", "ERROR") + " (" + stringField(error, "message") + ")";
}

}  // namespace

qint64 wavDurationMs(const QByteArray& wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return -1;
    quint32 byteRate = 0;
    qsizetype offset = 12;
    while (offset + 8 <= wav.size()) {
        const QByteArray id = wav.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + offset + 4);
        if (id == "fmt " && size >= 16 && offset + 24 <= wav.size()) {
            byteRate = qFromLittleEndian<quint32>(wav.constData() + offset + 16);
        } else if (id == "data") {
            if (byteRate == 0)
                return -1;
            const qint64 bytes = std::min<qint64>(size, wav.size() - offset - 8);
            return bytes * 1000 / byteRate;
        }
        offset += 8 + size + (size & 1);
    }
    return -1;
}

QString agentUuidForCode(const QString& code)
{
    static const QUuid kNamespace("{6c1f8a52-3d0e-4f7b-9a64-2b5e0c9d7a31}");
    return QUuid::createUuidV5(kNamespace, "orvane-demo-agent:" + code).toString(QUuid::WithoutBraces);
}

DemoAgent::DemoAgent(QUrl endpoint, Identity identity, QObject* parent)
    : QObject(parent)
    , endpoint_(std::move(endpoint))
    , identity_(std::move(identity))
    , streamer_([this](const QByteArray& frame) { socket_.sendTextMessage(QString::fromUtf8(frame)); },
                kPieceIntervalMs)
{
    socket_.setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    socket_.setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    connect(&socket_, &QWebSocket::connected, this, [this] {
        send({{"type", "AGENT_REGISTER"},
              {"agentCode", identity_.code.toStdString()},
              {"agentId", ("demo-agent-" + identity_.code).toStdString()},
              {"agentUuid", agentUuidForCode(identity_.code).toStdString()},
              {"agentDisplayName", identity_.displayName.toStdString()}});
    });
    connect(&socket_, &QWebSocket::textMessageReceived, this, &DemoAgent::onText);
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        const QString reason = socket_.closeReason().isEmpty() ? socket_.errorString() : socket_.closeReason();
        logLine("agent", "the relay link ended: " + reason);
        Q_EMIT finished(1);
    });
}

void DemoAgent::start()
{
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({"orvane-agent"});
    socket_.open(QNetworkRequest(endpoint_), options);
}

void DemoAgent::onText(const QString& text)
{
    const auto message = parseObject(text);
    if (!message)
        return;
    const QString type = messageType(*message);
    if (type == "AGENT_REGISTER_ACK")
        return onRegisterAck(*message);
    if (!registered_)
        return;
    if (type == "DESKTOP_PAIRED")
        return onPaired(*message);
    if (type == "DESKTOP_UNPAIRED")
        return onUnpaired();
    if (!paired_)
        return;
    if (type == "USER_CHAT_MSG")
        return onUserChat(*message);
    if (type == "USER_VOICE_MSG")
        return onVoice(*message);
    if (type == "MCP_TOOL_RESULT")
        return onToolResult(*message);
}

void DemoAgent::onRegisterAck(const Json& message)
{
    auto ok = message.find("ok");
    if (ok == message.end() || !ok->is_boolean() || !ok->get<bool>()) {
        logLine("agent", "the relay refused the agent code: " + stringField(message, "error", "no reason given"));
        return Q_EMIT finished(1);
    }
    registered_ = true;
    logLine("agent", "registered under agent code " + identity_.code);
    Q_EMIT registered(identity_.code);
}

void DemoAgent::onPaired(const Json& message)
{
    paired_ = true;
    logLine("agent", "a desktop paired (user " + stringField(message, "userUuid", "?") + ")");
    streamer_.stream(nextId("greet_"), kGreeting);
}

void DemoAgent::onUnpaired()
{
    logLine("agent", "the desktop left");
    paired_ = false;
    answering_ = false;
    questions_.clear();
    pendingCalls_.clear();
    streamer_.clear();
}

void DemoAgent::onUserChat(const Json& message)
{
    questions_.enqueue(stringField(message, "content"));
    if (!answering_)
        answerNextQuestion();
}

void DemoAgent::answerNextQuestion()
{
    if (questions_.isEmpty()) {
        answering_ = false;
        return;
    }
    answering_ = true;
    const QString question = questions_.dequeue();
    callTool("get_system_info", Json::object(),
             [this, question](const Json& result, const Json& error) { afterSystemInfo(question, result, error); });
}

void DemoAgent::afterSystemInfo(const QString& question, const Json& info, const Json& error)
{
    QString facts;
    if (info.is_object()) {
        facts = QStringLiteral("host %1, %2 %3, %4, %5 CPU cores")
                    .arg(stringField(info, "hostname", "?"), stringField(info, "platform", "?"),
                         stringField(info, "os_version", "?"), stringField(info, "arch", "?"),
                         numberText(info, "cpu_cores"));
    } else {
        facts = "no system facts: " + errorText(error);
    }
    const QString command = stringField(info, "platform") == "windows" ? "ver" : "uname -a";
    callTool("run_shell_command", {{"command", command.toStdString()}, {"timeoutMs", kCommandTimeoutMs}},
             [this, question, command, facts](const Json& result, const Json& error) {
                 afterCommand(question, command, facts, result, error);
             });
}

void DemoAgent::afterCommand(const QString& question, const QString& command, const QString& facts, const Json& result,
                             const Json& error)
{
    QString found;
    if (result.is_object()) {
        QString output = stringField(result, "stdout").trimmed();
        if (output.size() > kMaxQuotedOutput)
            output = output.left(kMaxQuotedOutput) + " ...";
        found = "`" + command + "` printed: " + output + " (exit code " + numberText(result, "exitCode") + ")";
    } else {
        found = "`" + command + "` failed: " + errorText(error);
    }
    streamer_.stream(nextId("reply_"),
                     "You said: \"" + question + "\". Here is what I found on this PC: " + facts + ". " + found + ".");
    answerNextQuestion();
}

void DemoAgent::onVoice(const Json& message)
{
    const QString chatId = stringField(message, "chatId");
    const QByteArray wav = QByteArray::fromBase64(stringField(message, "audio").toLatin1());
    qint64 durationMs = wavDurationMs(wav);
    auto given = message.find("durationMs");
    if (durationMs < 0 && given != message.end() && given->is_number())
        durationMs = given->get<qint64>();
    Json transcript = {{"type", "AGENT_VOICE_TRANSCRIPT"}, {"chatId", chatId.toStdString()}};
    if (wav.isEmpty() || durationMs < 0) {
        transcript["ok"] = false;
        transcript["error"] = "empty";
        return send(transcript);
    }
    const QString seconds = QString::number(durationMs / 1000.0, 'f', 1);
    transcript["ok"] = true;
    transcript["transcript"] = ("(a voice message of " + seconds + " seconds)").toStdString();
    send(transcript);
    send({{"type", "AGENT_CHAT_MSG"},
          {"chatId", nextId("voice_reply_").toStdString()},
          {"role", "assistant"},
          {"content",
           ("I got your voice message of " + seconds + " seconds. I cannot understand speech: I am only a script.")
               .toStdString()}});
}

void DemoAgent::callTool(const QString& tool, const Json& arguments, ToolAnswer answer)
{
    const QString callId = nextId("call_");
    pendingCalls_.insert(callId, std::move(answer));
    send({{"type", "MCP_TOOL_CALL"},
          {"callId", callId.toStdString()},
          {"tool", tool.toStdString()},
          {"arguments", arguments}});
    QTimer::singleShot(kToolAnswerWaitMs, this, [this, callId] {
        if (!pendingCalls_.contains(callId))
            return;
        pendingCalls_.take(callId)(Json(), Json{{"code", "NO_ANSWER"}, {"message", "the PC did not answer"}});
    });
}

void DemoAgent::onToolResult(const Json& message)
{
    const QString callId = stringField(message, "callId");
    if (!pendingCalls_.contains(callId))
        return;
    auto result = message.find("result");
    auto error = message.find("error");
    pendingCalls_.take(callId)(result != message.end() ? *result : Json(), error != message.end() ? *error : Json());
}

void DemoAgent::send(const Json& message) { socket_.sendTextMessage(QString::fromUtf8(toFrame(message))); }

QString DemoAgent::nextId(const QString& prefix)
{
    return prefix + QString::number(QDateTime::currentMSecsSinceEpoch()) + '_' + QString::number(++counter_);
}
