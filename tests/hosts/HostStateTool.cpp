// lum-host-state: the in-host tests' window into the plug-in's state blocks.
//
//   lum-host-state record AUDIO STATE    records AUDIO into a take as the app does (Record, the
//                                        audio, Stop) and writes the processor's state block
//   lum-host-state take STATE            loads a state block through the processor's own
//                                        guarded path and prints the take's notes as CSV
//   lum-host-state set STATE ID VALUE OUT
//                                        writes STATE with the stored value of parameter ID
//                                        replaced by VALUE (any number, in range or not),
//                                        added if the block left it out
//   lum-host-state parameter STATE ID    loads STATE as `take` does and prints the value that
//                                        parameter ID then has
//   lum-host-state parameters [STATE]    the processor's parameters as CSV, in the host's order:
//                                        id, name, range, default, the value each has (after
//                                        loading STATE, if given) and a choice's names
//   lum-host-state blank STATE           writes the state block of a fresh processor
//   lum-host-state to-juce-base64 STATE  prints the block in JUCE's base64 form, the form in
//                                        which the LV2 plug-in keeps its state in a host
//   lum-host-state from-juce-base64 TEXT STATE
//                                        the way back
//
// Hosts save the plug-in's state in their own files (an LV2 state.ttl, a VST3 chunk in a
// session); the tests put a recorded take in there and read it back with this tool, so that
// what the host kept is judged by the same code that the plug-in runs. Single-threaded.

#include "InputAudio.h"
#include "Listings.h"
#include "LumMIDIProcessor.h"
#include "Renderer.h"

#include <cstdio>

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "lum-host-state: %s\n", message.toRawUTF8());
    return 1;
}

bool writeBlock (const juce::MemoryBlock& block, const juce::File& file)
{
    return file.replaceWithData (block.getData(), block.getSize());
}

int record (const juce::File& audioFile, const juce::File& stateFile)
{
    auto opened = lum::transcription::InputAudio::open (audioFile);
    if (opened.audio == nullptr)
        return fail (opened.error);

    LumMIDIProcessor processor;
    lum::transcription::Renderer renderer (processor, 512, false);
    const auto result = renderer.run (*opened.audio);
    if (result.take.notes.empty())
        return fail ("no notes detected in " + audioFile.getFullPathName());

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (! writeBlock (state, stateFile))
        return fail ("cannot write " + stateFile.getFullPathName());
    std::fputs (lumrender::notesCsv (result.take).toRawUTF8(), stdout);
    return 0;
}

// The take as a host would find it after restoring the block: loaded while audio is stopped,
// then taken over by the first block after prepareToPlay.
int printTake (const juce::File& stateFile)
{
    juce::MemoryBlock state;
    if (! stateFile.loadFileAsData (state))
        return fail ("cannot read " + stateFile.getFullPathName());

    LumMIDIProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    processor.processBlock (silence, midi);
    processor.releaseResources();
    std::fputs (lumrender::notesCsv (processor.snapshot()).toRawUTF8(), stdout);
    return 0;
}

// The state block as the processor reads it: a value tree whose PARAM children hold an id and
// a value each. A block leaves some parameters out while they hold their defaults (pitch bend
// and its range); setting one of those adds its child, as the processor writes it once the
// value differs.
int setStoredValue (const juce::File& stateFile, const juce::String& id, double value, const juce::File& outFile)
{
    juce::MemoryBlock state;
    if (! stateFile.loadFileAsData (state))
        return fail ("cannot read " + stateFile.getFullPathName());
    auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
    auto param = tree.getChildWithProperty ("id", id);
    if (! param.isValid())
    {
        LumMIDIProcessor processor;
        if (processor.parameters.getParameter (id) == nullptr)
            return fail ("no parameter " + id);
        param = juce::ValueTree ("PARAM");
        param.setProperty ("id", id, nullptr);
        tree.appendChild (param, nullptr);
    }
    param.setProperty ("value", value, nullptr);

    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    if (! writeBlock (out.getMemoryBlock(), outFile))
        return fail ("cannot write " + outFile.getFullPathName());
    return 0;
}

