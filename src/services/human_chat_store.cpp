#include "services/human_chat_store.h"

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
    line["ts"] = message.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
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
    QFile file(filePathFor(key));
    // The mode applies when the history is created; older ones are tightened at start-up.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.write(encodeLine(message));  // a failed write only loses this line
    return Status::success();
}
