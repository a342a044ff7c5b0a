#pragma once
// Records of the engineer link's incoming messages and the link's decoder: every
// text frame becomes one EngineerMessage and every binary frame one UploadChunk
// here, so that the link only dispatches and the upload receiver and the session
// see typed fields, never the raw message. The upload and chat decodes follow
// the reader's rule (see json_reader.h); each decode gives none for a message
// to drop.

#include "models/session.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

// The backend's answer to REGISTER; only logged.
struct RegisterAckMessage {
    QString sessionId;  // as the log shows it: the text, another value as JSON, "null" when missing

    bool operator==(const RegisterAckMessage&) const = default;
};

// Keystrokes of the engineer, already decoded from Base64.
struct InputMessage {
    QByteArray data;

    bool operator==(const InputMessage&) const = default;
};

struct PauseMessage {
    bool operator==(const PauseMessage&) const = default;
};
struct ResumeMessage {
    bool operator==(const ResumeMessage&) const = default;
};
// The engineer ended the session.
struct SessionEndMessage {
    bool operator==(const SessionEndMessage&) const = default;
};

struct UploadBeginMessage {
    QString uploadId;
    QString relativePath;
    qint64 bytesExpected = 0;
    QString sha256Expected;  // empty: no hash test

    static std::optional<UploadBeginMessage> decode(const nlohmann::json& message);
    bool operator==(const UploadBeginMessage&) const = default;
};

struct UploadCommitMessage {
    QString uploadId;

    static std::optional<UploadCommitMessage> decode(const nlohmann::json& message);
    bool operator==(const UploadCommitMessage&) const = default;
};

struct UploadAbortMessage {
    QString uploadId;
    QString reason = QStringLiteral("unknown");  // when the backend gives none

    static std::optional<UploadAbortMessage> decode(const nlohmann::json& message);
    bool operator==(const UploadAbortMessage&) const = default;
};

// One line of the engineer chat as it arrives; the session stamps it on receipt.
struct HumanChatMessage {
    QString chatId;
    QString role = QStringLiteral("engineer");
    QString content;

    static std::optional<HumanChatMessage> decode(const nlohmann::json& message);
    bool operator==(const HumanChatMessage&) const = default;
};

// One incoming text frame of the engineer link, by its "type".
using EngineerMessage =
    std::variant<RegisterAckMessage, InitMessage, ResizeMessage, InputMessage, PauseMessage, ResumeMessage,
                 SessionEndMessage, UploadBeginMessage, UploadCommitMessage, UploadAbortMessage, HumanChatMessage>;

// None for a frame to drop without an answer: not JSON, no object, no string
// "type", a type the link does not take, or a message its record refuses. INIT
// and RESIZE need both "columns" and "rows" as numbers (truncated, clamped to
// int); INPUT needs "data" as strict Base64 text.
std::optional<EngineerMessage> decodeEngineerMessage(std::string_view text);

// Binary frame layout: 36 bytes upload id (one character per byte), 4 bytes
// big-endian sequence number, then the payload. Shorter frames yield nothing.
std::optional<UploadChunk> decodeUploadChunkFrame(const QByteArray& frame);

Q_DECLARE_METATYPE(UploadBeginMessage)
Q_DECLARE_METATYPE(UploadCommitMessage)
Q_DECLARE_METATYPE(UploadAbortMessage)
Q_DECLARE_METATYPE(HumanChatMessage)