int printParameter (const juce::File& stateFile, const juce::String& id)
{
    juce::MemoryBlock state;
    if (! stateFile.loadFileAsData (state))
        return fail ("cannot read " + stateFile.getFullPathName());
    LumMIDIProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    auto* value = processor.parameters.getRawParameterValue (id);
    if (value == nullptr)
        return fail ("no parameter " + id);
    std::printf ("%g\n", (double) value->load());
    return 0;
}

const char* kindOf (const juce::AudioProcessorParameter& parameter)
{
    if (parameter.isBoolean())
        return "switch";
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return "choice";
    return "number";
}

// Choice names are joined with '|'; a choice's values are its indices from the minimum up. The
// kind is "switch", "choice" or "number", as the processor makes the parameter.
int printParameters (const juce::File* stateFile)
{
    LumMIDIProcessor processor;

    if (stateFile != nullptr)
    {
        juce::MemoryBlock state;
        if (! stateFile->loadFileAsData (state))
            return fail ("cannot read " + stateFile->getFullPathName());
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    juce::String csv ("id,name,minimum,maximum,default,value,choices,kind\n");
    for (auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            return fail ("a parameter without a range: " + parameter->getName (100));
        const auto& range = ranged->getNormalisableRange();
        const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (parameter);
        csv << ranged->getParameterID() << "," << ranged->getName (100) << "," << range.start << "," << range.end << ","
            << ranged->convertFrom0to1 (ranged->getDefaultValue()) << ","
            << ranged->convertFrom0to1 (ranged->getValue()) << ","
            << (choice != nullptr ? choice->choices.joinIntoString ("|") : juce::String()) << "," << kindOf (*parameter)
            << "\n";
    }
    std::fputs (csv.toRawUTF8(), stdout);
    return 0;
}

int writeBlank (const juce::File& stateFile)
{
    LumMIDIProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (! writeBlock (state, stateFile))
        return fail ("cannot write " + stateFile.getFullPathName());
    return 0;
}

int toJuceBase64 (const juce::File& stateFile)
{
    juce::MemoryBlock state;
    if (! stateFile.loadFileAsData (state))
        return fail ("cannot read " + stateFile.getFullPathName());
    std::fputs (state.toBase64Encoding().toRawUTF8(), stdout);
    return 0;
}

int fromJuceBase64 (const juce::File& textFile, const juce::File& stateFile)
{
    juce::MemoryBlock state;
    if (! state.fromBase64Encoding (textFile.loadFileAsString().trim()))
        return fail ("not JUCE base64: " + textFile.getFullPathName());
    if (! writeBlock (state, stateFile))
        return fail ("cannot write " + stateFile.getFullPathName());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);
    const auto file = [&args] (int i) { return juce::File::getCurrentWorkingDirectory().getChildFile (args[i]); };

    if (args.size() == 3 && args[0] == "record")
        return record (file (1), file (2));
    if (args.size() == 2 && args[0] == "take")
        return printTake (file (1));
    if (args.size() == 5 && args[0] == "set")
        return setStoredValue (file (1), args[2], args[3].getDoubleValue(), file (4));
    if (args.size() == 3 && args[0] == "parameter")
        return printParameter (file (1), args[2]);
    if (args.size() <= 2 && args[0] == "parameters")
    {
        const auto state = args.size() == 2 ? file (1) : juce::File();
        return printParameters (args.size() == 2 ? &state : nullptr);
    }
    if (args.size() == 2 && args[0] == "blank")
        return writeBlank (file (1));
    if (args.size() == 2 && args[0] == "to-juce-base64")
        return toJuceBase64 (file (1));
    if (args.size() == 3 && args[0] == "from-juce-base64")
        return fromJuceBase64 (file (1), file (2));
    return fail ("usage: record AUDIO STATE | take STATE | set STATE ID VALUE OUT | parameter STATE ID | "
                 "parameters [STATE] | blank STATE | to-juce-base64 STATE | from-juce-base64 TEXT STATE");
}
