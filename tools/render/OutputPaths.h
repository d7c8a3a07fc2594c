#pragma once

#include "BatchInputs.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lumrender
{

// The MIDI file a batch writes for `input`: its name with the extension ".mid", in `outDir`.
// Any thread; it only builds a path.
juce::File outputFor (const juce::File& outDir, const juce::File& input);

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

// Where the outputs of `input` land: a plain file argument's straight in `outDir`, as outputFor
// names them; an input found in a folder or a list in the folders of its path below that folder
// (or the list's base), so that "a/take1.wav" and "b/take1.wav" write "a/take1.mid" and
// "b/take1.mid". Any thread; it only builds paths.
BatchOutputs batchOutputs (const juce::File& outDir, const BatchInput& input, bool notes, bool events);

// True when every file of `outputs` is there: a file is only ever renamed into place whole, so
// one that is there is complete.
bool allPresent (const BatchOutputs& outputs);

// Where a write to `file` really lands: a link's target, so that two names for one file are seen
// as one. Any thread; it looks at the file system, never changes it.
juce::File landingPlace (const juce::File& file);

} // namespace lumrender
