#pragma once

#include "TakeTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The take's pitch bend in its MIDI file, for a reader that plays the file on its own: the bend
// range announced before anything sounds, the sung line as pitch-wheel messages on the notes'
// channel, and every note starting from a centred wheel as it does live. Bend points are woven
// into a track that already holds the notes, so that a take without bends is written byte for
// byte as its notes alone make it.
//
// Threads: any thread that owns its sequences and snapshot.
namespace lum::midifile
{

// The registered-parameter messages that set a receiver's range to `range` semitones, at tick 0
// after whatever the track holds there so far.
void addBendRange (juce::MidiMessageSequence& track, int range);

// `notes`, a track in ticks with its note pairs matched, with `bends` added as pitch-wheel
// messages at `range` semitones. A point follows the note-on of the note it bends and comes
// before the next note-on, whatever tick rounding does; a point where no note sounds is left
// out; a note-off that leaves no note sounding with the wheel bent is followed by a centre at
// its tick, and a note-on that would find the wheel bent is preceded by one.
juce::MidiMessageSequence withBends (const juce::MidiMessageSequence& notes, const std::vector<TakeBend>& bends,
                                     int range);

} // namespace lum::midifile
