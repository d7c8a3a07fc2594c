/*
 * Refuses unfinished or empty takes before anything reaches the MIDI writer; the drag route shares
 * that check, needs its private folder first, and turns the result into a path.
 */
#include "TakeExport.h"

#include "DragFolder.h"
#include "MidiFileWriter.h"

namespace lum
{

bool exportTake (const TakeSnapshot& take, const juce::File& file)
{
    if (take.recording || take.notes.empty())
        return false;

    return midifile::write (take, file);
}

juce::File writeDragFile (const TakeSnapshot& take, const juce::String& instanceId)
{
    const auto folder = privateDragFolder();

    if (folder == juce::File())
        return {};

    const auto file = folder.getChildFile ("LumMIDI-" + instanceId + ".mid");
    return exportTake (take, file) ? file : juce::File();
}

} // namespace lum
