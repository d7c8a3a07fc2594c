#pragma once

#include "Renderer.h"
#include "TakeTypes.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lumrender
{

// The take's notes as CSV, one note a line after the header
// "pitch,velocity,start_beats,length_beats,start_seconds,length_seconds". Velocity is the MIDI
// velocity (the note's velocity × 127, rounded); seconds are beats at the take's tempo.
juce::String notesCsv (const lum::TakeSnapshot& take);

// Every MIDI event as CSV after the header "sample,status,data1,data2"; status in hexadecimal.
juce::String eventsCsv (const std::vector<lum::transcription::RenderedEvent>& events);

// Writes `text` to standard output (no file, or "-" on the command line), or to `file` the
// safe way (lum::writeFileSafely: replaced in one step, links followed, devices written to).
// Returns an error text, empty on success.
juce::String writeListing (const juce::String& text, const juce::File& file);

// Writes the take as a Standard MIDI File to `file` the same safe way. Returns an error text
// with the reason ("cannot write 'x.mid': No space left on device"), empty on success.
juce::String writeTake (const lum::TakeSnapshot& take, const juce::File& file);

} // namespace lumrender
