#include "services/voice/voice_input_service.h"
#include "support/fake_audio.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Header numbers are little-endian whatever the host's byte order, so the expected bytes are built
// by conversion and not by copying memory.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Bytes whose value depends on their position, so that a cut in the wrong
// place or reordered chunks show up as different content.
QByteArray patternedPcm(qsizetype size)
{
    QByteArray pcm(size, '\0');
    // The factor 7 alone repeats every 256 bytes; adding i / 3200 shifts the pattern by one for
    // each 3200 bytes. Bytes 0 and 256 are both 0, but byte 3328 is 1.
    for (qsizetype i = 0; i < size; ++i)
        pcm[i] = char((i * 7 + i / 3200) & 0xff);
    return pcm;
}

// A file that cannot be opened reads as empty, which then fails the comparison with a capture's
// bytes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Searches subfolders because recordings are saved in folders by year, month and day. A folder
// that does not exist gives an empty list, so this also works before the first save.
QStringList filesBelow(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

QDateTime at(int year, int month, int day, int h, int m, int s, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms));
}

class VoiceInputServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        makeService(m_dir.path());
    }

    // SetUp calls this with no clock of its own; a test calls it again to replace the service with
    // one that has another root or a fixed clock.
    void makeService(const QString& root, Clock clock = {})
    {
        auto recorder = std::make_unique<FakeRecorder>(log);
        // Taken before the move below, because the service owns the recorder from then on and the
        // tests still have to feed it.
        mic = recorder.get();
        paths = Paths::under(root);
        service = std::make_unique<VoiceInputService>(std::move(recorder), paths, std::move(clock));
        // Drops events of a previous service, so a test that builds its own starts from an empty
        // list.
        states.clear();
        QObject::connect(service.get(), &VoiceInputService::state, [this](VoiceInputState s) { states.push_back(s); });
    }

    QString voiceDir() const { return paths.documentsDir + QStringLiteral("/orvane/voice"); }

    // For tests that expect a save. Since it returns a value it can only use EXPECT, so after a
    // failure it hands back an empty capture instead of ending the test.
    VoiceCapture record(const QByteArray& pcm)
    {
        EXPECT_TRUE(service->startRecording());
        mic->feed(pcm);
        auto capture = service->stopAndSave();
        EXPECT_TRUE(capture.ok()) << capture.error().toStdString();
        EXPECT_TRUE(capture.ok() && capture.value().has_value());
        return capture.ok() && capture.value() ? *capture.value() : VoiceCapture{};
    }

    QTemporaryDir m_dir;
    // Declared before the service and so destroyed after it: the recorder still logs its release
    // when it is let go.
    DeviceLog log;
    Paths paths;
    // Not owned. It points into the current service's recorder and must not be used after dispose
    // or once makeService has replaced the service.
    FakeRecorder* mic = nullptr;
    std::unique_ptr<VoiceInputService> service;
    std::vector<VoiceInputState> states;
};

using State = VoiceInputState;

// --- WAV layout ---------------------------------------------------------------

struct HeaderField {
    const char* name;
    qsizetype offset;
    QByteArray bytes;
};

void PrintTo(const HeaderField& field, std::ostream* out) { *out << field.name; }

class WavHeaderTest : public ::testing::TestWithParam<HeaderField> {};

// Three samples whose six bytes all differ, so swapped or shifted bytes show up.
const QByteArray kSixSampleBytes("\x01\x02\x03\x04\x05\x06", 6);

TEST_P(WavHeaderTest, FieldHoldsItsValue)
{
    const QByteArray wav = VoiceInputService::wrapWav(kSixSampleBytes);
    ASSERT_EQ(wav.size(), 44 + 6);
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(wav.mid(GetParam().offset, GetParam().bytes.size()).toHex(' '), GetParam().bytes.toHex(' '));
}

