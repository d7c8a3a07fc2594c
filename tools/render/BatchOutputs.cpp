/*
 * Works out which files one batch input writes and whether they are already on disk. batchOutputs
 * builds the paths, all() lists the ones that were asked for, and allPresent checks that list.
 */
#include "BatchOutputs.h"

namespace lumrender
{

std::vector<juce::File> BatchOutputs::all() const
{
    std::vector<juce::File> files { midi };
    if (notes != juce::File())
        files.push_back (notes);
    if (events != juce::File())
        files.push_back (events);
    return files;
}

BatchOutputs batchOutputs (const juce::File& outDir, const BatchInput& input, bool notes, bool events)
{
    // The name without its extension, as juce::File counts it: a leading dot is no extension.
    const auto path = input.mirrored ? input.relative : input.file.getFileName();
    const auto slash = path.lastIndexOfChar ('/');
    const auto dot = path.lastIndexOfChar ('.');
    // The dot counts only past the first character of the last name: "a/take1.wav" (slash 1, dot
    // 7) is cut to "a/take1", while "a.b/take" (slash 3, dot 1) stays whole.
    const auto stem = outDir.getChildFile (dot > slash + 1 ? path.substring (0, dot) : path).getFullPathName();

    BatchOutputs outputs;
    outputs.midi = juce::File (stem + ".mid");
    if (notes)
        outputs.notes = juce::File (stem + ".notes.csv");
    if (events)
        outputs.events = juce::File (stem + ".events.csv");
    return outputs;
}

bool allPresent (const BatchOutputs& outputs)
{
    for (const auto& file : outputs.all())
        if (! file.existsAsFile())
            return false;
    return true;
}

} // namespace lumrender
