#include "platform/audio_backend.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QMediaDevices>
#include <QObject>
#include <QTimer>
#include <QtEndian>

#include <optional>

namespace {

struct PcmClip {
    QAudioFormat format;
    QByteArray samples;
};

quint32 le32(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }

quint16 le16(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

std::optional<QAudioFormat> pcmFormat(const QByteArray& file, qsizetype at, quint32 size)
{
    if (size < 16 || le16(file, at) != 1)  // 1: uncompressed PCM
        return std::nullopt;
    QAudioFormat format;
    format.setChannelCount(le16(file, at + 2));
    format.setSampleRate(int(le32(file, at + 4)));
    switch (le16(file, at + 14)) {
    case 8: format.setSampleFormat(QAudioFormat::UInt8); break;
    case 16: format.setSampleFormat(QAudioFormat::Int16); break;
    case 32: format.setSampleFormat(QAudioFormat::Int32); break;
    default: return std::nullopt;
    }
    if (!format.isValid())
        return std::nullopt;
    return format;
}

// Reads an uncompressed PCM WAV file. A data block cut short (a file that was
// still being written) plays what is there.
std::optional<PcmClip> parseWav(const QByteArray& file)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<QAudioFormat> format;
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = le32(file, at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = file.size() - body;
        if (id == "fmt " && qsizetype(size) <= available) {
            format = pcmFormat(file, body, size);
        } else if (id == "data") {
            if (!format)
                return std::nullopt;
            const qsizetype frame = format->bytesPerFrame();
            const qsizetype length = std::min<qsizetype>(size, available) / frame * frame;
            return PcmClip{*format, file.mid(body, length)};
        }
        at = body + qsizetype(size) + (size & 1);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

// Plays through a QAudioSink fed from memory. The sink reports idle once it has
// taken the last byte; completion waits until its own buffer has drained too,
// so the tail of a message is not cut off.
class SystemAudioPlayer final : public QObject, public AudioOutputBackend {
public:
    using State = AudioPlayer::State;

    explicit SystemAudioPlayer(std::function<void()> completed) : m_completed(std::move(completed))
    {
        m_drainPoll.setInterval(20);
        connect(&m_drainPoll, &QTimer::timeout, this, &SystemAudioPlayer::checkDrained);
    }
    ~SystemAudioPlayer() override { release(); }

    State state() const override { return m_state; }

    Status play(const QString& path) override
    {
        release();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Error{QStringLiteral("cannot open %1: %2").arg(path, file.errorString())};
        std::optional<PcmClip> clip = parseWav(file.readAll());
        if (!clip)
            return Error{QStringLiteral("%1 is not a playable WAV file").arg(path)};
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return Error{QStringLiteral("no audio output device is available")};

        m_buffer.setData(clip->samples);
        m_buffer.open(QIODevice::ReadOnly);
        m_sink = std::make_unique<QAudioSink>(device, clip->format);
        connect(m_sink.get(), &QAudioSink::stateChanged, this, &SystemAudioPlayer::sinkStateChanged);
        m_sink->start(&m_buffer);
        if (m_sink->error() != QAudio::NoError) {
            release();
            return Error{QStringLiteral("the audio output could not be opened")};
        }
        m_state = State::playing;
        return Status::success();
    }

    Status pause() override
    {
        if (m_state != State::playing)
            return Error{QStringLiteral("nothing is playing")};
        m_sink->suspend();
        m_drainPoll.stop();
        m_state = State::paused;
        return Status::success();
    }

    Status resume() override
    {
        if (m_state != State::paused)
            return Error{QStringLiteral("nothing is paused")};
        m_sink->resume();
        if (m_sink->error() != QAudio::NoError && m_sink->error() != QAudio::UnderrunError)
            return Error{QStringLiteral("the audio output could not be resumed")};
        m_state = State::playing;
        if (m_buffer.atEnd())
            watchDrain();
        return Status::success();
    }

    void stop() override { release(); }

private:
    void sinkStateChanged(QAudio::State sinkState)
    {
        if (sinkState == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
            // The device went away. The sink is released by the next play or
            // stop, not from inside its own signal.
            m_drainPoll.stop();
            m_state = State::stopped;
            return;
        }
        if (m_state == State::playing && sinkState == QAudio::IdleState && m_buffer.atEnd())
            watchDrain();
    }

    // A sink that never reports its buffer empty still completes, a second
    // after its whole buffer could have played.
    void watchDrain()
    {
        m_drainDeadline.setRemainingTime(bufferedMs() + 1000);
        m_drainPoll.start();
    }

    void checkDrained()
    {
        if (m_state != State::playing || !m_sink)
            return;
        const bool drained = m_sink->bytesFree() >= m_sink->bufferSize();
        if (!drained && !m_drainDeadline.hasExpired())
            return;
        release();
        m_completed();
    }

    qint64 bufferedMs() const
    {
        const qint64 perSecond = m_sink->format().bytesForDuration(1000000);
        return perSecond > 0 ? qint64(m_sink->bufferSize()) * 1000 / perSecond : 0;
    }

    void release()
    {
        m_drainPoll.stop();
        if (m_sink) {
            disconnect(m_sink.get(), nullptr, this, nullptr);
            m_sink->stop();
            // The PulseAudio backend may still report a state change from its own
            // thread right after stop(); deleting the sink at once races with that
            // callback and crashes. Let it go a moment later.
            QAudioSink* retired = m_sink.release();
            QTimer::singleShot(kSinkRetireMs, retired, [retired] { retired->deleteLater(); });
        }
        m_buffer.close();
        m_buffer.setData(QByteArray());
        m_state = State::stopped;
    }

    static constexpr int kSinkRetireMs = 1000;

    std::function<void()> m_completed;
    State m_state = State::stopped;
    QBuffer m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
    QTimer m_drainPoll;
    QDeadlineTimer m_drainDeadline;
};

}  // namespace

AudioOutputBackend* createSystemAudioOutput(std::function<void()> completed)
{
    return new SystemAudioPlayer(std::move(completed));
}
