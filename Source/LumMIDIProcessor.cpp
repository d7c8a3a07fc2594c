/*
 * Defines the plug-in's parameters and buses and answers the host's questions about them. The
 * constructor builds the parameter tree from layout(), then caches a pointer to each live value,
 * and value() reads through that cache without a lookup by name. The parameter ID table ties the
 * two together, so its order fixes the index that callers pass.
 */
#include "LumMIDIProcessor.h"

#include "LumMIDIEditor.h"

namespace
{
// Position here is the index value() takes: "tempo" is 5 and "stability" is 10. Every ID must also
// appear in layout(), since an unknown one yields a null pointer that value() would dereference.
const char* const parameterIds[] { "inputGain", "threshold", "confidence", "smoothing", "release", "tempo",
                                   "key",       "scale",     "monitor",    "preview",   "stability" };

std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const char* name, float low, float high, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (low, high), defaultValue);
}
} // namespace

//==============================================================================
LumMIDIProcessor::LumMIDIProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "LumMIDIState", layout()),
      instanceID_ (juce::Uuid().toString())
{
    // The parameter tree owns these atomics, so the pointers stay good as long as it lives. The
    // loop runs to the size of the cache, which must not exceed the ID table.
    for (size_t i = 0; i < parameterValues_.size(); ++i)
        parameterValues_[i] = parameters.getRawParameterValue (parameterIds[i]);

    active_.fill (-1);
}

LumMIDIProcessor::~LumMIDIProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout LumMIDIProcessor::layout()
{
    // Cached values are in real units, not 0..1: a choice reads as its item index, so key D gives
    // 2.0, and a switch reads as 0 or 1. Hosts automate the normalised value, so lengthening a
    // choice list shifts old automation: 0.5 is Major among three scales but the third item among
    // five.
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    result.add (floatParameter ("inputGain", "Input gain", -24.0f, 24.0f, 0.0f),
                floatParameter ("threshold", "Sensitivity threshold", -72.0f, -12.0f, -40.0f),
                floatParameter ("confidence", "Pitch confidence", 0.0f, 1.0f, 0.7f),
                floatParameter ("smoothing", "Note smoothing", 0.0f, 100.0f, 15.0f),
                floatParameter ("release", "Note release", 20.0f, 300.0f, 80.0f),
                floatParameter ("tempo", "Tempo", 40.0f, 240.0f, 120.0f),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "key", 1 }, "Key",
                                                              juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "scale", 1 }, "Scale",
                                                              juce::StringArray { "Chromatic", "Major", "Minor" }, 0),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "monitor", 1 }, "Input monitoring", false),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "preview", 1 }, "Preview sound", true),
                floatParameter ("stability", "Note stability", 0.0f, 100.0f, 65.0f));
    return result;
}

float LumMIDIProcessor::value (int index, float fallback) const noexcept
{
    // An atomic load, with no lock. The index is not checked, and the fallback replaces only NaN
    // or infinity, so an ordinary zero passes through.
    const auto x = parameterValues_[(size_t) index]->load();
    return std::isfinite (x) ? x : fallback;
}

//==============================================================================
const juce::String LumMIDIProcessor::getName() const { return "LumMIDI"; }
double LumMIDIProcessor::getTailLengthSeconds() const { return 0.1; }
bool LumMIDIProcessor::acceptsMidi() const { return false; }
bool LumMIDIProcessor::producesMidi() const { return true; }
bool LumMIDIProcessor::isMidiEffect() const { return false; }
bool LumMIDIProcessor::hasEditor() const { return true; }
juce::AudioProcessorEditor* LumMIDIProcessor::createEditor() { return new LumMIDIEditor (*this); }
// At least one program is reported because some hosts cope badly with none.
int LumMIDIProcessor::getNumPrograms() { return 1; }
int LumMIDIProcessor::getCurrentProgram() { return 0; }
void LumMIDIProcessor::setCurrentProgram (int) {}
const juce::String LumMIDIProcessor::getProgramName (int) { return {}; }
void LumMIDIProcessor::changeProgramName (int, const juce::String&) {}

bool LumMIDIProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Mono to mono and stereo to stereo pass; mono to stereo is refused, as is a disabled main
    // bus, whose empty set matches neither.
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
// Placeholders until the audio side lands.
void LumMIDIProcessor::prepareToPlay (double, int) {}
void LumMIDIProcessor::releaseResources() {}
void LumMIDIProcessor::reset() {}
void LumMIDIProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // The same buffer carries MIDI in and out, so without this the host's incoming events would be
    // passed on as output.
    midi.clear();
    audio.clear();
}
void LumMIDIProcessor::getStateInformation (juce::MemoryBlock& destination) { destination.reset(); }
void LumMIDIProcessor::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LumMIDIProcessor();
}
