// The audio module's entry point: the table of its two factories.
#include "platform/audio_backend.h"

#include <QtGlobal>

AudioOutputBackend* createSystemAudioOutput(std::function<void()> completed);
AudioInputBackend* createSystemAudioInput(const QByteArray& deviceId, std::function<void(const QByteArray&)> chunk);

extern "C" Q_DECL_EXPORT const AudioModuleEntry* orvaneAudioModule()
{
    static const AudioModuleEntry entry{AudioModuleEntry::kVersion, &createSystemAudioOutput, &createSystemAudioInput};
    return &entry;
}
