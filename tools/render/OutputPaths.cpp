#include "OutputPaths.h"

#include "SafeFileWrite.h"

namespace lumrender
{

juce::File outputFor (const juce::File& outDir, const juce::File& input)
{
    return outDir.getChildFile (input.getFileNameWithoutExtension() + ".mid");
}

juce::File landingPlace (const juce::File& file)
{
    return lum::resolveWriteTarget (file).file;
}

} // namespace lumrender
