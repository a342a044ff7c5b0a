#include "services/engineer/human_chat_store.h"

#include "models/json_reader.h"
#include "models/local_iso_time.h"
#include "platform/file_ops.h"
#include "services/audit/audit_entry_writer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

HumanChatStore::HumanChatStore(QString appSupportDir) : m_appSupportDir(std::move(appSupportDir))
{
    m_endOfTurn.setSingleShot(true);
    m_endOfTurn.setInterval(0);
    QObject::connect(&m_endOfTurn, &QTimer::timeout, &m_endOfTurn, [this] { flush(); });
}

HumanChatStore::~HumanChatStore() { flush(); }

QString HumanChatStore::sanitizeKey(const QString& key)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString safe = key;
    return safe.replace(unsafe, QStringLiteral("_"));
}

QString HumanChatStore::filePathFor(const QString& key) const
{
    return m_appSupportDir + QStringLiteral("/human_chats/") + sanitizeKey(key) + QStringLiteral(".jsonl");
}

namespace {

// The line through the JSON library, for text that is not well-formed UTF-16:
// a lone surrogate is replaced rather than failing the line.
QByteArray encodeWithReplacements(const ChatMessage& message, const QString& ts)
{
    nlohmann::ordered_json line;
    line["chatId"] = message.chatId.toStdString();
    line["role"] = message.role.toStdString();
    line["content"] = message.content.toStdString();
    line["ts"] = ts.toStdString();
    return QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}

}  // namespace

QByteArray HumanChatStore::encodeLine(const ChatMessage& message)
{
    const QString ts = localIsoTime(message.timestamp);
    if (!message.chatId.isValidUtf16() || !message.role.isValidUtf16() || !message.content.isValidUtf16())
        return encodeWithReplacements(message, ts);
    // Well-formed text goes through the audit log's writer, which escapes it as
    // the library does, a stretch of plain characters at a time: a chat line of
    // megabytes is written in milliseconds rather than a quarter of a second.
    QByteArray line;
    line.reserve(message.content.size() + 128);
    AuditEntryWriter::appendLine(
        line, {{"chatId", message.chatId}, {"role", message.role}, {"content", message.content}, {"ts", ts}});
    return line;
}

std::optional<ChatMessage> HumanChatStore::decodeLine(const QByteArray& line)
{
    const nlohmann::json object = parseJson(std::string_view(line.constData(), size_t(line.size())));
    JsonReader read(object);
    ChatMessage message;
    message.chatId = read.text("chatId");
    message.role = read.text("role");
    message.content = read.text("content");
    if (!read.ok())
        return std::nullopt;
    return message;
}

Status HumanChatStore::append(const QString& key, const ChatMessage& message, Placed placed)
{
    if (key.isEmpty())
        return Status::success();
    if (!m_folderReady) {
        const QString folder = m_appSupportDir + QStringLiteral("/human_chats");
        if (m_appSupportDir.isEmpty() || !FileOps::makePrivateFolder(folder))
            return Error{QStringLiteral("cannot create %1").arg(folder)};
        m_folderReady = true;
    }
    if (key != m_waitingKey)
        flush();
    m_waitingKey = key;
    const qsizetype start = m_waiting.size();
    m_waiting += encodeLine(message);
    if (placed)
        m_waitingLines.push_back({start, m_waiting.size() - start - 1, std::move(placed)});
    if (m_waiting.size() >= kMaxWaitingBytes)
        flush();
    else if (!m_endOfTurn.isActive())
        m_endOfTurn.start();
    return Status::success();
}

void HumanChatStore::flush()
{
    m_endOfTurn.stop();
    if (m_waiting.isEmpty())
        return;
    // A file that cannot be opened, or a failed write, loses these lines. The
    // file is opened afresh for the next ones, in case it was the file that
    // went wrong.
    std::vector<WaitingLine> lines = std::move(m_waitingLines);
    m_waitingLines.clear();
    if (!openFileFor(m_waitingKey)) {
        m_waiting.clear();
        return;
    }
    const qint64 base = m_file.size();
    const bool written = m_file.write(m_waiting) == m_waiting.size();
    m_waiting.clear();
    if (!written) {
        m_file.close();
        return;
    }
    const QString path = m_file.fileName();
    for (WaitingLine& line : lines)
        line.placed(HistoryPlace{path, base + line.offset, line.length});
}

bool HumanChatStore::openFileFor(const QString& key)
{
    if (m_file.isOpen() && key == m_openKey)
        return true;
    m_file.close();
    m_file.setFileName(filePathFor(key));
    m_openKey = key;
    // Unbuffered: what flush writes reaches the file at once. The mode applies
    // when the history is created; older ones are tightened at start-up.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
