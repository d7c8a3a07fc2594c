#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <initializer_list>

// Every block of MIDI that the standalone's processor emits, handed to the app's own MIDI
// outputs (the JACK port, the ALSA sequencer port) right after the block, on the audio thread.
// JUCE's processor player calls it through the hook that the build adds to it (Source/app/jack).
//
// Threads: made, told the player and destroyed on the message thread (made before any audio
// runs, destroyed after the last has stopped). Receivers get the MIDI on the audio thread and
// must not allocate, lock or wait there; so does the tap.
class ProcessorMidiTap final
{
public:
    class Receiver
    {
    public:
        virtual ~Receiver() = default;

        // Audio thread: one block's MIDI, positions counted from the block's start.
        virtual void processorMidi (const juce::MidiBuffer& midi, int numSamples) noexcept = 0;
    };

    static constexpr int maxReceivers = 4;

    explicit ProcessorMidiTap (std::initializer_list<Receiver*> receivers);
    ~ProcessorMidiTap();

    // Message thread: the player whose processor's MIDI goes to the receivers; no other player's.
    void follow (const juce::AudioProcessorPlayer& player) noexcept { player_.store (&player); }

private:
    static void hook (void* context, const juce::AudioProcessorPlayer* player, const juce::MidiBuffer* midi,
                      int numSamples);

    std::array<Receiver*, maxReceivers> receivers_ {};
    int count_ = 0;
    std::atomic<const juce::AudioProcessorPlayer*> player_ { nullptr };

    JUCE_DECLARE_NON_COPYABLE (ProcessorMidiTap)
};
