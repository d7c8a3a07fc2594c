#include "StateFile.h"

#include "LumMIDIProcessor.h"
#include "StateBlockCheck.h"

#include <cmath>

namespace lumrender
{
namespace
{
using Verdict = StateBlockCheck::Verdict;

juce::String reasonFor (Verdict verdict)
{
    switch (verdict)
    {
        case Verdict::wellFormed: return {};
        case Verdict::tooLarge:
            return "it is larger than any state (" + juce::String ((int) (StateBlockCheck::maxBytes >> 20)) + " MB)";
        case Verdict::notAState: return "it does not start like one";
        case Verdict::truncated: return "it is cut short (a name, count or value runs past its end)";
        case Verdict::badCount: return "it holds a count that its bytes cannot hold";
        case Verdict::badName: return "it holds an empty name or one that is not UTF-8 text";
        case Verdict::badValue: return "it holds a value of a kind a state never holds";
        case Verdict::tooDeep: return "it is nested deeper than any state";
        case Verdict::tooManyNodes: return "it holds more entries than any state";
    }
    return "it is not well-formed";
}

// Reads at most one byte more than a state may have, so that a huge file (or a device that
// never ends) costs no more than that to refuse.
bool readBounded (const juce::File& file, juce::MemoryBlock& block, juce::String& error)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
    {
        error = in.getStatus().getErrorMessage();
        return false;
    }
    block.setSize (0);
    juce::MemoryOutputStream out (block, false);
    const auto limit = (juce::int64) StateBlockCheck::maxBytes + 1;
    out.writeFromInputStream (in, limit);
    out.flush();
    return true;
}

bool isNumber (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite ((double) v);
}

// A "PARAM" entry the processor's loader keeps: the id of one of its parameters and a finite
// number (or a switch's true/false) as the value.
bool carriesUsableSetting (const juce::ValueTree& tree, LumMIDIProcessor& processor)
{
    for (const auto& child : tree)
    {
        const auto& id = child["id"];
        const auto& value = child["value"];
        if (child.hasType ("PARAM") && id.isString() && processor.parameters.getParameter (id.toString()) != nullptr
            && (isNumber (value) || value.isBool()))
            return true;
    }
    return false;
}
} // namespace

juce::String loadStateFile (LumMIDIProcessor& processor, const juce::File& file)
{
    const auto shown = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
        return "cannot read the state file " + shown + ": it is a folder";
    if (! file.exists())
        return "cannot read the state file " + shown + ": no such file";

    juce::MemoryBlock block;
    juce::String readError;
    if (! readBounded (file, block, readError))
        return "cannot read the state file " + shown + ": " + readError;

    const auto verdict = StateBlockCheck::check (block.getData(), block.getSize());
    if (verdict != Verdict::wellFormed)
        return shown
               + " is not a LumMIDI state file (saved with Options > Save current state...): " + reasonFor (verdict);

    // Well-formed: the tree reader is safe on these bytes now.
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    const auto usesSettings = carriesUsableSetting (tree, processor);

    processor.setStateInformation (block.getData(), (int) block.getSize());
    const auto usesNotes = ! processor.snapshot().notes.empty(); // the loaded take shows at once

    if (! usesSettings && ! usesNotes)
        return shown + " is a LumMIDI state file but holds nothing LumMIDI uses: no setting it knows, no note";
    return {};
}

} // namespace lumrender
