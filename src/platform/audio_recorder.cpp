#include "platform/audio_recorder.h"

#include "platform/audio_backend.h"
#include "platform/audio_module.h"

namespace {

// The system's recorder, made in the audio module the first time recording starts.
class SystemAudioRecorder final : public AudioRecorder {
public:
    explicit SystemAudioRecorder(QByteArray deviceId) : m_deviceId(std::move(deviceId)) {}

    // Linux has no per-application microphone permission to refuse.
    bool hasPermission() override { return true; }

    Status start() override
    {
        if (!m_input) {
            const Result<const AudioModuleEntry*> module = loadAudioModule();
            if (!module)
                return Error{kNoAudioSystem};
            m_input.reset(
                module.value()->createInput(m_deviceId, [this](const QByteArray& pcm) { Q_EMIT onChunk(pcm); }));
        }
        return m_input->start();
    }

    void stop() override
    {
        if (m_input)
            m_input->stop();
    }

private:
    QByteArray m_deviceId;
    std::unique_ptr<AudioInputBackend> m_input;
};

}  // namespace

std::unique_ptr<AudioRecorder> createSystemAudioRecorder(const QByteArray& deviceId)
{
    return std::make_unique<SystemAudioRecorder>(deviceId);
}