// The sizes follow from the 50-byte file: 50 - 8 = 42 at offset 4 and 50 - 44 = 6 at offset 40.
// Bytes per second are 16000 samples of 2 bytes, 32000. The length of each expected value decides
// how many bytes are compared, so "fmt " needs its blank.
INSTANTIATE_TEST_SUITE_P(
    Fields, WavHeaderTest,
    ::testing::Values(HeaderField{"riff", 0, "RIFF"}, HeaderField{"riffSizeIsFileSizeMinus8", 4, le32(42)},
                      HeaderField{"wave", 8, "WAVE"}, HeaderField{"fmtWithTrailingBlank", 12, "fmt "},
                      HeaderField{"formatBlockSize", 16, le32(16)}, HeaderField{"pcm", 20, le16(1)},
                      HeaderField{"channels", 22, le16(1)}, HeaderField{"sampleRate", 24, le32(16000)},
                      HeaderField{"bytesPerSecond", 28, le32(32000)}, HeaderField{"bytesPerFrame", 32, le16(2)},
                      HeaderField{"bitsPerSample", 34, le16(16)}, HeaderField{"data", 36, "data"},
                      HeaderField{"dataSizeIsFileSizeMinus44", 40, le32(6)},
                      HeaderField{"samplesUnchanged", 44, kSixSampleBytes}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Duration rules -----------------------------------------------------------

struct DurationCase {
    const char* name;
    qsizetype fedBytes;
    std::optional<int> durationMs;  // none: too short, nothing saved
    // Sample bytes expected after the 44-byte header; not looked at when nothing is saved.
    qsizetype keptBytes;
};

void PrintTo(const DurationCase& c, std::ostream* out) { *out << c.name; }

class DurationTest : public VoiceInputServiceTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DurationTest, KeepsTheSamplesTheRulesAllow)
{
    const DurationCase& c = GetParam();
    const QByteArray fed = patternedPcm(c.fedBytes);
    ASSERT_TRUE(service->startRecording());
    mic->feed(fed);
    auto result = service->stopAndSave();
    ASSERT_TRUE(result.ok()) << result.error().toStdString();

    // Too short is not an error: the result is ok but holds no capture, and no file may be left
    // behind.
    if (!c.durationMs) {
        EXPECT_FALSE(result.value().has_value());
        EXPECT_TRUE(filesBelow(voiceDir()).isEmpty());
        return;
    }
    ASSERT_TRUE(result.value().has_value());
    const VoiceCapture& capture = *result.value();
    EXPECT_EQ(capture.durationMs, *c.durationMs);
    EXPECT_EQ(capture.sampleRate, 16000);
    ASSERT_EQ(capture.wavBytes.size(), 44 + c.keptBytes);
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print up to 960000 bytes on a mismatch.
    EXPECT_TRUE(capture.wavBytes.mid(44) == fed.left(c.keptBytes)) << "not the first samples";
    EXPECT_EQ(qFromLittleEndian<quint32>(capture.wavBytes.constData() + 4), quint32(capture.wavBytes.size() - 8));
    EXPECT_EQ(qFromLittleEndian<quint32>(capture.wavBytes.constData() + 40), quint32(capture.wavBytes.size() - 44));
    EXPECT_TRUE(readFile(capture.path) == capture.wavBytes) << "the file differs from wavBytes";
    EXPECT_EQ(filesBelow(voiceDir()), QStringList{capture.path});
}

// The cases sit on both sides of each limit. 15999 bytes hold 7999 whole samples and stay too
// short, while 16001 lose the odd byte and give 500 ms. 960032 bytes would be 30001 ms and are cut
// to 30000, keeping the first 960000.
INSTANTIATE_TEST_SUITE_P(Holds, DurationTest,
                         ::testing::Values(DurationCase{"nothing", 0, std::nullopt, 0},
                                           DurationCase{"just_under_half_a_second", 15998, std::nullopt, 0},
                                           DurationCase{"odd_byte_short_of_half_a_second", 15999, std::nullopt, 0},
                                           DurationCase{"half_a_second", 16000, 500, 16000},
                                           DurationCase{"dangling_half_sample_dropped", 16001, 500, 16000},
                                           DurationCase{"one_second", 32000, 1000, 32000},
                                           DurationCase{"thirty_seconds", 960000, 30000, 960000},
                                           DurationCase{"thirty_seconds_and_a_few_samples", 960032, 30000, 960000},
                                           DurationCase{"forty_five_seconds", 45 * 32000, 30000, 960000}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Saving ---------------------------------------------------------------------

TEST_F(VoiceInputServiceTest, SavesByDateWithTimeAndMillisecondsInTheName)
{
    const QDateTime first = at(2024, 3, 5, 9, 7, 3, 100);
    // Every further reading of the clock lands on another day: the folder and
    // the name must both come from the first one.
    int readings = 0;
    makeService(m_dir.path(), [&] { return first.addDays(readings++); });

    const VoiceCapture capture = record(patternedPcm(16000));

    EXPECT_EQ(capture.path,
              paths.documentsDir + QStringLiteral("/orvane/voice/2024/03/05/voice_09-07-03_")
                  + QString::number(first.toMSecsSinceEpoch()) + QStringLiteral(".wav"));
    // One reading for both folder and name; with two, a save around midnight could mix two days.
    EXPECT_EQ(readings, 1);
}

TEST_F(VoiceInputServiceTest, TwoSavesInTheSameSecondKeepBothFiles)
{
    // Both times give 23-59-58 in the name, so the milliseconds since the epoch, 980 apart, have
    // to keep the files distinct.
    const std::vector<QDateTime> times{at(2024, 12, 31, 23, 59, 58, 10), at(2024, 12, 31, 23, 59, 58, 990)};
    std::size_t readings = 0;
    // Stops at the last entry, so a further reading repeats it instead of making at() throw.
    makeService(m_dir.path(), [&] { return times.at(std::min(readings++, times.size() - 1)); });

    const VoiceCapture a = record(QByteArray(16000, 'a'));
    const VoiceCapture b = record(QByteArray(16000, 'b'));

    EXPECT_NE(a.path, b.path);
    EXPECT_TRUE(readFile(a.path) == a.wavBytes);
    EXPECT_TRUE(readFile(b.path) == b.wavBytes);
}

TEST_F(VoiceInputServiceTest, SaveFailureIsReportedAfterIdle)
{
    // The documents folder is a plain file, so no voice folder can be made.
    const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked));
    QFile(blocked + QStringLiteral("/documents")).open(QIODevice::WriteOnly);
    makeService(blocked);

    ASSERT_TRUE(service->startRecording());
    mic->feed(patternedPcm(32000));
    auto result = service->stopAndSave();

    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.error().isEmpty());
    // Idle is raised although the save failed; a listener would otherwise keep showing a recording
    // that has ended.
    EXPECT_EQ(states, (std::vector{State::recording, State::idle}));
    EXPECT_FALSE(service->isRecording());
    EXPECT_TRUE(service->startRecording()) << "the service must be usable again";
}

