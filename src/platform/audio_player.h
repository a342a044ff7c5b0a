#pragma once
// One audio player for local WAV files: play from the start, pause, resume,
// stop, its state and a completion event. The real one plays through the
// default output device; tests drive a fake.

#include "base/result.h"

#include <QObject>
#include <QString>
#include <memory>

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    enum class State { stopped, playing, paused };

    using QObject::QObject;

    virtual State state() const = 0;
    // Plays the file from its beginning, replacing whatever was loaded.
    virtual Status play(const QString& path) = 0;
    virtual Status pause() = 0;
    virtual Status resume() = 0;
    // Stopping a player that is already stopped succeeds.
    virtual Status stop() = 0;

Q_SIGNALS:
    // The current file has played to its end; the player is stopped by then.
    // Never raised for a file that was stopped or replaced.
    void onComplete();
};

// The player on the default output device of the platform's audio system.
std::unique_ptr<AudioPlayer> createSystemAudioPlayer();
