/*
 * Turns the engineer link's upload and chat messages into typed records. As the reads return plain
 * values, a decoder learns only from read.ok(), asked after the last of them, whether the message
 * may be used.
 */
#include "models/engineer_messages.h"

#include "models/json_reader.h"

std::optional<UploadBeginMessage> UploadBeginMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    UploadBeginMessage begin;
    begin.uploadId = read.text("uploadId");
    begin.relativePath = read.text("relativePath");
    begin.bytesExpected = read.integer("bytesExpected");
    begin.sha256Expected = read.text("sha256Expected");
    return read.ok() ? std::optional(begin) : std::nullopt;
}

std::optional<UploadCommitMessage> UploadCommitMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    // Even a single field needs the check below, since the returned text alone does not tell a
    // refused message from an accepted one.
    UploadCommitMessage commit{read.text("uploadId")};
    return read.ok() ? std::optional(commit) : std::nullopt;
}

std::optional<UploadAbortMessage> UploadAbortMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    UploadAbortMessage abort;
    abort.uploadId = read.text("uploadId");
    // The record's initial reason is passed in as the default before the result overwrites it, so
    // the default wording stays in the struct.
    abort.reason = read.text("reason", abort.reason);
    return read.ok() ? std::optional(abort) : std::nullopt;
}

std::optional<HumanChatMessage> HumanChatMessage::decode(const nlohmann::json& message)
{
    JsonReader read(message);
    HumanChatMessage chat;
    chat.chatId = read.text("chatId");
    chat.role = read.text("role", chat.role);
    chat.content = read.text("content");
    return read.ok() ? std::optional(chat) : std::nullopt;
}
