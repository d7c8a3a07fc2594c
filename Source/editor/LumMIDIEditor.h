#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LumMIDIProcessor;

// The plug-in's window contents: transport and file actions, live input readouts, the piano roll
// and the settings panel. Message thread only; it reaches the processor through its public
// message-thread interface and the meter atomics.
class LumMIDIEditor final : public juce::AudioProcessorEditor
{
public:
    explicit LumMIDIEditor (LumMIDIProcessor& processor);
    ~LumMIDIEditor() override;

    // The processor's editor factory.
    static juce::AudioProcessorEditor* create (LumMIDIProcessor& processor);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    // Tests and benchmarks run single timer ticks through this without waiting for the timer.
    friend struct LumMIDIEditorProbe;
    void runTimerTick();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumMIDIEditor)
};
