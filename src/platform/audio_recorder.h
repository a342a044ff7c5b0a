#pragma once
// The microphone as the voice recorder sees it: a permission query and a stream
// of raw PCM chunks (signed 16-bit little-endian, mono, 16000 Hz). The real one
// sits on the system's default input device; tests feed bytes through a fake.

#include "base/result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class AudioRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Why the system's recorder cannot start, in the window's language: shown to
    // the user after "无法录音：".
    static inline const QString kNoInputDevice = QStringLiteral("未找到可用的麦克风，请连接麦克风后重试");
    static inline const QString kDeviceBusy = QStringLiteral("麦克风无法打开，可能正被其他程序占用");
    static inline const QString kDeviceStopped = QStringLiteral("麦克风已停止输出音频");
    static inline const QString kNoAudioSystem = QStringLiteral("音频系统不可用");
    static inline const QString kCannotStart = QStringLiteral("麦克风无法启动");

    // Whether the user lets this program use the microphone at all (a missing
    // device is not a refusal: `start` says that). Asked before every start.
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

// The recorder on the default input device of the platform's audio system, or,
// given `deviceId`, on the input device of that id (tests name one that is not
// there).
std::unique_ptr<AudioRecorder> createSystemAudioRecorder(const QByteArray& deviceId = {});
