#pragma once
// Append-only JSON Lines record of the conversation with the remote engineer, one
// file per key (the device cloud ID) under "<app support>/human_chats". Nothing
// reads it back. Owned by the session controller. The file stays open between
// lines: a burst of chat is written a line per call, without opening and closing
// the file for each one.

#include "base/result.h"
#include "models/chat_message.h"

#include <QFile>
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
    bool openFileFor(const QString& key);

    QString m_appSupportDir;
    bool m_folderReady = false;
    QString m_openKey;
    QFile m_file;
};
