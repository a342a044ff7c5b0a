#pragma once
// Keeps the conversation with each agent as a JSON Lines file, one per pair of
// local user and agent, under "<app support>/agent_chats". Owned by AgentSession,
// which decides what is stored and when; the store appends one message at a time
// (at once, or with the others of the same turn of the event loop), reads a whole
// history back a line at a time and tells where each line is, so that the session
// can read single lines back (decode) later.
// Thread: the one event loop (the files are small).
// Callbacks: none; every operation returns its Result.

#include "base/clock.h"
#include "base/result.h"
#include "models/chat_message.h"
#include "services/held_conversation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

class AgentChatStore {
public:
    explicit AgentChatStore(QString appSupportDir);
    ~AgentChatStore();
    AgentChatStore(const AgentChatStore&) = delete;
    AgentChatStore& operator=(const AgentChatStore&) = delete;

    // Told where a line went, once it is in the file; never for a line lost.
    using Placed = std::function<void(const HistoryPlace&)>;

    // Waiting lines beyond this size are written at once.
    static constexpr qsizetype kMaxWaitingBytes = 1024 * 1024;

    // Seam for tests: the time given to records without a readable "ts".
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Appends one line for `message`. Nothing is written, and success returned,
    // when either UUID is empty. Small and local: done before returning.
    Status append(const QString& userUuid, const QString& agentUuid, const ChatMessage& message);
    // The same, when the event loop next turns: the lines of one turn go to the
    // file with one open, one write and one sync to the disk, so a burst of chat
    // does not cost a sync per line. The line is made now, from `message` as it
    // is. A failed write is swallowed. Lines waiting are written by `flush`, by
    // `load` before it reads, and at the end of the store.
    // `placed` hears where the line went once it is written.
    void appendSoon(const QString& userUuid, const QString& agentUuid, const ChatMessage& message, Placed placed = {});
    void flush();
    // The stored messages, oldest first; empty when there is no history. Lines
    // that do not decode are skipped.
    Result<QList<ChatMessage>> load(const QString& userUuid, const QString& agentUuid);
    // The same, one message at a time with the place of its line, reading the
    // file a line at a time: a long history never is in memory at once.
    using Each = std::function<void(ChatMessage message, const HistoryPlace& place)>;
    Status loadEach(const QString& userUuid, const QString& agentUuid, const Each& each);

    // Every character but ASCII letters, digits and . _ - becomes "_".
    static QString safe(const QString& text);
    // The history file of a pair, or none when either UUID is empty.
    Result<std::optional<QString>> fileFor(const QString& userUuid, const QString& agentUuid);

    // One record as its line of JSON (without the line end), and back.
    static QByteArray encode(const ChatMessage& message);
    static std::optional<ChatMessage> decode(const QByteArray& line, const QDateTime& readTime);

private:
    Result<QString> resolveDir();

    QString m_appSupportDir;
    std::optional<QString> m_dir;
    Clock m_clock;
    QString m_waitingPath;
    QByteArray m_waiting;  // whole lines for m_waitingPath
    struct WaitingLine {
        qsizetype offset;  // in m_waiting
        qsizetype length;
        Placed placed;
    };
    std::vector<WaitingLine> m_waitingLines;  // those with someone to tell
    QTimer m_endOfTurn;
};
