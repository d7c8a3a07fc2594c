#pragma once

#include "TakeTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// The take as a Standard MIDI File: format 0, one track, 960 ticks per quarter note, the track
// name and the take's tempo first, the notes on channel 1; with pitch bend on (a take whose
// bendRange is not 0) the bend range and the take's bends too (see FileBends.h).
//
// Threads: any thread that owns its snapshot.
namespace lum::midifile
{

constexpr int ticksPerBeat = 960;

// The track of a take, in ticks.
juce::MidiMessageSequence trackOf (const TakeSnapshot& take);

// The file's bytes; empty when the writer failed.
juce::MemoryBlock bytesOf (const TakeSnapshot& take);

// The take written to `file` in one step (see writeFileSafely: a link's target is replaced, a
// device or FIFO written to directly); false, and nothing replaced, on any failure.
bool write (const TakeSnapshot& take, const juce::File& file);

} // namespace lum::midifile
