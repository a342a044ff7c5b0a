#include "ui/voice/voice_mic_input.h"

#include "services/voice/voice_input_service.h"

VoiceMicInput::VoiceMicInput(VoiceInputService& voice, QObject* parent) : MicVoiceInput(parent), m_voice(voice)
{
    connect(&m_voice, &VoiceInputService::state, this,
            [this](VoiceInputState state) { Q_EMIT stateChanged(state == VoiceInputState::recording); });
}

void VoiceMicInput::startRecording(StartDone done) { done(m_voice.startRecording()); }

void VoiceMicInput::stopAndSave(StopDone done) { done(m_voice.stopAndSave()); }

void VoiceMicInput::cancel() { m_voice.cancel(); }

bool VoiceMicInput::isRecording() const { return m_voice.isRecording(); }
