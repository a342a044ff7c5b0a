// A push-to-talk recording sent to the agent: the pending message, its audit
// entry, the USER_VOICE_MSG on the wire, and the transcript that completes it.

#include "support/session_harness.h"

#include "models/voice.h"
#include "services/voice/voice_input_service.h"

#include <QCryptographicHash>
#include <QtEndian>

using namespace ctltest;

// Each case drives the two sessions against the fake backend, with no window.
using AgentVoiceMessageTest = SessionTest;

namespace {

// One second of a recognisable ramp, as the microphone would deliver it.
QByteArray oneSecondOfSamples()
{
    QByteArray pcm(32000, Qt::Uninitialized);
    for (int i = 0; i < 16000; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>((i * 37) % 30000 - 15000), pcm.data() + 2 * i);
    return pcm;
}

}  // namespace

class VoiceMessageTest : public SessionTest {
protected:
    void SetUp() override
    {
        h.create();
        h.startAndWaitReady();
        peer = h.pairAgent();
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
        logPath = *c().agent().logPath();
    }

    // Records through the window's voice input and sends the recording.
    VoiceCapture recordAndSend(const QByteArray& samples)
    {
        EXPECT_TRUE(c().agent().voiceInput().startRecording().ok());
        h.recorder()->feed(samples);
        const Result<std::optional<VoiceCapture>> saved = c().agent().voiceInput().stopAndSave();
        EXPECT_TRUE(saved.ok() && saved.value().has_value());
        if (!saved.ok() || !saved.value())
            return {};
        c().agent().sendVoiceMsg(*saved.value());
        return *saved.value();
    }

    FakeBackendConnection* peer = nullptr;
    QString logPath;
};

TEST_F(VoiceMessageTest, RecordingIsShownPendingAuditedAndSentAsBase64Wav)
{
    const QByteArray samples = oneSecondOfSamples();
    const VoiceCapture capture = recordAndSend(samples);

    ASSERT_EQ(c().agent().messages().size(), 1);
    const ChatMessage& pending = c().agent().messages()[0];
    EXPECT_TRUE(pending.chatId.startsWith(QStringLiteral("voice_")));
    EXPECT_EQ(pending.role, QStringLiteral("user"));
    EXPECT_TRUE(pending.isVoiceMessage);
    EXPECT_EQ(pending.voiceStatus, QStringLiteral("pending"));
    EXPECT_TRUE(pending.content.isEmpty());
    EXPECT_EQ(pending.audioPath, capture.path);
    EXPECT_EQ(pending.audioDurationMs, 1000);

    ASSERT_TRUE(waitUntil([&] { return framesOfType(*peer, "USER_VOICE_MSG").size() == 1; }));
    const nlohmann::ordered_json sent =
        nlohmann::ordered_json::parse(peer->textFrames().last().toStdString(), nullptr, false);
    std::vector<std::string> keys;
    for (const auto& item : sent.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "chatId", "audio", "format", "sampleRate", "durationMs"}));
    EXPECT_EQ(QString::fromStdString(sent.value("chatId", "")), pending.chatId);
    EXPECT_EQ(sent.value("format", ""), "wav");
    EXPECT_EQ(sent.value("sampleRate", 0), 16000);
    EXPECT_EQ(sent.value("durationMs", 0), 1000);
    const QByteArray wav = QByteArray::fromBase64(QByteArray::fromStdString(sent.value("audio", "")),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_EQ(wav, readFile(capture.path));
    EXPECT_EQ(wav.mid(44), samples);

    const auto voices = entriesOfType(logPath, "VOICE_MESSAGE");
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(QString::fromStdString(voices[0].value("chatId", "")), pending.chatId);
    EXPECT_EQ(QString::fromStdString(voices[0].value("audioPath", "")), capture.path);
    EXPECT_EQ(voices[0].value("durationMs", 0), 1000);
    EXPECT_EQ(QByteArray::fromStdString(voices[0].value("sha256", "")),
              QCryptographicHash::hash(wav, QCryptographicHash::Sha256).toHex());
    // Not written as a chat message until its transcript arrives.
    EXPECT_TRUE(entriesOfType(logPath, "CHAT_MESSAGE").empty());
}

struct TranscriptCase {
    const char* name;
    Json fields;  // besides "type" and "chatId"
    QString status;
    QString content;
};

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

