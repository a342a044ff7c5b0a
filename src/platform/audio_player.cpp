#include "platform/audio_player.h"

#include "platform/audio_backend.h"
#include "platform/audio_module.h"

namespace {

// The system's player, made in the audio module the first time something is played.
class SystemAudioPlayer final : public AudioPlayer {
public:
    State state() const override { return m_output ? m_output->state() : State::stopped; }

    Status play(const QString& path) override
    {
        if (!m_output) {
            const Result<const AudioModuleEntry*> module = loadAudioModule();
            if (!module)
                return Error{module.error()};
            m_output.reset(module.value()->createOutput([this] { Q_EMIT onComplete(); }));
        }
        return m_output->play(path);
    }

    Status pause() override
    {
        if (!m_output)
            return Error{QStringLiteral("nothing is playing")};
        return m_output->pause();
    }

    Status resume() override
    {
        if (!m_output)
            return Error{QStringLiteral("nothing is paused")};
        return m_output->resume();
    }

    Status stop() override
    {
        if (m_output)
            m_output->stop();
        return Status::success();
    }

private:
    std::unique_ptr<AudioOutputBackend> m_output;
};

}  // namespace

std::unique_ptr<AudioPlayer> createSystemAudioPlayer() { return std::make_unique<SystemAudioPlayer>(); }
