#include "LumMIDIProcessor.h"

#include "ProcessorEvents.h"

#include <algorithm>
#include <cmath>

namespace
{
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
    for (size_t i = 0; i < parameterValues_.size(); ++i)
        parameterValues_[i] = parameters.getRawParameterValue (parameterIds[i]);

    active_.fill (-1);
}

LumMIDIProcessor::~LumMIDIProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout LumMIDIProcessor::layout()
{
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
    const auto x = parameterValues_[(size_t) index]->load();
    return std::isfinite (x) ? x : fallback;
}

//==============================================================================
namespace
{
std::atomic<LumMIDIProcessor::EditorFactory> editorFactory { nullptr };
} // namespace

void LumMIDIProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory.store (factory);
}

juce::AudioProcessorEditor* LumMIDIProcessor::createEditor()
{
    const auto factory = editorFactory.load();
    return factory != nullptr ? factory (*this) : nullptr;
}

const juce::String LumMIDIProcessor::getName() const { return "LumMIDI"; }
double LumMIDIProcessor::getTailLengthSeconds() const { return 0.1; }
bool LumMIDIProcessor::acceptsMidi() const { return false; }
bool LumMIDIProcessor::producesMidi() const { return true; }
bool LumMIDIProcessor::isMidiEffect() const { return false; }
bool LumMIDIProcessor::hasEditor() const { return true; }
int LumMIDIProcessor::getNumPrograms() { return 1; }
int LumMIDIProcessor::getCurrentProgram() { return 0; }
void LumMIDIProcessor::setCurrentProgram (int) {}
const juce::String LumMIDIProcessor::getProgramName (int) { return {}; }
void LumMIDIProcessor::changeProgramName (int, const juce::String&) {}

bool LumMIDIProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
void LumMIDIProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    openWriteWindow();

    closeNotes (recordBeat_);
    recording_ = false;
    playing_ = false;
    clearVoices();

    const auto supported = std::isfinite (sampleRate) && sampleRate >= 8000.0 && sampleRate <= 384000.0;
    rate_ = supported ? sampleRate : 48000.0;
    engine_.prepare (rate_, std::max (samplesPerBlock, 1));
    computeVoiceTables();
    applyRestore();

    publish();
    closeWriteWindow();
}

void LumMIDIProcessor::releaseResources()
{
    openWriteWindow();

    closeNotes (recordBeat_);
    recording_ = false;
    playing_ = false;
    clearVoices();
    // The first block after the next start resets the engine and silences the receivers.
    resetRequested_.store (true);

    publish();
    closeWriteWindow();
}

void LumMIDIProcessor::reset()
{
    resetRequested_.store (true);
}

//==============================================================================
void LumMIDIProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    openWriteWindow();
    applyRestore();

    lum::MidiEventBuffer prefix;
    lum::MidiEventBuffer generated;
    lum::MidiEventBuffer events;
    prefix.clear();

    bool suppress = false;
    handleRequests (prefix, suppress, captureTempo());

    const auto gain = std::pow (10.0f, juce::jlimit (-24.0f, 24.0f, value (0, 0.0f)) * 0.05f);
    const auto monitor = value (8, 0.0f) >= 0.5f;
    const auto preview = value (9, 1.0f) >= 0.5f;

    const auto inputs = getTotalNumInputChannels();
    const auto total = audio.getNumSamples();
    const auto analysable = std::min (inputs, audio.getNumChannels());
    int outgoing = 0;

    for (int start = 0; start < total; start += chunkSamples)
    {
        const auto count = std::min (total - start, chunkSamples);

        const auto channel = loudestChannel (audio, analysable, start, count, gain);
        fillAnalysisSamples (audio, channel, analysable, start, count, gain);

        engine_.setParameters (engineSettings (suppress));
        generated.clear();
        events.clear();
        const float* analysis[] { input_.data() };
        engine_.process (analysis, 1, count, generated);

        if (start == 0)
            lumevents::append (events, prefix);

        lumevents::append (events, generated);

        if (playing_)
            playbackEvents (count, events);

        if (recording_)
            recordChunk (events, count);

        if (events.overflow)
            recoverFromEventOverflow (events, generated);

        lumevents::sortEvents (events);
        writeMidi (midi, events, start, count, outgoing);
        renderChunk (audio, events, start, count, gain, inputs, monitor, preview);
    }

    // A zero-length block still tells the receivers what the commands handled in it did.
    if (total == 0)
        for (int i = 0; i < prefix.count; ++i)
        {
            const auto& e = prefix.events[(size_t) i];
            const juce::uint8 bytes[] { e.status, e.data1, e.data2 };
            midi.addEvent (bytes, 3, 0);
        }

    inputDb.store (engine_.levelDb());
    detectedPitch.store (engine_.pitchMidi());
    confidence.store (engine_.confidence());

    publish();
    closeWriteWindow();
}

double LumMIDIProcessor::captureTempo() const noexcept
{
    auto tempo = (double) juce::jlimit (40.0f, 240.0f, value (5, 120.0f));

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (std::isfinite (*bpm) && *bpm >= 20.0 && *bpm <= 400.0)
                    tempo = *bpm;

    return tempo;
}

