#pragma once
// One chat bubble of either conversation (agent or engineer). The controller owns
// the lists; histories and panels read them.

#include "base/clock.h"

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
    // A line of the window's own between the messages (ChatMarker): shown
    // centred and quiet. Only the program makes one; nothing on a link can.
    bool isMarker = false;
    // The text is in the history file only (HeldConversation keeps a window of
    // each conversation in memory): `content` is empty and a view reads the
    // message back to show it.
    bool isEvicted = false;
};

// A line of the window's own in a conversation: an engineer joined or left, the
// agent paired or went. It stands before the message of index `before` (at the
// end while that is the conversation's length), is kept beside the messages,
// not among them, and is never sent, stored or audited.
struct ChatMarker {
    qsizetype before = 0;
    ChatMessage line;  // isMarker set; its content is the text shown

    // The marker `text` before message `before`, stamped now by `clock`.
    static ChatMarker at(qsizetype before, const QString& text, const Clock& clock)
    {
        ChatMessage line{QStringLiteral("marker_") + clock.millisText(), QString(), text};
        line.timestamp = clock.nowUtc();
        line.isMarker = true;
        return ChatMarker{before, line};
    }
};

// Every member may be moved in memory as raw bytes, so a growing conversation
// is moved rather than copied message by message.
Q_DECLARE_TYPEINFO(ChatMessage, Q_RELOCATABLE_TYPE);
