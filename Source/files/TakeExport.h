#pragma once

#include "TakeTypes.h"

#include <juce_core/juce_core.h>

// A take written out for the user: to a file the user named (Save MIDI, lummidi-render), or as
// the drag file that the window hands to a drag. Only a finished take with notes is written: a
// take still recording or an empty one writes nothing.
//
// Threads: exportTake on any thread that owns its snapshot (lummidi-render writes from its
// workers); writeDragFile on the message thread, where the drag folder is made and checked.
namespace lum
{

// The take as a Standard MIDI File at `file` (see midifile::write); false, and nothing written,
// when the take records, holds no notes or the write fails.
bool exportTake (const TakeSnapshot& take, const juce::File& file);

// The take as the drag file of one plug-in instance, "LumMIDI-<instanceId>.mid" in
// privateDragFolder(), replaced by each drag of that instance; an empty File when nothing was
// written.
juce::File writeDragFile (const TakeSnapshot& take, const juce::String& instanceId);

} // namespace lum
