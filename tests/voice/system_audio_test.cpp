// The real recorder and player on a private PulseAudio server. Skipped, with
// the reason, where no audio server can be started.
#include "pulse_sandbox.h"
#include "services/voice/audio_playback_service.h"
#include "services/voice/voice_input_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so in a helper it
// would leave only the helper and the test would run on without devices.
#define REQUIRE_REAL_AUDIO()                                                                                           \
    do {                                                                                                               \
        if (const auto& reason = PulseSandbox::instance().unavailable())                                               \
            GTEST_SKIP() << "no audio devices here: " << reason->toStdString();                                        \
    } while (false)

using Event = VoicePlaybackState;

// A 440 Hz tone at a third of full scale.
QByteArray tone(int milliseconds)
{
    // 16 samples per millisecond is 16 kHz: 400 ms gives 6400 samples, or 12800 bytes.
    const int samples = 16 * milliseconds;
    QByteArray pcm(samples * 2, '\0');
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < samples; ++i)
        out[i] = qint16(10000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    return pcm;
}

// Waits, with the event loop running, until the condition holds or a minute passes.
template <typename Condition>
bool eventually(Condition condition)
{
    QDeadlineTimer deadline(60000);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(20);
    // Asked once more, so a condition that came true during the last wait still counts although
    // the deadline has passed.
    return condition();
}

// GoogleTest builds a new fixture for each test, so each one has its own folder, which
// QTemporaryDir removes when the fixture goes.
class SystemAudioTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The name comes from the length, so a second call with the same length overwrites the first
    // file. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a
    // value. Leaving the scope closes the file, so its bytes are written out before the caller
    // uses the path.
    QString saveTone(int milliseconds)
    {
        const QString path = m_dir.filePath(QStringLiteral("tone_%1.wav").arg(milliseconds));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(VoiceInputService::wrapWav(tone(milliseconds)));
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(SystemAudioTest, RecordsSpeechFromTheDefaultMicrophone)
{
    REQUIRE_REAL_AUDIO();
    VoiceInputService service(createSystemAudioRecorder(), Paths::under(m_dir.path()));
    const Status started = service.startRecording();
    ASSERT_TRUE(started) << started.error().toStdString();

    QString failure;
    ASSERT_TRUE(PulseSandbox::instance().speak(QStringLiteral("Hello, the printer in room four is offline."), &failure))
        << failure.toStdString();
    QTest::qWait(1500);  // let the last of it travel through the audio server
    auto result = service.stopAndSave();

    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    // A failed result carries an error; a successful one without a value means the recording was
    // too short to keep.
    ASSERT_TRUE(result.value().has_value()) << "less than half a second arrived";
    const VoiceCapture& capture = *result.value();
    EXPECT_GE(capture.durationMs, 1000);
    const std::optional<double> rms = PulseSandbox::rmsAmplitude(capture.path);
    ASSERT_TRUE(rms.has_value()) << "sox could not read " << capture.path.toStdString();
    EXPECT_GT(*rms, 0.01) << "the recording is silence";
    RecordProperty("rms", std::to_string(*rms));
    RecordProperty("durationMs", capture.durationMs);
}

TEST_F(SystemAudioTest, SavedRecordingPlaysToItsEnd)
{
    REQUIRE_REAL_AUDIO();
    const QString path = saveTone(400);
    AudioPlaybackService service(createSystemAudioPlayer());
    std::vector<Event> events;
    QObject::connect(&service, &AudioPlaybackService::state, [&](const Event& e) { events.push_back(e); });

    for (int round = 0; round < 2; ++round) {  // the second tap starts it again
        const Status status = service.toggle(QStringLiteral("voice_1"), path);
        ASSERT_TRUE(status) << status.error().toStdString();
        // Each round adds two events, playing and ended, so the first round waits for 2 and the
        // second for 4.
        ASSERT_TRUE(eventually([&] { return events.size() == 2u * (round + 1); })) << "no completion within a minute";
    }
    const Event playing{QStringLiteral("voice_1"), true};
    // A clip that ran to its end names no id, whereas a paused one keeps its id with false.
    // Listeners can tell the two apart by that.
    const Event ended{std::nullopt, false};
    EXPECT_EQ(events, (std::vector{playing, ended, playing, ended}));
}

TEST_F(SystemAudioTest, PausedPlaybackWaitsAndThenFinishes)
{
    REQUIRE_REAL_AUDIO();
    const QString path = saveTone(1500);
    AudioPlaybackService service(createSystemAudioPlayer());
    std::vector<Event> events;
    QObject::connect(&service, &AudioPlaybackService::state, [&](const Event& e) { events.push_back(e); });
    const QString id = QStringLiteral("voice_2");

    ASSERT_TRUE(service.toggle(id, path));
    // Toggling the clip that is playing pauses it. At 1500 ms it is long enough for the pause to
    // come before the end.
    ASSERT_TRUE(service.toggle(id, path));
    QTest::qWait(2500);  // longer than the clip: a paused clip must not finish
    EXPECT_EQ(events, (std::vector{Event{id, true}, Event{id, false}}));

    ASSERT_TRUE(service.toggle(id, path));
    // Resuming adds playing and then ended to the two events so far, which makes four.
    ASSERT_TRUE(eventually([&] { return events.size() == 4; })) << "no completion after resuming";
    EXPECT_EQ(events.back(), (Event{std::nullopt, false}));
}

// No input device is not a refused permission: the recorder says what is
// missing, in the window's language. Runs everywhere: the device named is never
// there.
TEST_F(SystemAudioTest, AMissingMicrophoneIsSaidToBeMissingNotRefused)
{
    VoiceInputService service(createSystemAudioRecorder("no-such-microphone"), Paths::under(m_dir.path()));
    const Status started = service.startRecording();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), AudioRecorder::kNoInputDevice);
    EXPECT_FALSE(service.isRecording());
}

