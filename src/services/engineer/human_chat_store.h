#pragma once
// Append-only JSON Lines record of the conversation with the remote engineer, one
// file per key (the device cloud ID) under "<app support>/human_chats". The
// session reads single lines back (decodeLine) where it says they went. Appending does not wait for the disk: the lines
// of one turn of the event loop go to the file together at its end, through a file that stays open, so a burst of chat
// costs a write per turn rather than an open, a write and a close per line. Owned by EngineerSession. Thread: the one
// event loop. Callbacks: none; a failed write is dropped, as the history is best effort.

#include "base/result.h"
#include "models/chat_message.h"
#include "services/held_conversation.h"

#include <QFile>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

class HumanChatStore {
public:
    // Told where a line went, once it is in the file; never for a line lost.
    using Placed = std::function<void(const HistoryPlace&)>;

    explicit HumanChatStore(QString appSupportDir);
    // Writes the lines still waiting.
    ~HumanChatStore();
    HumanChatStore(const HumanChatStore&) = delete;
    HumanChatStore& operator=(const HumanChatStore&) = delete;

    // Appends one line for `message` to the key's file, when the event loop
    // next turns (or sooner: see flush). An empty key writes nothing; a failed
    // write is swallowed. Fails only when the folder cannot be created (the
    // next call tries again).
    // `placed` hears where the line went once it is written.
    Status append(const QString& key, const ChatMessage& message, Placed placed = {});
    // Writes the lines still waiting now.
    void flush();

    QString filePathFor(const QString& key) const;
    static QString sanitizeKey(const QString& key);
    static QByteArray encodeLine(const ChatMessage& message);
    // A line of the file (without its end) back as its message; the time is
    // left unset. Nothing for a line that does not decode.
    static std::optional<ChatMessage> decodeLine(const QByteArray& line);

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
    struct WaitingLine {
        qsizetype offset;  // in m_waiting
        qsizetype length;
        Placed placed;
    };
    std::vector<WaitingLine> m_waitingLines;  // those with someone to tell
    QTimer m_endOfTurn;
};