// --- Recording lifecycle --------------------------------------------------------

TEST_F(VoiceInputServiceTest, StartRaisesRecording)
{
    ASSERT_TRUE(service->startRecording());
    EXPECT_TRUE(service->isRecording());
    EXPECT_EQ(states, std::vector{State::recording});
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("start")});
}

TEST_F(VoiceInputServiceTest, StartWhileRecordingKeepsTheBuffer)
{
    ASSERT_TRUE(service->startRecording());
    mic->feed(patternedPcm(10000));
    // Succeeds without touching the device, as the single "start" in the log shows. The two feeds
    // make 10000 + 6000 = 16000 bytes, 500 ms; had this call cleared the buffer, 6000 bytes would
    // be too short to save.
    ASSERT_TRUE(service->startRecording());
    mic->feed(patternedPcm(6000));
    auto result = service->stopAndSave();

    ASSERT_TRUE(result.ok() && result.value());
    EXPECT_EQ(result.value()->durationMs, 500);
    EXPECT_EQ(log.calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
    EXPECT_EQ(states, (std::vector{State::recording, State::idle}));
}

TEST_F(VoiceInputServiceTest, RefusedMicrophoneFailsWithoutStarting)
{
    mic->permission = false;
    const Status status = service->startRecording();
    EXPECT_EQ(status.error(), QStringLiteral("Bad state: 麦克风权限被拒绝"));
    EXPECT_FALSE(service->isRecording());
    EXPECT_TRUE(states.empty());
    // The permission is settled before the device is started, so a refusal leaves no call in the
    // log.
    EXPECT_TRUE(log.calls.isEmpty());
}

TEST_F(VoiceInputServiceTest, RecorderFailureIsPassedOnAndLeavesTheServiceIdle)
{
    mic->startError = QStringLiteral("the microphone could not be opened (busy or unavailable)");
    const Status status = service->startRecording();
    EXPECT_EQ(status.error(), *mic->startError);
    EXPECT_FALSE(service->isRecording());
    EXPECT_TRUE(states.empty());

    // A device that delivers anyway is not listened to.
    mic->feed(patternedPcm(32000));
    // Had the 32000 bytes fed above been kept, the next capture would last 1500 ms instead of 500.
    mic->startError.reset();
    ASSERT_TRUE(service->startRecording());
    mic->feed(patternedPcm(16000));
    auto result = service->stopAndSave();
    ASSERT_TRUE(result.ok() && result.value());
    EXPECT_EQ(result.value()->durationMs, 500);
}

TEST_F(VoiceInputServiceTest, StopWhenIdleYieldsNoneAndRaisesNothing)
{
    auto result = service->stopAndSave();
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value().has_value());
    EXPECT_TRUE(states.empty());
    // The recorder is not stopped when it was never started.
    EXPECT_TRUE(log.calls.isEmpty());
}

