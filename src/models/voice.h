#pragma once
// Records of the voice messages: the recorder's state, one finished recording
// and the playback state that voice rows draw their icons from.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <optional>

enum class VoiceInputState { idle, recording };

// One finished recording, as saved on disk. `wavBytes` are exactly the bytes of
// the file at `path`, header included.
struct VoiceCapture {
    QString path;
    QByteArray wavBytes;
    int durationMs = 0;  // 500 to 30000
    int sampleRate = 16000;
};

struct VoicePlaybackState {
    std::optional<QString> messageId;  // none once a message has played to its end
    bool isPlaying = false;

    friend bool operator==(const VoicePlaybackState&, const VoicePlaybackState&) = default;
};

Q_DECLARE_METATYPE(VoiceInputState)
Q_DECLARE_METATYPE(VoiceCapture)
Q_DECLARE_METATYPE(VoicePlaybackState)