class TranscriptTest : public VoiceMessageTest, public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(TranscriptTest, CompletesTheMessageAndWritesItOnce)
{
    recordAndSend(oneSecondOfSamples());
    ASSERT_EQ(c().agent().messages().size(), 1);
    const QString chatId = c().agent().messages()[0].chatId;

    Json transcript{{"type", "AGENT_VOICE_TRANSCRIPT"}, {"chatId", chatId.toStdString()}};
    transcript.update(GetParam().fields);
    peer->sendJson(transcript);
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages()[0].voiceStatus != QStringLiteral("pending"); }));
    EXPECT_EQ(c().agent().messages()[0].voiceStatus, GetParam().status);
    EXPECT_EQ(c().agent().messages()[0].content, GetParam().content);

    // The same transcript again changes nothing that is stored.
    peer->sendJson(transcript);
    ASSERT_TRUE(h.settle(*peer));
    const auto chats = entriesOfType(logPath, "CHAT_MESSAGE");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].value("isVoice", false), true);
    EXPECT_EQ(chats[0].value("role", ""), "user");
    EXPECT_EQ(QString::fromStdString(chats[0].value("content", "")), GetParam().content);
    const std::vector<Json> lines = readJsonLines(h.agentHistoryPath(QStringLiteral("agent-uuid-1")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(QString::fromStdString(lines[0].value("chatId", "")), chatId);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TranscriptTest,
                         ::testing::Values(TranscriptCase{"Recognised",
                                                          {{"ok", true}, {"transcript", "  打开记事本 \n"}},
                                                          QStringLiteral("ok"),
                                                          QStringLiteral("打开记事本")},
                                           TranscriptCase{"OkButEmpty",
                                                          {{"ok", true}, {"transcript", "   "}},
                                                          QStringLiteral("error"),
                                                          QStringLiteral("语音识别服务失败")},
                                           TranscriptCase{"NoSpeech",
                                                          {{"ok", false}, {"error", "empty"}},
                                                          QStringLiteral("error"),
                                                          QStringLiteral("无法识别语音")},
                                           TranscriptCase{"ServiceFailed",
                                                          {{"ok", false}, {"error", "timeout"}},
                                                          QStringLiteral("error"),
                                                          QStringLiteral("语音识别服务失败")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceMessageTest, TranscriptsForUnknownMessagesOrWithBadFieldsAreIgnored)
{
    recordAndSend(oneSecondOfSamples());
    const QString chatId = c().agent().messages()[0].chatId;
    peer->sendJson({{"type", "AGENT_VOICE_TRANSCRIPT"}, {"chatId", "voice_1"}, {"ok", true}, {"transcript", "别人的"}});
    peer->sendJson(
        {{"type", "AGENT_VOICE_TRANSCRIPT"}, {"chatId", chatId.toStdString()}, {"ok", true}, {"transcript", 12}});
    peer->sendJson(
        {{"type", "AGENT_VOICE_TRANSCRIPT"}, {"chatId", chatId.toStdString()}, {"ok", false}, {"error", true}});
    peer->sendJson(
        {{"type", "AGENT_VOICE_TRANSCRIPT"}, {"chatId", chatId.toStdString()}, {"ok", "true"}, {"transcript", "字"}});
    // A marker that is surely handled after the four above.
    peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "marker"}, {"content", "."}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 2; }));
    EXPECT_EQ(c().agent().messages()[0].voiceStatus, QStringLiteral("pending"));
    EXPECT_TRUE(c().agent().messages()[0].content.isEmpty());
}

TEST_F(AgentVoiceMessageTest, VoiceMessageToAnUnpairedAgentIsNotSent)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectAgent();
    ASSERT_NE(peer, nullptr);
    VoiceCapture capture;
    capture.path = h.root() + QStringLiteral("/v.wav");
    capture.wavBytes = VoiceInputService::wrapWav(QByteArray(32000, '\0'));
    capture.durationMs = 1000;
    c().agent().sendVoiceMsg(capture);
    ASSERT_TRUE(h.settle(*peer));  // a message sent before the pong would be here
    EXPECT_TRUE(c().agent().messages().isEmpty());
    EXPECT_TRUE(peer->textFrames().isEmpty());
}
