/*
 * The audio thread copies short MIDI messages into a one-writer, one-reader ring, and the object's
 * own thread drains them to the port. The port is set before that thread starts and never
 * reassigned, so both use it without a lock.
 */
#include "AlsaSequencerOutput.h"

bool AlsaSequencerOutput::systemHasSequencer()
{
    return juce::File ("/dev/snd/seq").exists();
}

AlsaSequencerOutput::AlsaSequencerOutput() : juce::Thread ("LumMIDI ALSA sequencer")
{
    if (! systemHasSequencer())
        return;

    port_ = juce::MidiOutput::createNewDevice (portName);

    if (port_ != nullptr)
        startThread();
}

AlsaSequencerOutput::~AlsaSequencerOutput()
{
    // The thread uses the port and the ring, so it must end before the members are destroyed.
    stopThread (1000);
}

void AlsaSequencerOutput::processorMidi (const juce::MidiBuffer& midi, int) noexcept
{
    if (port_ == nullptr)
        return;

    for (const auto metadata : midi)
    {
        // An Event holds three bytes, so longer messages such as SysEx are skipped, without
        // counting in dropped_.
        if (metadata.numBytes <= 0 || metadata.numBytes > 3)
            continue;

        const auto scope = fifo_.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
        {
            dropped_.fetch_add (1, std::memory_order_relaxed);
            continue;
        }

        // The reader sees this slot only once scope is destroyed, after the copy.
        auto& event = events_[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        event.size = static_cast<std::uint8_t> (metadata.numBytes);
        std::copy (metadata.data, metadata.data + metadata.numBytes, event.bytes);
    }
}

void AlsaSequencerOutput::run()
{
    const auto send = [this] (int start, int count)
    {
        for (auto i = start; i < start + count; ++i)
        {
            const auto& event = events_[static_cast<size_t> (i)];
            port_->sendMessageNow (juce::MidiMessage (event.bytes, event.size));
        }
    };

    while (! threadShouldExit())
    {
        {
            // The ring's room is given back before the wait.
            const auto scope = fifo_.read (fifo_.getNumReady());
            send (scope.startIndex1, scope.blockSize1);
            // The wrapped part goes second to keep the order: six events from index 4093 are sent
            // as 4093 to 4095, then 0 to 2.
            send (scope.startIndex2, scope.blockSize2);
        }

        wait (1);
    }
}
