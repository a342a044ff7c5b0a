#pragma once
// Keeps the conversation with each agent as a JSON Lines file, one per pair of
// local user and agent, under "<app support>/agent_chats". Owned by the session
// controller, which decides what is stored and when; the store only appends one
// message at a time and reads a whole history back.

#include "base/clock.h"
#include "base/result.h"
#include "models/chat_message.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class AgentChatStore {
public:
    explicit AgentChatStore(QString appSupportDir);

    // Seam for tests: the time given to records without a readable "ts".
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Appends one line for `message`. Nothing is written, and success returned,
    // when either UUID is empty. Small and local: done before returning.
    Status append(const QString& userUuid, const QString& agentUuid, const ChatMessage& message);
    // The stored messages, oldest first; empty when there is no history. Lines
    // that do not decode are skipped.
    Result<QList<ChatMessage>> load(const QString& userUuid, const QString& agentUuid);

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
};
