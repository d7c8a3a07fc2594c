#pragma once

#include "AudioWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>

class LumMIDIProcessor;

// The plug-in's window contents. The editor is the frame: it lays out and wires its parts, each in
// a file of its name: TransportBar (Record, Play, New take and the lines beside them), InputPanel
// (meter, status, pitch readouts), PianoRoll, SettingsPanel, FileDialogs (save and open),
// AudioWatch (whether audio runs) and DroppedFileTranscriber (a recording dropped on the window or
// chosen with Ctrl+O, transcribed into the take); TakeNotices words what the helper line says
// about the take. It owns the take snapshot the roll draws. Message
// thread only, asserted at its entry points; it reaches the processor through its public
// message-thread interface and the meter atomics.
class LumMIDIEditor final : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget
{
public:
    explicit LumMIDIEditor (LumMIDIProcessor& processor);
    ~LumMIDIEditor() override;

    // The processor's editor factory.
    static juce::AudioProcessorEditor* create (LumMIDIProcessor& processor);

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& press) override;
    void parentHierarchyChanged() override;

    // Every drop is taken, so that a file LumMIDI cannot read gets a notice, not silence.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Asks for a recording to transcribe into the take (Ctrl+O, or the application's menu).
    void chooseRecordingToTranscribe();

    // What the application knows about why no audio runs (a device that went away, a stored
    // device that is missing). Shown while no audio runs, in place of the general explanation;
    // empty for that one.
    void setAudioProblem (const juce::String& text);

    // Whether the application mutes the audio input (the standalone wrapper's feedback guard, on
    // at the first start): a recording then hears nothing, and the window says so and how to
    // unmute it.
    void setInputMuted (bool muted);

    // The texts the window shows while no audio runs, when the application gives no reason.
    static constexpr const char* noDeviceText = lumui::AudioWatch::noDeviceText;
    static constexpr const char* jackGoneText = "Audio stopped: the JACK server went away.";
    static constexpr const char* noHostAudioText = lumui::AudioWatch::noHostAudioText;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    // Tests and benchmarks run single timer ticks through this without waiting for the timer.
    friend struct LumMIDIEditorProbe;
    void runTimerTick();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumMIDIEditor)
};
