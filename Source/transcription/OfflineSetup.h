#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class LumMIDIProcessor;

namespace lum::transcription
{

// Switches off the two settings that only shape the processor's audio output, the preview sound
// and input monitoring. An offline run plays nothing, and they never change the notes or the
// MIDI events: rendering the preview's sine voices would only cost time. A control thread of
// the processor (the thread that sets up a private processor no one else uses yet).
void switchOffAudioOutput (LumMIDIProcessor& processor);

// A play head that reports one tempo and nothing else, so that a private processor records at
// the tempo a live one would record at, host tempo included. Any thread.
class FixedTempoPlayHead final : public juce::AudioPlayHead
{
public:
    explicit FixedTempoPlayHead (double bpm) : bpm_ (bpm) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setBpm (bpm_);
        return position;
    }

private:
    double bpm_;
};

} // namespace lum::transcription
