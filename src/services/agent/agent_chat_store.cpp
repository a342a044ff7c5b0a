#include "services/agent/agent_chat_store.h"

#include "models/json_reader.h"
#include "models/local_iso_time.h"
#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

namespace {

// Written as local time without a zone (see localIsoTime); read back as such.
QDateTime parseTimestamp(const QString& text, const QDateTime& fallback)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return fallback;
    return time.toLocalTime();
}

}  // namespace

AgentChatStore::AgentChatStore(QString appSupportDir) : m_appSupportDir(std::move(appSupportDir))
{
    m_endOfTurn.setSingleShot(true);
    m_endOfTurn.setInterval(0);
    QObject::connect(&m_endOfTurn, &QTimer::timeout, &m_endOfTurn, [this] { flush(); });
}

AgentChatStore::~AgentChatStore() { flush(); }

QString AgentChatStore::safe(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return out;
}

Result<QString> AgentChatStore::resolveDir()
{
    if (m_dir)
        return *m_dir;
    if (m_appSupportDir.isEmpty())
        return Error{QStringLiteral("application support folder unknown")};
    const QString dir = m_appSupportDir + QStringLiteral("/agent_chats");
    if (!FileOps::makePrivateFolder(dir))
        return Error{QStringLiteral("cannot create folder %1").arg(dir)};
    m_dir = dir;
    return dir;
}

Result<std::optional<QString>> AgentChatStore::fileFor(const QString& userUuid, const QString& agentUuid)
{
    if (userUuid.isEmpty() || agentUuid.isEmpty())
        return std::optional<QString>();
    Result<QString> dir = resolveDir();
    if (!dir)
        return Error{dir.error()};
    return std::optional<QString>(dir.value() + QLatin1Char('/') + safe(userUuid) + QStringLiteral("__")
                                  + safe(agentUuid) + QStringLiteral(".jsonl"));
}

QByteArray AgentChatStore::encode(const ChatMessage& message)
{
    nlohmann::ordered_json line;
    line["chatId"] = message.chatId.toStdString();
    line["role"] = message.role.toStdString();
    line["content"] = message.content.toStdString();
    line["ts"] = localIsoTime(message.timestamp).toStdString();
    if (message.isVoiceMessage)
        line["isVoice"] = true;
    if (message.audioPath)
        line["audioPath"] = message.audioPath->toStdString();
    if (message.audioDurationMs)
        line["audioDurationMs"] = *message.audioDurationMs;
    if (message.isVoiceMessage)
        line["voiceStatus"] = message.voiceStatus.toStdString();
    return QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<ChatMessage> AgentChatStore::decode(const QByteArray& line, const QDateTime& readTime)
{
    const nlohmann::json object = parseJson(std::string_view(line.constData(), size_t(line.size())));
    JsonReader read(object);
    ChatMessage message;
    message.chatId = read.text("chatId");
    message.role = read.text("role", QStringLiteral("assistant"));
    message.content = read.text("content");
    const std::optional<QString> ts = read.optionalText("ts");
    message.timestamp = ts ? parseTimestamp(*ts, readTime) : readTime;
    message.isVoiceMessage = read.flag("isVoice");
    message.audioPath = read.optionalText("audioPath");
    message.audioDurationMs = read.optionalWholeNumber("audioDurationMs");
    message.voiceStatus = read.text("voiceStatus", QStringLiteral("ok"));
    if (!read.ok())
        return std::nullopt;
    return message;
}

Status AgentChatStore::append(const QString& userUuid, const QString& agentUuid, const ChatMessage& message)
{
    Result<std::optional<QString>> path = fileFor(userUuid, agentUuid);
    if (!path)
        return Error{path.error()};
    if (!path.value())
        return Status::success();
    QFile file(*path.value());
    const QByteArray line = encode(message) + '\n';
    // One write of the whole line, so concurrent appends never interleave.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(line) != line.size())
        return Error{file.errorString()};
    // On the disk before the message counts as kept: a power cut must not lose
    // what the window already showed as sent.
    return FileOps::syncToDisk(file);
}

void AgentChatStore::appendSoon(const QString& userUuid, const QString& agentUuid, const ChatMessage& message,
                                Placed placed)
{
    Result<std::optional<QString>> path = fileFor(userUuid, agentUuid);
    if (!path || !path.value())
        return;
    if (*path.value() != m_waitingPath)
        flush();
    m_waitingPath = *path.value();
    const qsizetype start = m_waiting.size();
    m_waiting += encode(message);
    if (placed)
        m_waitingLines.push_back({start, m_waiting.size() - start, std::move(placed)});
    m_waiting += '\n';
    if (m_waiting.size() >= kMaxWaitingBytes)
        flush();
    else if (!m_endOfTurn.isActive())
        m_endOfTurn.start();
}

void AgentChatStore::flush()
{
    m_endOfTurn.stop();
    if (m_waiting.isEmpty())
        return;
    std::vector<WaitingLine> lines = std::move(m_waitingLines);
    m_waitingLines.clear();
    QFile file(m_waitingPath);
    // One write of the whole turn, so concurrent appends never interleave, and
    // on the disk before the turn ends.
    const bool opened =
        file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 base = opened ? file.size() : 0;
    const bool written = opened && file.write(m_waiting) == m_waiting.size();
    m_waiting = QByteArray();
    if (!written)
        return;
    (void)FileOps::syncToDisk(file);
    for (WaitingLine& line : lines)
        line.placed(HistoryPlace{m_waitingPath, base + line.offset, line.length});
}

Result<QList<ChatMessage>> AgentChatStore::load(const QString& userUuid, const QString& agentUuid)
{
    QList<ChatMessage> messages;
    const Status read = loadEach(
        userUuid, agentUuid, [&](ChatMessage message, const HistoryPlace&) { messages.append(std::move(message)); });
    if (!read)
        return Error{read.error()};
    return messages;
}

Status AgentChatStore::loadEach(const QString& userUuid, const QString& agentUuid, const Each& each)
{
    flush();
    Result<std::optional<QString>> path = fileFor(userUuid, agentUuid);
    if (!path)
        return Error{path.error()};
    if (!path.value() || !QFile::exists(*path.value()))
        return Status::success();
    QFile file(*path.value());
    if (!file.open(QIODevice::ReadOnly))
        return Error{file.errorString()};

    // Line by line, so that one damaged line (bad JSON or bad UTF-8) costs only
    // itself and the rest of the conversation is still shown. A line ends at
    // "\n", "\r\n" or a lone "\r".
    const QDateTime readTime = m_clock.now();
    const QString& filePath = *path.value();
    qint64 offset = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.readLine();
        if (chunk.isEmpty())
            break;
        qsizetype start = 0;
        while (start < chunk.size()) {
            qsizetype end = start;
            while (end < chunk.size() && chunk[end] != '\n' && chunk[end] != '\r')
                ++end;
            const QByteArray line = chunk.mid(start, end - start);
            if (!line.trimmed().isEmpty()) {
                // The JSON parser refuses ill-formed UTF-8 as well.
                if (std::optional<ChatMessage> message = decode(line, readTime))
                    each(std::move(*message), HistoryPlace{filePath, offset + start, end - start});
            }
            start = end + 1;
        }
        offset += chunk.size();
    }
    return Status::success();
}
