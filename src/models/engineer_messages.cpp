#include "models/engineer_messages.h"

#include "models/json_reader.h"

#include <QtEndian>
#include <algorithm>
#include <limits>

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

namespace {

constexpr int kChunkHeaderBytes = 40;
constexpr int kUploadIdBytes = 36;

// JSON numbers become integers by truncation; values beyond int are clamped so
// that a hostile number cannot overflow the conversion.
std::optional<int> truncatedInt(const nlohmann::json& value)
{
    const std::optional<qint64> wide = JsonReader::truncatedInteger(value);
    if (!wide)
        return std::nullopt;
    return int(std::clamp<qint64>(*wide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Both "columns" and "rows" must be numbers, else the message is dropped.
template <typename Size>
std::optional<EngineerMessage> terminalSize(const nlohmann::json& message)
{
    const auto columns = message.find("columns");
    const auto rows = message.find("rows");
    if (columns == message.end() || rows == message.end())
        return std::nullopt;
    const auto columnCount = truncatedInt(*columns);
    const auto rowCount = truncatedInt(*rows);
    if (!columnCount || !rowCount)
        return std::nullopt;
    return Size{*columnCount, *rowCount};
}

std::optional<EngineerMessage> input(const nlohmann::json& message)
{
    const auto data = message.find("data");
    if (data == message.end() || !data->is_string())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data->get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return InputMessage{*decoded};
}

RegisterAckMessage registerAck(const nlohmann::json& message)
{
    const auto sessionId = message.find("sessionId");
    if (sessionId == message.end())
        return {QStringLiteral("null")};
    if (sessionId->is_string())
        return {QString::fromStdString(sessionId->get<std::string>())};
    return {QString::fromStdString(sessionId->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))};
}

// Widens a record's own decode into the link's message.
template <typename Record>
std::optional<EngineerMessage> record(const nlohmann::json& message)
{
    if (auto decoded = Record::decode(message))
        return EngineerMessage{std::move(*decoded)};
    return std::nullopt;
}

}  // namespace

std::optional<EngineerMessage> decodeEngineerMessage(std::string_view text)
{
    const std::optional<TypedMessage> typed = parseTypedMessage(text);
    if (!typed)
        return std::nullopt;
    const nlohmann::json& message = typed->message;
    const std::string& type = typed->type;

    if (type == "REGISTER_ACK")
        return registerAck(message);
    if (type == "INIT")
        return terminalSize<InitMessage>(message);
    if (type == "RESIZE")
        return terminalSize<ResizeMessage>(message);
    if (type == "INPUT")
        return input(message);
    if (type == "PAUSE")
        return PauseMessage{};
    if (type == "RESUME")
        return ResumeMessage{};
    if (type == "SESSION_END")
        return SessionEndMessage{};
    if (type == "UPLOAD_BEGIN")
        return record<UploadBeginMessage>(message);
    if (type == "UPLOAD_COMMIT")
        return record<UploadCommitMessage>(message);
    if (type == "UPLOAD_ABORT")
        return record<UploadAbortMessage>(message);
    if (type == "HUMAN_CHAT_MSG")
        return record<HumanChatMessage>(message);
    return std::nullopt;
}

std::optional<UploadChunk> decodeUploadChunkFrame(const QByteArray& frame)
{
    if (frame.size() < kChunkHeaderBytes)
        return std::nullopt;
    UploadChunk chunk;
    chunk.uploadId = QString::fromLatin1(frame.constData(), kUploadIdBytes);
    chunk.seq = qFromBigEndian<quint32>(frame.constData() + kUploadIdBytes);
    chunk.payload = QByteArray(frame.constData() + kChunkHeaderBytes, frame.size() - kChunkHeaderBytes);
    return chunk;
}
