#pragma once
// One chat bubble of either conversation (agent or engineer). The controller owns
// the lists; histories and panels read them.

#include <QDateTime>
#include <QString>
#include <optional>

struct ChatMessage {
    QString chatId;
    QString role;     // "user", "assistant" or "engineer"
    QString content;  // grows while streaming; a voice message's transcript
    bool isStreaming = false;
    // In UTC, from the session's Clock: whoever makes the message stamps it (a
    // local time would cost a zone lookup for every message made). The histories
    // write it as local time.
    QDateTime timestamp{};
    bool isVoiceMessage = false;
    std::optional<QString> audioPath{};
    std::optional<qint64> audioDurationMs{};
    QString voiceStatus = QStringLiteral("ok");  // "pending", "ok" or "error"
};

// Every member may be moved in memory as raw bytes, so a growing conversation
// is moved rather than copied message by message.
Q_DECLARE_TYPEINFO(ChatMessage, Q_RELOCATABLE_TYPE);
