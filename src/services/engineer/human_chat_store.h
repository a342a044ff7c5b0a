#pragma once
// Append-only JSON Lines record of the conversation with the remote engineer, one
// file per key (the device cloud ID) under "<app support>/human_chats". Nothing
// reads it back. Appending does not wait for the disk: the lines of one turn of
// the event loop go to the file together at its end, through a file that stays
// open, so a burst of chat costs a write per turn rather than an open, a write and
// a close per line. Owned by EngineerSession.
// Thread: the one event loop.
// Callbacks: none; a failed write is dropped, as the history is best effort.

#include "base/result.h"
#include "models/chat_message.h"

#include <QFile>
#include <QString>
#include <QTimer>

class HumanChatStore {
public:
    explicit HumanChatStore(QString appSupportDir);
    // Writes the lines still waiting.
    ~HumanChatStore();
    HumanChatStore(const HumanChatStore&) = delete;
    HumanChatStore& operator=(const HumanChatStore&) = delete;

    // Appends one line for `message` to the key's file, when the event loop
    // next turns (or sooner: see flush). An empty key writes nothing; a failed
    // write is swallowed. Fails only when the folder cannot be created (the
    // next call tries again).
    Status append(const QString& key, const ChatMessage& message);
    // Writes the lines still waiting now.
    void flush();

    QString filePathFor(const QString& key) const;
    static QString sanitizeKey(const QString& key);
    static QByteArray encodeLine(const ChatMessage& message);

    // Waiting lines beyond this size are written at once.
    static constexpr qsizetype kMaxWaitingBytes = 64 * 1024;

private:
    bool openFileFor(const QString& key);

    QString m_appSupportDir;
    bool m_folderReady = false;
    QString m_openKey;
    QFile m_file;
    QString m_waitingKey;
    QByteArray m_waiting;  // whole lines for m_waitingKey's file
    QTimer m_endOfTurn;
};
