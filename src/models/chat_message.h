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
    QDateTime timestamp = QDateTime::currentDateTime();
    bool isVoiceMessage = false;
    std::optional<QString> audioPath{};
    std::optional<qint64> audioDurationMs{};
    QString voiceStatus = QStringLiteral("ok");  // "pending", "ok" or "error"
};