// These fail before any device is opened, so they run everywhere.
struct UnplayableCase {
    const char* name;
    QByteArray contents;  // none: the file does not exist
    // Tells a missing file from an empty one, since contents is empty for both.
    bool exists;
};

// GoogleTest finds this overload by the argument type and prints the name instead of a raw dump of
// the bytes.
void PrintTo(const UnplayableCase& c, std::ostream* out) { *out << c.name; }

class UnplayableFileTest : public SystemAudioTest, public ::testing::WithParamInterface<UnplayableCase> {};

TEST_P(UnplayableFileTest, FailsWithoutAnEvent)
{
    const QString path = m_dir.filePath(QStringLiteral("voice.wav"));
    if (GetParam().exists) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().contents);
    }
    AudioPlaybackService service(createSystemAudioPlayer());
    int events = 0;
    QObject::connect(&service, &AudioPlaybackService::state, [&] { ++events; });

    const Status status = service.toggle(QStringLiteral("voice_3"), path);

    EXPECT_FALSE(status);
    EXPECT_TRUE(status.error().contains(path)) << status.error().toStdString();
    // A playing event before the failure would leave a listener showing a clip that never started.
    EXPECT_EQ(events, 0);
}

// Starts from a well-formed file with 3200 zero bytes, 100 ms of sound, and overwrites the format
// tag at offset 20 and the bits per sample at offset 34. The other header fields keep their
// values, so a refusal comes down to these two.
QByteArray withFormat(quint16 audioFormat, quint16 bits)
{
    QByteArray wav = VoiceInputService::wrapWav(QByteArray(3200, '\0'));
    qToLittleEndian(audioFormat, wav.data() + 20);
    qToLittleEndian(bits, wav.data() + 34);
    return wav;
}

// A complete file for "ab" has 46 bytes; keeping 30 ends it inside the header, before the data
// chunk at 36. withFormat(3, 16) changes just the tag and withFormat(1, 12) just the sample size,
// so each tests one check. The names become part of the test names and must be unique.
INSTANTIATE_TEST_SUITE_P(Files, UnplayableFileTest,
                         ::testing::Values(UnplayableCase{"deleted", {}, false}, UnplayableCase{"empty", {}, true},
                                           UnplayableCase{"not_a_wav", "ID3\x03 this is an mp3", true},
                                           UnplayableCase{"header_cut_short", VoiceInputService::wrapWav("ab").left(30),
                                                          true},
                                           UnplayableCase{"compressed", withFormat(3, 16), true},
                                           UnplayableCase{"odd_sample_size", withFormat(1, 12), true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
