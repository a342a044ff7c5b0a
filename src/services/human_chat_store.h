#pragma once
// Append-only JSON Lines record of the conversation with the remote engineer, one
// file per key (the device cloud ID) under "<app support>/human_chats". Nothing
// reads it back. Owned by the session controller.

#include "base/result.h"
#include "models/chat_message.h"

#include <QString>

class HumanChatStore {
public:
    explicit HumanChatStore(QString appSupportDir);

    // Appends one line for `message` to the key's file. An empty key writes
    // nothing; a failed write is swallowed. Fails only when the folder cannot be
    // created (the next call tries again).
    Status append(const QString& key, const ChatMessage& message);

    QString filePathFor(const QString& key) const;
    static QString sanitizeKey(const QString& key);
    static QByteArray encodeLine(const ChatMessage& message);

private:
    QString m_appSupportDir;
    bool m_folderReady = false;
};
