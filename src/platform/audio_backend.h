#pragma once
// What the audio module offers the program. The module holds everything that
// talks to the system's sound (Qt Multimedia and the libraries below it) and is
// loaded the first time a voice message is recorded or played
// (platform/audio_module.h), so a start of the window pays nothing for it. Plain
// interfaces, no QObject across the boundary: the module reports through the
// callbacks it is given.

#include "base/result.h"
#include "platform/audio_player.h"

#include <QByteArray>
#include <QString>
#include <functional>

// A player on the default output device; see AudioPlayer.
class AudioOutputBackend {
public:
    virtual ~AudioOutputBackend() = default;
    virtual AudioPlayer::State state() const = 0;
    virtual Status play(const QString& path) = 0;
    virtual Status pause() = 0;
    virtual Status resume() = 0;
    virtual void stop() = 0;
};

// A recorder on an input device; see AudioRecorder.
class AudioInputBackend {
public:
    virtual ~AudioInputBackend() = default;
    virtual Status start() = 0;
    virtual void stop() = 0;
};

// The module's one entry point, `orvaneAudioModule`, returns this table. A
// module built from other sources than the program carries another version and
// is not used.
struct AudioModuleEntry {
    static constexpr int kVersion = 1;

    int version;
    // `completed` is called when a file has played to its end.
    AudioOutputBackend* (*createOutput)(std::function<void()> completed);
    // `chunk` receives the recorded PCM (signed 16-bit little-endian, mono, 16000 Hz).
    AudioInputBackend* (*createInput)(const QByteArray& deviceId, std::function<void(const QByteArray&)> chunk);
};

#define ORVANE_AUDIO_MODULE_ENTRY "orvaneAudioModule"
