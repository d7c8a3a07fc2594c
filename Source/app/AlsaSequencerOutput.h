#pragma once

#include "ProcessorMidiTap.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The standalone app's own ALSA sequencer port, "LumMIDI" (client "LumMIDI"), readable by any
// ALSA or PipeWire MIDI client, where the system has an ALSA sequencer (/dev/snd/seq). It
// carries the processor's MIDI beside whatever MIDI output is chosen in the settings.
//
// The sequencer takes events as soon as they come, so a block's events leave in their order as
// soon as a thread of its own gets them: the audio thread only puts them into a fixed ring (no
// allocation, no lock, no wait), and that thread, looking every millisecond, sends them on. When
// the ring is full an event is dropped and counted.
//
// Threads: made and destroyed on the message thread; the MIDI comes on the audio thread.
class AlsaSequencerOutput final : public ProcessorMidiTap::Receiver, private juce::Thread
{
public:
    static constexpr const char* portName = "LumMIDI";

    // Whether this system has an ALSA sequencer at all.
    static bool systemHasSequencer();

    AlsaSequencerOutput();
    ~AlsaSequencerOutput() override;

    // Any thread: whether the port exists (the system has a sequencer and the port was made).
    bool hasPort() const noexcept { return port_ != nullptr; }

    // Audio thread.
    void processorMidi (const juce::MidiBuffer& midi, int numSamples) noexcept override;

private:
    struct Event
    {
        std::uint8_t bytes[3];
        std::uint8_t size;
    };

    static constexpr int capacity = 4096;

    void run() override;

    std::unique_ptr<juce::MidiOutput> port_;
    juce::AbstractFifo fifo_ { capacity };
    std::array<Event, capacity> events_ {};
    std::atomic<std::uint32_t> dropped_ { 0 };
};
