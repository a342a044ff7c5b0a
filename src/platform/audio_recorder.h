#pragma once
// The microphone as the voice recorder sees it: a permission query and a stream
// of raw PCM chunks (signed 16-bit little-endian, mono, 16000 Hz). The real one
// sits on the system's default input device; tests feed bytes through a fake.

#include "base/result.h"

#include <QByteArray>
#include <QObject>
#include <memory>

class AudioRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the microphone may be used at all. Asked before every start.
    virtual bool hasPermission() = 0;
    // Starts streaming chunks through onChunk. Fails with a readable reason when
    // the device is missing, busy or refuses the format.
    virtual Status start() = 0;
    // Stops streaming. Audio the device has already captured is delivered through
    // onChunk before this returns; nothing arrives afterwards.
    virtual void stop() = 0;

Q_SIGNALS:
    void onChunk(const QByteArray& pcm);
};

// The recorder on the default input device of the platform's audio system.
std::unique_ptr<AudioRecorder> createSystemAudioRecorder();
