#pragma once

#include "BatchInputs.h"

#include <vector>

namespace lumrender
{

// The files one input of a batch writes: its MIDI file and, when asked for, the note and event
// listings beside it ("take1.mid", "take1.notes.csv", "take1.events.csv").
struct BatchOutputs
{
    juce::File midi;
    juce::File notes;  // none: not asked for
    juce::File events; // none: not asked for

    // Every file of the set, the MIDI file first.
    std::vector<juce::File> all() const;
};

// Where the outputs of `input` land below `outDir`: a plain file argument's straight in it,
// named after the input's file name; an input found in a folder or a list at its path below
// that folder (or the list's base), so that "a/take1.wav" and "b/take1.wav" write
// "a/take1.mid" and "b/take1.mid". The input's extension is replaced, the rest of its name kept.
BatchOutputs batchOutputs (const juce::File& outDir, const BatchInput& input, bool notes, bool events);

// True when every file of `outputs` is there: a file is only ever renamed into place whole, so
// one that is there is complete.
bool allPresent (const BatchOutputs& outputs);

} // namespace lumrender
