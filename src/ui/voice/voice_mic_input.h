#pragma once
// Lets the push-to-talk button drive the voice recording service: the service
// answers at once, the button takes callbacks. Owned by the main window.

#include "ui/voice/mic_button.h"

class VoiceInputService;

class VoiceMicInput : public MicVoiceInput {
    Q_OBJECT
public:
    explicit VoiceMicInput(VoiceInputService& voice, QObject* parent = nullptr);

    void startRecording(StartDone done) override;
    void stopAndSave(StopDone done) override;
    void cancel() override;
    bool isRecording() const override;

private:
    VoiceInputService& m_voice;
};
