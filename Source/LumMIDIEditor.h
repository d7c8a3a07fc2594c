/*
 * Declares the plug-in window, hiding its child components behind a forward-declared Impl.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LumMIDIProcessor;

// The plug-in's window contents. Message thread only.
class LumMIDIEditor final : public juce::AudioProcessorEditor
{
public:
    explicit LumMIDIEditor (LumMIDIProcessor& processor);
    // Defined in the .cpp because unique_ptr can delete Impl only where that type is complete.
    ~LumMIDIEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumMIDIEditor)
};
