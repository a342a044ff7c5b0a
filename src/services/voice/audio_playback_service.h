#pragma once
// Plays the voice messages of the agent conversation, one at a time: a tap on a
// message starts, pauses or resumes it, or switches over from another one.
// Every change is raised on `state`, from which voice rows draw their icons.
// Owned by AgentSession, which hands it to the agent chat panel.
// Thread: the one event loop.
// Callbacks: `state` comes from the player's events or inside the tap that caused it, never after dispose().

#include "base/result.h"
#include "models/voice.h"
#include "platform/audio_player.h"

#include <QObject>
#include <memory>
#include <optional>

class AudioPlaybackService : public QObject {
    Q_OBJECT
public:
    explicit AudioPlaybackService(std::unique_ptr<AudioPlayer> player, QObject* parent = nullptr);
    ~AudioPlaybackService() override;

    // Toggles the message: play it from the start, pause it, or resume it.
    // Fails with the player's error, and then raises nothing.
    Status toggle(const QString& messageId, const QString& path);
    // Releases the player; no state events are raised afterwards.
    void dispose();

Q_SIGNALS:
    void state(const VoicePlaybackState& state);

private:
    void completed();
    void raise(bool isPlaying);

    std::unique_ptr<AudioPlayer> m_player;
    std::optional<QString> m_current;
};
