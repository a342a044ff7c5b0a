#include "platform/audio_backend.h"
#include "platform/audio_recorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QObject>

namespace {

QAudioFormat voiceFormat()
{
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError: return AudioRecorder::kDeviceBusy;
    case QAudio::IOError: return AudioRecorder::kDeviceStopped;
    case QAudio::FatalError: return AudioRecorder::kNoAudioSystem;
    default: return AudioRecorder::kCannotStart;
    }
}

// The input to record from: the system's default, or the one named; a null
// device when there is none.
QAudioDevice inputDevice(const QByteArray& deviceId)
{
    if (deviceId.isEmpty())
        return QMediaDevices::defaultAudioInput();
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.id() == deviceId)
            return device;
    }
    return {};
}

// Qt Multimedia's audio source on the default input device, in pull mode: the
// device buffers what it captures and we drain it whenever it signals data.
class SystemAudioRecorder final : public QObject, public AudioInputBackend {
public:
    SystemAudioRecorder(QByteArray deviceId, std::function<void(const QByteArray&)> chunk)
        : m_deviceId(std::move(deviceId)), m_chunk(std::move(chunk))
    {}
    ~SystemAudioRecorder() override { release(); }

    Status start() override
    {
        release();
        const QAudioDevice device = inputDevice(m_deviceId);
        if (device.isNull())
            return Error{AudioRecorder::kNoInputDevice};
        m_source = std::make_unique<QAudioSource>(device, voiceFormat());
        m_device = m_source->start();
        if (m_device == nullptr || m_source->error() != QAudio::NoError) {
            const QString reason = describe(m_source->error());
            release();
            return Error{reason};
        }
        connect(m_device, &QIODevice::readyRead, this, &SystemAudioRecorder::drain);
        return Status::success();
    }

    void stop() override
    {
        drain();
        release();
    }

private:
    void drain()
    {
        if (m_device == nullptr)
            return;
        const QByteArray chunk = m_device->readAll();
        if (!chunk.isEmpty())
            m_chunk(chunk);
    }

    void release()
    {
        if (m_device != nullptr)
            disconnect(m_device, nullptr, this, nullptr);
        m_device = nullptr;
        if (m_source) {
            m_source->stop();
            m_source.reset();
        }
    }

    QByteArray m_deviceId;
    std::function<void(const QByteArray&)> m_chunk;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_device = nullptr;  // owned by m_source
};

}  // namespace

AudioInputBackend* createSystemAudioInput(const QByteArray& deviceId, std::function<void(const QByteArray&)> chunk)
{
    return new SystemAudioRecorder(deviceId, std::move(chunk));
}
