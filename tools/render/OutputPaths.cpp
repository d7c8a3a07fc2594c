/*
 * Works out where a batch input's outputs go and whether they are already there. batchOutputs
 * picks the folder and names the set, and allPresent checks that set through all(), so a listing
 * that was not asked for is never missed.
 */
#include "OutputPaths.h"

#include "PathNames.h"
#include "SafeFileWrite.h"

#include <sys/stat.h>

namespace lumrender
{

juce::File outputFor (const juce::File& outDir, const juce::File& input)
{
    return fileBelow (outDir, input.getFileNameWithoutExtension() + ".mid");
}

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
    const auto slash = input.relative.lastIndexOfChar ('/');
    // For "a/b/take1.wav" the last slash is at 3, which gives the folder "a/b" below outDir. With
    // no slash the index is -1 and outDir itself is used.
    const auto folder = input.mirrored && slash > 0 ? fileBelow (outDir, input.relative.substring (0, slash)) : outDir;
    const auto stem = input.file.getFileNameWithoutExtension();

    BatchOutputs outputs;
    outputs.midi = outputFor (folder, input.file);
    if (notes)
        outputs.notes = fileBelow (folder, stem + ".notes.csv");
    if (events)
        outputs.events = fileBelow (folder, stem + ".events.csv");
    return outputs;
}

bool allPresent (const BatchOutputs& outputs)
{
    for (const auto& file : outputs.all())
    {
        struct stat info
        {};
        // stat follows links, so a link to a regular file counts as present, while a dangling link
        // or a folder does not.
        if (::stat (toNative (file.getFullPathName()).c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
            return false;
    }
    return true;
}

juce::File landingPlace (const juce::File& file)
{
    return lum::resolveWriteTarget (file).file;
}

} // namespace lumrender
