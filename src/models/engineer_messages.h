#pragma once
// Records of the engineer link's incoming JSON messages that carry more than a
// terminal size: decoded by the link where the frame arrives, so that the
// upload receiver and the session see typed fields, never the raw message.
// Each decode follows the reader's rule (see json_reader.h) and gives none for
// a message to drop.

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

struct UploadBeginMessage {
    QString uploadId;
    QString relativePath;
    qint64 bytesExpected = 0;
    QString sha256Expected;  // empty: no hash test

    static std::optional<UploadBeginMessage> decode(const nlohmann::json& message);
};

struct UploadCommitMessage {
    QString uploadId;

    static std::optional<UploadCommitMessage> decode(const nlohmann::json& message);
};

struct UploadAbortMessage {
    QString uploadId;
    QString reason = QStringLiteral("unknown");  // when the backend gives none

    static std::optional<UploadAbortMessage> decode(const nlohmann::json& message);
};

// One line of the engineer chat as it arrives; the session stamps it on receipt.
struct HumanChatMessage {
    QString chatId;
    QString role = QStringLiteral("engineer");
    QString content;

    static std::optional<HumanChatMessage> decode(const nlohmann::json& message);
};

Q_DECLARE_METATYPE(UploadBeginMessage)
Q_DECLARE_METATYPE(UploadCommitMessage)
Q_DECLARE_METATYPE(UploadAbortMessage)
Q_DECLARE_METATYPE(HumanChatMessage)
