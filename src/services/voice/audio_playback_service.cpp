#include "services/voice/audio_playback_service.h"

AudioPlaybackService::AudioPlaybackService(std::unique_ptr<AudioPlayer> player, QObject* parent)
    : QObject(parent), m_player(std::move(player))
{
    connect(m_player.get(), &AudioPlayer::onComplete, this, &AudioPlaybackService::completed);
}

AudioPlaybackService::~AudioPlaybackService() { dispose(); }

Status AudioPlaybackService::toggle(const QString& messageId, const QString& path)
{
    if (!m_player)
        return Error{QStringLiteral("the audio player has been released")};
    const bool isCurrent = m_current == messageId;
    if (isCurrent && m_player->state() == AudioPlayer::State::playing) {
        if (Status paused = m_player->pause(); !paused)
            return paused;
        raise(false);
        return Status::success();
    }
    if (isCurrent && m_player->state() == AudioPlayer::State::paused) {
        if (Status resumed = m_player->resume(); !resumed)
            return resumed;
    } else {
        if (Status stopped = m_player->stop(); !stopped)
            return stopped;
        // Current before the attempt, so that after a failure the next tap on
        // this message tries again from the start.
        m_current = messageId;
        if (Status started = m_player->play(path); !started)
            return started;
    }
    raise(true);
    return Status::success();
}

void AudioPlaybackService::dispose()
{
    if (!m_player)
        return;
    disconnect(m_player.get(), nullptr, this, nullptr);
    (void)m_player->stop();
    m_player.reset();
}

void AudioPlaybackService::completed()
{
    m_current.reset();
    raise(false);
}

void AudioPlaybackService::raise(bool isPlaying)
{
    if (m_player)
        Q_EMIT state(VoicePlaybackState{m_current, isPlaying});
}
