#pragma once

#include <juce_core/juce_core.h>

namespace lumrender
{

// The MIDI file a batch writes for `input`: its name with the extension ".mid", in `outDir`.
// Any thread; it only builds a path.
juce::File outputFor (const juce::File& outDir, const juce::File& input);

// Where a write to `file` really lands: a link's target, so that two names for one file are seen
// as one. Any thread; it looks at the file system, never changes it.
juce::File landingPlace (const juce::File& file);

} // namespace lumrender