TEST_F(VoiceInputServiceTest, AudioHandedOverWhileStoppingBelongsToTheCapture)
{
    ASSERT_TRUE(service->startRecording());
    mic->feed(patternedPcm(15000));
    // The fake delivers these bytes during the stop. 15000 bytes alone are below the half second,
    // so a capture exists only if the last 1000 are still accepted.
    mic->tailOnStop = patternedPcm(1000);
    auto result = service->stopAndSave();
    ASSERT_TRUE(result.ok() && result.value());
    EXPECT_EQ(result.value()->durationMs, 500);

    // Nothing that arrives after the stop joins the next recording.
    mic->feed(patternedPcm(32000));
    ASSERT_TRUE(service->startRecording());
    mic->feed(patternedPcm(16000));
    result = service->stopAndSave();
    ASSERT_TRUE(result.ok() && result.value());
    EXPECT_EQ(result.value()->durationMs, 500);
}

TEST_F(VoiceInputServiceTest, CancelWithoutRecordingRaisesIdle)
{
    service->cancel();
    service->cancel();
    // Unlike stopAndSave, cancel raises idle on each call, even with no recording to drop.
    EXPECT_EQ(states, (std::vector{State::idle, State::idle}));
    EXPECT_TRUE(log.calls.isEmpty());
}

TEST_F(VoiceInputServiceTest, CancelDropsTheRecording)
{
    ASSERT_TRUE(service->startRecording());
    mic->feed(patternedPcm(64000));
    // Audio delivered during the stop has to be dropped as well, not left over for the stopAndSave
    // below.
    mic->tailOnStop = patternedPcm(1000);
    service->cancel();

    EXPECT_FALSE(service->isRecording());
    EXPECT_EQ(states, (std::vector{State::recording, State::idle}));
    EXPECT_EQ(log.calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
    auto result = service->stopAndSave();
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value().has_value());
    EXPECT_TRUE(filesBelow(voiceDir()).isEmpty());
}

TEST_F(VoiceInputServiceTest, DisposeStopsAndReleasesTheRecorder)
{
    ASSERT_TRUE(service->startRecording());
    service->dispose();

    // The device is stopped before it is released.
    EXPECT_EQ(log.calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("released")}));
    // A cancel normally raises idle, so this shows that a disposed service stays silent.
    service->cancel();
    EXPECT_EQ(states, std::vector{State::recording}) << "no events once disposed";
    EXPECT_FALSE(service->startRecording());
    EXPECT_FALSE(service->isRecording());
}

TEST_F(VoiceInputServiceTest, StateEventsCanBeQueued)
{
    std::vector<State> queued;
    // Receives the queued calls. Declared after the list, it is destroyed first, which cuts the
    // connection before the list goes.
    QObject context;
    QObject::connect(
        service.get(), &VoiceInputService::state, &context, [&](State s) { queued.push_back(s); },
        Qt::QueuedConnection);
    ASSERT_TRUE(service->startRecording());
    service->cancel();
    EXPECT_TRUE(queued.empty()) << "delivered only after the raising call returned";
    // Delivers the waiting events in the order they were raised.
    QCoreApplication::processEvents();
    EXPECT_EQ(queued, (std::vector{State::recording, State::idle}));
}

}  // namespace
