#include "services/voice/voice_input_service.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QSaveFile>
#include <QtEndian>

namespace {

void putLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putLe16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

}  // namespace

VoiceInputService::VoiceInputService(std::unique_ptr<AudioRecorder> recorder, const Paths& paths, Clock clock,
                                     QObject* parent)
    : QObject(parent), m_recorder(std::move(recorder)), m_documentsDir(paths.documentsDir), m_clock(std::move(clock))
{}

VoiceInputService::~VoiceInputService() { dispose(); }

Status VoiceInputService::startRecording()
{
    if (m_disposed)
        return Error{QStringLiteral("the voice recorder has been released")};
    if (m_recording)
        return Status::success();
    if (!m_recorder->hasPermission())
        return Error{kPermissionDeniedError};
    m_samples.clear();
    // Subscribed before the start so that no chunk delivered during it is lost.
    m_chunks = connect(m_recorder.get(), &AudioRecorder::onChunk, this, &VoiceInputService::appendChunk);
    if (Status started = m_recorder->start(); !started) {
        disconnect(m_chunks);
        m_samples.clear();
        return started;
    }
    m_recording = true;
    raise(VoiceInputState::recording);
    return Status::success();
}

Result<std::optional<VoiceCapture>> VoiceInputService::stopAndSave()
{
    using Outcome = Result<std::optional<VoiceCapture>>;
    if (!m_recording)
        return Outcome(std::optional<VoiceCapture>());
    endRecording();
    raise(VoiceInputState::idle);

    QByteArray samples = std::exchange(m_samples, QByteArray());
    // Whole samples only: a dangling odd byte is half a sample and would leave
    // the data block out of step with its frame size.
    samples.truncate(samples.size() / 2 * 2);
    int durationMs = int(samples.size() / 2 * 1000 / kSampleRate);
    if (durationMs < kMinDurationMs)
        return Outcome(std::optional<VoiceCapture>());
    // Cut by bytes rather than by the rounded duration, so that no file ever
    // holds more than 30 seconds of samples.
    if (samples.size() > kMaxSampleBytes) {
        samples.truncate(kMaxSampleBytes);
        durationMs = kMaxDurationMs;
    }

    QByteArray wav = wrapWav(samples);
    Result<QString> saved = saveWav(wav);
    if (!saved)
        return Error{saved.error()};
    return Outcome(VoiceCapture{saved.value(), std::move(wav), durationMs, kSampleRate});
}

void VoiceInputService::cancel()
{
    if (m_recording)
        endRecording();
    m_samples.clear();
    raise(VoiceInputState::idle);
}

void VoiceInputService::dispose()
{
    if (m_disposed)
        return;
    if (m_recording)
        endRecording();
    disconnect(m_chunks);
    m_recorder.reset();
    m_samples.clear();
    m_disposed = true;
}

QByteArray VoiceInputService::wrapWav(const QByteArray& samples)
{
    const auto dataSize = quint32(samples.size());
    QByteArray wav;
    wav.reserve(kWavHeaderSize + samples.size());
    wav.append("RIFF");
    putLe32(wav, dataSize + 36);
    wav.append("WAVE");
    wav.append("fmt ");
    putLe32(wav, 16);  // size of the format block
    putLe16(wav, 1);   // PCM
    putLe16(wav, 1);   // channels
    putLe32(wav, kSampleRate);
    putLe32(wav, kSampleRate * 2);  // bytes per second
    putLe16(wav, 2);                // bytes per frame
    putLe16(wav, 16);               // bits per sample
    wav.append("data");
    putLe32(wav, dataSize);
    wav.append(samples);
    return wav;
}

Result<QString> VoiceInputService::saveWav(const QByteArray& wav)
{
    const QDateTime now = m_clock.now();
    const QString folder =
        m_documentsDir + QStringLiteral("/orvane/voice/") + now.toString(QStringLiteral("yyyy/MM/dd"));
    const QString path = folder + QStringLiteral("/voice_") + now.toString(QStringLiteral("HH-mm-ss"))
        + QLatin1Char('_') + QString::number(now.toMSecsSinceEpoch()) + QStringLiteral(".wav");
    if (!FileOps::makePrivateFolder(folder))
        return Error{QStringLiteral("cannot create the folder %1").arg(folder)};
    // QSaveFile writes beside the target and renames on commit, after syncing
    // the data to disk: a crash leaves either the old file or the whole new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(wav) != wav.size() || !file.commit())
        return Error{QStringLiteral("cannot save %1: %2").arg(path, file.errorString())};
    return path;
}

void VoiceInputService::appendChunk(const QByteArray& pcm) { m_samples.append(pcm); }

void VoiceInputService::endRecording()
{
    // The recorder hands over what it still holds while stopping; those chunks
    // arrive before the subscription ends and belong to this recording.
    m_recorder->stop();
    disconnect(m_chunks);
    m_recording = false;
}

void VoiceInputService::raise(VoiceInputState value)
{
    if (!m_disposed)
        Q_EMIT state(value);
}
