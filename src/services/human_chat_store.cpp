#include "services/human_chat_store.h"

#include "models/local_iso_time.h"
#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

HumanChatStore::HumanChatStore(QString appSupportDir) : m_appSupportDir(std::move(appSupportDir)) {}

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

QByteArray HumanChatStore::encodeLine(const ChatMessage& message)
{
    nlohmann::ordered_json line;
    line["chatId"] = message.chatId.toStdString();
    line["role"] = message.role.toStdString();
    line["content"] = message.content.toStdString();
    line["ts"] = localIsoTime(message.timestamp).toStdString();
    // Invalid UTF-16 (a lone surrogate) is replaced rather than failing the line.
    return QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}

Status HumanChatStore::append(const QString& key, const ChatMessage& message)
{
    if (key.isEmpty())
        return Status::success();
    if (!m_folderReady) {
        const QString folder = m_appSupportDir + QStringLiteral("/human_chats");
        if (m_appSupportDir.isEmpty() || !FileOps::makePrivateFolder(folder))
            return Error{QStringLiteral("cannot create %1").arg(folder)};
        m_folderReady = true;
    }
    if (!openFileFor(key))
        return Status::success();  // a file that cannot be opened loses this line
    const QByteArray line = encodeLine(message);
    // A failed write loses this line. The file is opened afresh for the next
    // one, in case it was the file that went wrong.
    if (m_file.write(line) != line.size())
        m_file.close();
    return Status::success();
}

bool HumanChatStore::openFileFor(const QString& key)
{
    if (m_file.isOpen() && key == m_openKey)
        return true;
    m_file.close();
    m_file.setFileName(filePathFor(key));
    m_openKey = key;
    // Unbuffered: each line reaches the file as it is appended. The mode applies
    // when the history is created; older ones are tightened at start-up.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
