#include "models/engineer_messages.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace {

// One text frame of the engineer link and the record it must give (none: dropped).
struct TextCase {
    const char* name;
    std::string frame;
    std::optional<EngineerMessage> expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EngineerTextFrames : public ::testing::TestWithParam<TextCase> {};

TEST_P(EngineerTextFrames, DecodeIntoTheirRecordOrNothing)
{
    const TextCase& c = GetParam();
    const std::optional<EngineerMessage> decoded = decodeEngineerMessage(c.frame);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.frame;
    if (c.expected) {
        EXPECT_EQ(decoded->index(), c.expected->index()) << c.frame;
        EXPECT_TRUE(*decoded == *c.expected) << c.frame;
    }
}

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
const QString kId = QStringLiteral("5a0f3c2e-1b4d-4c6e-8f70-000000000001");

INSTANTIATE_TEST_SUITE_P(
    Frame, EngineerTextFrames,
    ::testing::Values(
        // The frame itself.
        TextCase{"NotJson", R"({"type":"PAUSE")", std::nullopt},
        TextCase{"Array", R"([{"type":"PAUSE"}])", std::nullopt},
        TextCase{"NoType", R"({"columns":80,"rows":24})", std::nullopt},
        TextCase{"TypeNotText", R"({"type":7})", std::nullopt}, TextCase{"TypeNull", R"({"type":null})", std::nullopt},
        TextCase{"UnknownType", R"({"type":"OUTPUT","data":"aGk="})", std::nullopt},
        TextCase{"TypeInOtherCase", R"({"type":"pause"})", std::nullopt},
        TextCase{"TooDeep", R"({"type":"PAUSE","x":)" + std::string(100, '[') + std::string(100, ']') + "}",
                 std::nullopt},
        // REGISTER_ACK: the session id as the log shows it.
        TextCase{"RegisterAckText", R"({"type":"REGISTER_ACK","sessionId":"s-1"})",
                 RegisterAckMessage{QStringLiteral("s-1")}},
        TextCase{"RegisterAckNumber", R"({"type":"REGISTER_ACK","sessionId":42})",
                 RegisterAckMessage{QStringLiteral("42")}},
        TextCase{"RegisterAckObject", R"({"type":"REGISTER_ACK","sessionId":{"a":[1]}})",
                 RegisterAckMessage{QStringLiteral(R"({"a":[1]})")}},
        TextCase{"RegisterAckNull", R"({"type":"REGISTER_ACK","sessionId":null})",
                 RegisterAckMessage{QStringLiteral("null")}},
        TextCase{"RegisterAckMissing", R"({"type":"REGISTER_ACK"})", RegisterAckMessage{QStringLiteral("null")}},
        // INIT and RESIZE: both sizes, as numbers.
        TextCase{"Init", R"({"type":"INIT","columns":120,"rows":40})", InitMessage{120, 40}},
        TextCase{"InitExtraFields", R"({"type":"INIT","rows":40,"columns":120,"title":"x","isWindows":true})",
                 InitMessage{120, 40}},
        TextCase{"InitFractionsTruncate", R"({"type":"INIT","columns":80.9,"rows":-3.7})", InitMessage{80, -3}},
        TextCase{"InitHugeClamps", R"({"type":"INIT","columns":1e300,"rows":-1e300})", InitMessage{kIntMax, kIntMin}},
        TextCase{"InitBeyondInt", R"({"type":"INIT","columns":4294967376,"rows":24})", InitMessage{kIntMax, 24}},
        TextCase{"InitNoRows", R"({"type":"INIT","columns":80})", std::nullopt},
        TextCase{"InitNoColumns", R"({"type":"INIT","rows":24})", std::nullopt},
        TextCase{"InitColumnsNull", R"({"type":"INIT","columns":null,"rows":24})", std::nullopt},
        TextCase{"InitColumnsText", R"({"type":"INIT","columns":"80","rows":24})", std::nullopt},
        TextCase{"InitRowsBool", R"({"type":"INIT","columns":80,"rows":true})", std::nullopt},
        TextCase{"Resize", R"({"type":"RESIZE","columns":100,"rows":30})", ResizeMessage{100, 30}},
        TextCase{"ResizeRowsArray", R"({"type":"RESIZE","columns":100,"rows":[30]})", std::nullopt},
        TextCase{"ResizeNoSizes", R"({"type":"RESIZE"})", std::nullopt},
        // INPUT: strict Base64.
        TextCase{"Input", R"({"type":"INPUT","data":"bHMgLWwNCg=="})", InputMessage{QByteArray("ls -l\r\n")}},
        TextCase{"InputEmpty", R"({"type":"INPUT","data":""})", InputMessage{QByteArray()}},
        TextCase{"InputExtraFields", R"({"type":"INPUT","data":"AP8=","seq":3})",
                 InputMessage{QByteArray("\x00\xff", 2)}},
        TextCase{"InputNotBase64", R"({"type":"INPUT","data":"bHM*"})", std::nullopt},
        TextCase{"InputNotText", R"({"type":"INPUT","data":[108,115]})", std::nullopt},
        TextCase{"InputNull", R"({"type":"INPUT","data":null})", std::nullopt},
        TextCase{"InputMissing", R"({"type":"INPUT"})", std::nullopt},
        // Messages without fields of their own.
        TextCase{"Pause", R"({"type":"PAUSE","reason":1})", PauseMessage{}},
        TextCase{"Resume", R"({"type":"RESUME"})", ResumeMessage{}},
        TextCase{"SessionEnd", R"({"type":"SESSION_END","exitCode":"x"})", SessionEndMessage{}},
        // UPLOAD_BEGIN: missing or null fields take their defaults, wrong types drop it.
        TextCase{"UploadBegin",
                 R"({"type":"UPLOAD_BEGIN","uploadId":"5a0f3c2e-1b4d-4c6e-8f70-000000000001",)"
                 R"("relativePath":"docs/a.txt","bytesExpected":12,"sha256Expected":"ab","mode":420})",
                 UploadBeginMessage{kId, QStringLiteral("docs/a.txt"), 12, QStringLiteral("ab")}},
        TextCase{"UploadBeginDefaults", R"({"type":"UPLOAD_BEGIN","relativePath":null})", UploadBeginMessage{}},
        TextCase{"UploadBeginSizeFraction", R"({"type":"UPLOAD_BEGIN","bytesExpected":7.9})",
                 UploadBeginMessage{QString(), QString(), 7, QString()}},
        TextCase{"UploadBeginIdNumber", R"({"type":"UPLOAD_BEGIN","uploadId":1,"relativePath":"a"})", std::nullopt},
        TextCase{"UploadBeginPathArray", R"({"type":"UPLOAD_BEGIN","relativePath":["a"]})", std::nullopt},
        TextCase{"UploadBeginSizeText", R"({"type":"UPLOAD_BEGIN","bytesExpected":"12"})", std::nullopt},
        TextCase{"UploadBeginHashBool", R"({"type":"UPLOAD_BEGIN","sha256Expected":false})", std::nullopt},
        // UPLOAD_COMMIT and UPLOAD_ABORT.
        TextCase{"UploadCommit", R"({"type":"UPLOAD_COMMIT","uploadId":"u","extra":{}})",
                 UploadCommitMessage{QStringLiteral("u")}},
        TextCase{"UploadCommitIdObject", R"({"type":"UPLOAD_COMMIT","uploadId":{}})", std::nullopt},
        TextCase{"UploadAbort", R"({"type":"UPLOAD_ABORT","uploadId":"u","reason":"cancelled"})",
                 UploadAbortMessage{QStringLiteral("u"), QStringLiteral("cancelled")}},
        TextCase{"UploadAbortNoReason", R"({"type":"UPLOAD_ABORT","uploadId":"u"})",
                 UploadAbortMessage{QStringLiteral("u"), QStringLiteral("unknown")}},
        TextCase{"UploadAbortReasonNull", R"({"type":"UPLOAD_ABORT","uploadId":"u","reason":null})",
                 UploadAbortMessage{QStringLiteral("u"), QStringLiteral("unknown")}},
        TextCase{"UploadAbortReasonNumber", R"({"type":"UPLOAD_ABORT","uploadId":"u","reason":3})", std::nullopt},
        // HUMAN_CHAT_MSG.
        TextCase{"HumanChat", R"({"type":"HUMAN_CHAT_MSG","chatId":"c1","role":"engineer","content":"你好"})",
                 HumanChatMessage{QStringLiteral("c1"), QStringLiteral("engineer"), QStringLiteral("你好")}},
        TextCase{"HumanChatNoRole", R"({"type":"HUMAN_CHAT_MSG","chatId":"c1","content":"hi","ts":1})",
                 HumanChatMessage{QStringLiteral("c1"), QStringLiteral("engineer"), QStringLiteral("hi")}},
        TextCase{"HumanChatContentObject", R"({"type":"HUMAN_CHAT_MSG","chatId":"c1","content":{"t":"hi"}})",
                 std::nullopt},
        TextCase{"HumanChatIdNumber", R"({"type":"HUMAN_CHAT_MSG","chatId":1,"content":"hi"})", std::nullopt}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

QByteArray chunkFrame(const QByteArray& id, quint32 seq, const QByteArray& payload)
{
    QByteArray frame = id;
    char seqBytes[4];
    qToBigEndian(seq, seqBytes);
    frame.append(seqBytes, 4);
    return frame + payload;
}

TEST(EngineerBinaryFrames, SplitIntoIdSequenceAndPayload)
{
    const QByteArray id = "0123456789abcdef0123456789abcdef\xe9\xff\x01z";
    ASSERT_EQ(id.size(), 36);
    const std::optional<UploadChunk> chunk = decodeUploadChunkFrame(chunkFrame(id, 0x01020304, "payload\0x"));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->uploadId, QString::fromLatin1(id));
    EXPECT_EQ(chunk->uploadId.size(), 36);
    EXPECT_EQ(chunk->seq, 0x01020304u);
    EXPECT_EQ(chunk->payload, QByteArray("payload"));

    const std::optional<UploadChunk> headerOnly = decodeUploadChunkFrame(chunkFrame(id, 0xFFFFFFFF, {}));
    ASSERT_TRUE(headerOnly);
    EXPECT_EQ(headerOnly->seq, 0xFFFFFFFFu);
    EXPECT_TRUE(headerOnly->payload.isEmpty());

    EXPECT_FALSE(decodeUploadChunkFrame(chunkFrame(id, 1, {}).left(39)));
    EXPECT_FALSE(decodeUploadChunkFrame(QByteArray()));
}

}  // namespace
