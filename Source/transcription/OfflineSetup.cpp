/*
 * Writes plain value 0, converted to the normalised 0 to 1 scale, to two parameters, passing over
 * an id the processor lacks.
 */
#include "OfflineSetup.h"

#include "LumMIDIProcessor.h"

namespace lum::transcription
{

void switchOffAudioOutput (LumMIDIProcessor& processor)
{
    for (const char* id : { lum::params::id (lum::params::preview), lum::params::id (lum::params::monitor) })
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (0.0f));
}

} // namespace lum::transcription
