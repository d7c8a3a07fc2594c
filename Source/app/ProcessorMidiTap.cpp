/*
 * Registers itself as the MIDI hook of JUCE's processor players and passes the blocks of the
 * followed player to its receivers in the order given. Until follow() names a player nothing is
 * passed on, as a null player is turned away.
 */
#include "ProcessorMidiTap.h"

// The hook the build adds to JUCE's processor player (Source/app/jack).
extern "C"
{
    typedef void (*juce_ProcessorPlayerMidiHook) (void* context, const juce::AudioProcessorPlayer* player,
                                                  const juce::MidiBuffer* midi, int numSamples);
    void juce_setProcessorPlayerMidiHook (juce_ProcessorPlayerMidiHook hook, void* context);
}

ProcessorMidiTap::ProcessorMidiTap (std::initializer_list<Receiver*> receivers)
{
    // Null receivers are skipped and those past maxReceivers dropped, so count_ covers only usable
    // entries before the hook is set.
    for (auto* receiver : receivers)
        if (receiver != nullptr && count_ < maxReceivers)
            receivers_[static_cast<size_t> (count_++)] = receiver;

    juce_setProcessorPlayerMidiHook (&ProcessorMidiTap::hook, this);
}

ProcessorMidiTap::~ProcessorMidiTap()
{
    juce_setProcessorPlayerMidiHook (nullptr, nullptr);
}

void ProcessorMidiTap::hook (void* context, const juce::AudioProcessorPlayer* player, const juce::MidiBuffer* midi,
                             int numSamples)
{
    auto& self = *static_cast<ProcessorMidiTap*> (context);

    if (player == nullptr || player != self.player_.load() || midi == nullptr)
        return;

    for (auto i = 0; i < self.count_; ++i)
        self.receivers_[static_cast<size_t> (i)]->processorMidi (*midi, numSamples);
}
