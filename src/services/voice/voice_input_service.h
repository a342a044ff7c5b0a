#pragma once
// Push-to-talk recording: collects the microphone's PCM in memory while the
// button is held, then cuts it to 30 seconds, wraps it as a WAV file and saves
// it under "<documents>/orvane/voice/YYYY/MM/DD". Owned by AgentSession, which
// hands it to the push-to-talk button.
// Thread: the one event loop.
// Callbacks: `state` is raised inside the recording calls and from the recorder's events, never after dispose().

#include "base/clock.h"
#include "base/result.h"
#include "models/voice.h"
#include "platform/audio_recorder.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class VoiceInputService : public QObject {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kMinDurationMs = 500;
    static constexpr int kMaxDurationMs = 30000;
    static constexpr qsizetype kMaxSampleBytes = 960000;  // 30 s of 16-bit mono at 16 kHz
    static constexpr qsizetype kWavHeaderSize = 44;
    // The error's whole text when the microphone may not be used.
    static inline const QString kPermissionDeniedError = QStringLiteral("Bad state: 麦克风权限被拒绝");

    VoiceInputService(std::unique_ptr<AudioRecorder> recorder, const Paths& paths, Clock clock = {},
                      QObject* parent = nullptr);
    ~VoiceInputService() override;

    // Starts collecting samples; does nothing while already recording.
    Status startRecording();
    // Ends the recording and saves it. Yields none when nothing was recording or
    // less than half a second of audio came in.
    Result<std::optional<VoiceCapture>> stopAndSave();
    // Ends the recording, if any, and drops its samples.
    void cancel();
    bool isRecording() const { return m_recording; }
    // Releases the recorder; no state events are raised afterwards.
    void dispose();

    // Sample bytes (16-bit mono at 16 kHz) to a complete WAV file.
    static QByteArray wrapWav(const QByteArray& samples);
    // Writes a WAV file into today's voice folder and yields its full path.
    Result<QString> saveWav(const QByteArray& wav);

Q_SIGNALS:
    void state(VoiceInputState state);

private:
    void appendChunk(const QByteArray& pcm);
    void endRecording();
    void raise(VoiceInputState value);

    std::unique_ptr<AudioRecorder> m_recorder;
    QString m_documentsDir;
    Clock m_clock;
    bool m_recording = false;
    bool m_disposed = false;
    QByteArray m_samples;
    QMetaObject::Connection m_chunks;
};
