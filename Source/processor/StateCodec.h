#pragma once

#include "TakeTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// The saved state: the parameters and the take as one binary ValueTree block,
//   "LumMIDIState" (brand) > "PARAM" (id, value)... , "Take" (lengthBeats, tempo, overflow[, bends]) > "Note"...
// and the rules that turn any block back into parameter values and a take. Every block is walked
// by StateBlockCheck before the framework's reader sees a byte of it.
//
// Threads: a control thread, never the audio thread (encode copies the store's tree under the
// store's own lock; decode only reads the parameters' ranges).
namespace lum::state
{

// A take as a block holds it after the load rules: at most maxTakeNotes acceptable notes, a
// length that covers them, a tempo inside 20 to 400 BPM, and at most maxTakeBends bend points,
// in order, each inside a loaded note, with cents inside the widest bend range.
struct LoadedTake
{
    std::vector<TakeNote> notes;
    std::vector<TakeBend> bends;
    double lengthBeats = 0.0;
    double tempo = 120.0;
    bool overflow = false;
};

struct DecodedState
{
    juce::ValueTree parameters; // ready for the store's replaceState
    LoadedTake take;
};

// The block of a state: the store's parameters, then exactly one take, last. Parameters that
// came later and hold their defaults ("Pitch bend" off, its range) are left out, as is a take's
// empty bend text: a state that uses no pitch bend is the block earlier builds wrote.
void encode (juce::AudioProcessorValueTreeState& store, const TakeSnapshot& take, juce::MemoryBlock& destination);

// The tree of a block that passes the structural check and has the store's root type; nothing
// for anything else.
std::optional<juce::ValueTree> readStateTree (const void* data, std::size_t size, const juce::Identifier& rootType);

// A block as the processor applies it: only "PARAM" children of known parameters with finite
// numbers survive (the first per parameter, clamped to its range), parameters the block does
// not set keep their current values (a block from before "stability" existed sets its default),
// and the take follows the load rules. Nothing for a block that is not a state.
std::optional<DecodedState> decode (const void* data, std::size_t size,
                                    const juce::AudioProcessorValueTreeState& store);

} // namespace lum::state
