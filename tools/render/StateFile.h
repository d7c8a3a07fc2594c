#pragma once

#include <juce_core/juce_core.h>

class LumMIDIProcessor;

namespace lumrender
{

// Loads a state file written by the app's "Save current state..." (the raw state block) into
// the processor, through the same guard as the app's own loads: the bytes pass
// StateBlockCheck before any tree reader sees them, and only then reach setStateInformation.
// Where the app ignores a block it cannot use without a word, the command line refuses it,
// since rendering with settings other than the ones asked for would be a failure reported as
// success: a block the check rejects, and a well-formed one that carries nothing the
// processor uses (no setting it knows with a number, no note it would load).
//
// Returns a one-line reason, empty on success. Used from the thread that owns the processor.
juce::String loadStateFile (LumMIDIProcessor& processor, const juce::File& file);

} // namespace lumrender