namespace
{
// Float-to-int conversion of a finite parameter value, kept inside the range where the
// conversion is defined; the engine normalises the result further.
int truncatedChoice (float x) noexcept
{
    return (int) juce::jlimit (-1.0e6f, 1.0e6f, x);
}
} // namespace

lum::MidiParameters LumMIDIProcessor::engineSettings (bool suppress) const noexcept
{
    lum::MidiParameters settings;
    settings.pitchEnabled = playing_ ? false : ! suppress;
    settings.key = truncatedChoice (value (6, 0.0f));
    settings.scale = truncatedChoice (value (7, 0.0f));
    settings.minMidi = 0;
    settings.maxMidi = 127;
    settings.thresholdDb = value (1, -40.0f);
    settings.confidence = value (2, 0.7f);
    settings.attackMs = value (3, 15.0f);
    settings.releaseMs = value (4, 80.0f);
    settings.stability = value (10, 65.0f);
    settings.bendMode = 0;
    return settings;
}

int LumMIDIProcessor::loudestChannel (const juce::AudioBuffer<float>& audio, int analysable, int start, int count,
                                      float gain) const noexcept
{
    int best = 0;
    double bestEnergy = 0.0;

    for (int ch = 0; ch < analysable; ++ch)
    {
        const auto* x = audio.getReadPointer (ch, start);
        double energy = 0.0;

        for (int s = 0; s < count; ++s)
        {
            const auto y = (double) lumevents::finiteValue (x[s] * gain, -4.0f, 4.0f, 0.0f);
            energy += y * y;
        }

        // Strictly louder only: ties and silence stay with the lower channel.
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            best = ch;
        }
    }

    return best;
}

void LumMIDIProcessor::fillAnalysisSamples (const juce::AudioBuffer<float>& audio, int channel, int analysable, int start,
                                            int count, float gain) noexcept
{
    if (analysable <= 0)
    {
        std::fill (input_.begin(), input_.begin() + count, 0.0f);
        return;
    }

    const auto* x = audio.getReadPointer (channel, start);

    for (int s = 0; s < count; ++s)
        input_[(size_t) s] = lumevents::finiteValue (x[s] * gain, -4.0f, 4.0f, 0.0f);
}

void LumMIDIProcessor::recordChunk (lum::MidiEventBuffer& events, int count) noexcept
{
    const auto delta = takeTempo_ / (rate_ * 60.0);
    capture (events, delta);

    if (recording_)
    {
        advanceRecording (count, delta);
        return;
    }

    // The take is full: whatever the engine still sounds ends with the chunk, and so does
    // everything the receivers might hold.
    lum::MidiEventBuffer released;
    released.clear();
    engine_.panic (released);

    for (int i = 0; i < released.count; ++i)
        released.events[(size_t) i].offset = count - 1;

    lumevents::append (events, released);
    lumevents::emitAllNotesOff (events, count - 1);
}

void LumMIDIProcessor::recoverFromEventOverflow (lum::MidiEventBuffer& events, lum::MidiEventBuffer& scratch) noexcept
{
    overflow_ = true;
    scratch.clear();
    finishRecording (scratch); // the engine's note-off is covered by the all-notes-off below
    playing_ = false;

    events.clear();
    lumevents::emitAllNotesOff (events, 0);
    clearVoices();
}

void LumMIDIProcessor::writeMidi (juce::MidiBuffer& midi, const lum::MidiEventBuffer& events, int start, int count,
                                  int& outgoing) noexcept
{
    for (int i = 0; i < events.count; ++i)
    {
        const auto n = outgoing + i;

        if (n > maxBlockMessages)
            break;

        const auto& e = events.events[(size_t) i];
        const auto position = start + juce::jlimit (0, count - 1, e.offset);

        if (n < maxBlockMessages)
        {
            const juce::uint8 bytes[] { e.status, e.data1, e.data2 };
            midi.addEvent (bytes, 3, position);
        }
        else
        {
            // One message past the limit: silence the receivers and start over next block.
            const juce::uint8 bytes[] { (juce::uint8) lumevents::controlChange, (juce::uint8) lumevents::allNotesOffController, 0 };
            midi.addEvent (bytes, 3, position);
            overflow_ = true;
            resetRequested_.store (true);
        }
    }

    outgoing += events.count;
}

void LumMIDIProcessor::renderChunk (juce::AudioBuffer<float>& audio, const lum::MidiEventBuffer& events, int start,
                                    int count, float gain, int inputs, bool monitor, bool preview) noexcept
{
    if (! preview)
        clearVoices();

    const auto channels = audio.getNumChannels();
    auto* const* data = audio.getArrayOfWritePointers();
    int cursor = 0;

    for (int s = 0; s < count; ++s)
    {
        for (; cursor < events.count && events.events[(size_t) cursor].offset <= s; ++cursor)
            if (preview)
                eventForVoice (events.events[(size_t) cursor]);

        const auto sound = preview && activeVoiceCount_ > 0 ? voiceSample() : 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            auto& x = data[ch][start + s];
            const auto dry = ch < inputs && monitor ? lumevents::finiteValue (x * gain, -4.0f, 4.0f, 0.0f) : 0.0f;
            x = juce::jlimit (-4.0f, 4.0f, dry + sound);
        }
    }
}
