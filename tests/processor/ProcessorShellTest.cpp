// The processor as the host sees it: identity, fixed answers, buses, parameters and their raw
// values, construction state and instance ids.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

using namespace proctest;

namespace
{
// Bounds and default are in the parameter's plain units (dB, beats per minute and so on), not the
// 0 to 1 scale a host uses, so they can be compared directly with the parameter's range and its
// current value.
struct FloatParameterCase
{
    const char* id;
    const char* name;
    float low;
    float high;
    float defaultValue;
};

// The order of the choices is part of the expectation, because the parameter's value is an index
// into them: a reordered list would give a stored index another meaning.
struct ChoiceParameterCase
{
    const char* id;
    const char* name;
    juce::StringArray choices;
    int defaultIndex;
};

// The parameter stays owned by the processor, and an unknown id gives null. The table tests catch
// that through a null dynamic_cast; ParameterChangesReachTheTypedValues uses the pointer at once,
// so its ids must exist.
juce::RangedAudioParameter* parameter (Processor& p, const char* id)
{
    return p.parameters.getParameter (id);
}
} // namespace

TEST (ProcessorShell, AnswersTheHostWithFixedValues)
{
    auto p = std::make_unique<Processor>();
    EXPECT_EQ (p->getName(), "LumMIDI");
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 0.1);
    // Together these three answers describe a plugin that takes audio in and sends MIDI out, yet
    // is not a pure MIDI effect and so keeps its audio buses.
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_TRUE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    // With a single program, selecting number 3 or renaming program 0 must leave the answers as
    // they were.
    p->setCurrentProgram (3);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), "Default");
    p->changeProgramName (0, "Other");
    EXPECT_EQ (p->getProgramName (0), "Default");
}

// The processor is only constructed here, never prepared and given no block, so each value checked
// is one that construction alone leaves behind.
TEST (ProcessorShell, StartsWithQuietMetersAndAnEmptyTake)
{
    auto p = std::make_unique<Processor>();
    EXPECT_FLOAT_EQ (p->inputDb.load(), -120.0f);
    EXPECT_FLOAT_EQ (p->detectedPitch.load(), -1.0f);
    EXPECT_FLOAT_EQ (p->confidence.load(), 0.0f);

    const auto take = p->snapshot();
    EXPECT_TRUE (take.notes.empty());
    EXPECT_DOUBLE_EQ (take.tempo, 120.0);
    EXPECT_DOUBLE_EQ (take.lengthBeats, 0.0);
    EXPECT_DOUBLE_EQ (take.playheadBeat, 0.0);
    // The flags are joined so that one that is set fails the check.
    EXPECT_FALSE (take.recording || take.playing || take.overflow);

    EXPECT_DOUBLE_EQ (Probe::rate (*p), 48000.0);
    // Covers the whole MIDI note range, 0 to 127; an index of -1 means the note is not held. The
    // assertion stops the test at the first wrong note instead of reporting up to 128.
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ (Probe::recorder (*p).heldNoteIndex (n), -1);
    EXPECT_EQ (Probe::instrument (*p).activeVoiceCount(), 0);
}

TEST (ProcessorShell, HasStereoInputAndOutputBuses)
{
    auto p = std::make_unique<Processor>();
    // The counts are asserted, not just expected, because the lines below dereference bus 0 in
    // each direction.
    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->getBus (true, 0)->isEnabled());
    EXPECT_TRUE (p->getBus (false, 0)->isEnabled());
}

TEST (ProcessorShell, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    // Each list has one entry per bus, so an empty list (no bus at all) differs from a list
    // holding one disabled bus. Both must be refused, as must equal layouts wider than stereo.
    struct Case
    {
        const char* what;
        std::vector<Set> inputs;
        std::vector<Set> outputs;
        bool accepted;
    };
    const std::vector<Case> cases {
        { "mono to mono", { Set::mono() }, { Set::mono() }, true },
        { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono to stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo to mono", { Set::stereo() }, { Set::mono() }, false },
        { "quadraphonic", { Set::quadraphonic() }, { Set::quadraphonic() }, false },
        { "5.1", { Set::create5point1() }, { Set::create5point1() }, false },
        { "disabled both", { Set::disabled() }, { Set::disabled() }, false },
        { "no buses", {}, {}, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "no output bus", { Set::mono() }, {}, false },
    };

    auto p = std::make_unique<Processor>();
    for (const auto& c : cases)
    {
        // A new layout for each case, since the buses are appended and would otherwise pile up
        // from one case to the next.
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : c.inputs)
            layout.inputBuses.add (s);
        for (const auto& s : c.outputs)
            layout.outputBuses.add (s);
        EXPECT_EQ (p->isBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}

TEST (ProcessorShell, DeclaresFifteenParametersInOrder)
{
    auto p = std::make_unique<Processor>();
    const auto& all = p->getParameters();
    // The later ones come last: hosts address the earlier ones by their place.
    const juce::StringArray ids { "inputGain", "threshold", "confidence", "smoothing", "release",
                                  "tempo",     "key",       "scale",      "monitor",   "preview",
                                  "stability", "align",     "alignLive",  "pitchBend", "bendRange" };
    // A parameter that is added or removed without updating the list stops the test here, before
    // the two lists are compared place by place.
    ASSERT_EQ (all.size(), ids.size());

    for (int i = 0; i < ids.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), ids[i]);
        EXPECT_EQ (ranged->getVersionHint(), 1) << ids[i];
        EXPECT_TRUE (ranged->getLabel().isEmpty()) << ids[i];
    }
}

TEST (ProcessorShell, FloatParametersHaveTheirRangesAndDefaults)
{
    const std::vector<FloatParameterCase> cases {
        { "inputGain", "Input gain", -24.0f, 24.0f, 0.0f },
        { "threshold", "Sensitivity threshold", -72.0f, -12.0f, -40.0f },
        { "confidence", "Pitch confidence", 0.0f, 1.0f, 0.7f },
        { "smoothing", "Note smoothing", 0.0f, 100.0f, 15.0f },
        { "release", "Note release", 20.0f, 300.0f, 80.0f },
        { "tempo", "Tempo", 40.0f, 240.0f, 120.0f },
        { "stability", "Note stability", 0.0f, 100.0f, 65.0f },
    };

    auto p = std::make_unique<Processor>();
    for (const auto& c : cases)
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameter (*p, c.id));
        ASSERT_NE (f, nullptr) << c.id;
        EXPECT_EQ (f->getName (100), c.name);
        EXPECT_FLOAT_EQ (f->range.start, c.low) << c.id;
        EXPECT_FLOAT_EQ (f->range.end, c.high) << c.id;
        // No interval and a skew of 1 make the range continuous and linear: for the tempo, 40 to
        // 240, a host value of 0.4 is 40 + 0.4 * 200 = 120.
        EXPECT_FLOAT_EQ (f->range.interval, 0.0f) << c.id;
        EXPECT_FLOAT_EQ (f->range.skew, 1.0f) << c.id;
        EXPECT_FALSE (f->range.symmetricSkew) << c.id;
        EXPECT_FLOAT_EQ (f->get(), c.defaultValue) << c.id;
        // The default is reported on the 0 to 1 scale, so it is converted back first: an input
        // gain of 0 dB in -24 to 24 is reported as 0.5. The cast is needed because JUCE makes this
        // getter private in AudioParameterFloat but public in the base class.
        EXPECT_FLOAT_EQ (f->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue()),
                         c.defaultValue)
            << c.id;
        EXPECT_FLOAT_EQ (p->parameters.getRawParameterValue (c.id)->load(), c.defaultValue) << c.id;
    }
}

TEST (ProcessorShell, ChoiceAndSwitchParametersHaveTheirChoicesAndDefaults)
{
    const std::vector<ChoiceParameterCase> choices {
        { "key", "Key", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0 },
        { "scale", "Scale", { "Chromatic", "Major", "Minor" }, 0 },
        { "bendRange", "Bend range", { "2 semitones", "12 semitones", "24 semitones", "48 semitones" }, 0 },
    };

    auto p = std::make_unique<Processor>();
    for (const auto& c : choices)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter (*p, c.id));
        ASSERT_NE (choice, nullptr) << c.id;
        EXPECT_EQ (choice->getName (100), c.name);
        EXPECT_EQ (choice->choices, c.choices);
        EXPECT_EQ (choice->getIndex(), c.defaultIndex);
        // The raw value of a choice is its index as a float, not a 0 to 1 fraction.
        EXPECT_FLOAT_EQ (p->parameters.getRawParameterValue (c.id)->load(), (float) c.defaultIndex);
    }

    // Each entry holds the id, the displayed name and the default state.
    const std::vector<std::tuple<const char*, const char*, bool>> switches {
        { "monitor", "Input monitoring", false },       { "preview", "Preview sound", true },
        { "align", "Align notes to the voice", false }, { "alignLive", "Align live MIDI (adds latency)", false },
        { "pitchBend", "Pitch bend", false },
    };

    for (const auto& [id, name, on] : switches)
    {
        auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter (*p, id));
        ASSERT_NE (toggle, nullptr) << id;
        EXPECT_EQ (toggle->getName (100), name);
        EXPECT_EQ (toggle->get(), on) << id;
        EXPECT_FLOAT_EQ (p->parameters.getRawParameterValue (id)->load(), on ? 1.0f : 0.0f) << id;
    }
}

// Covers the reading side alone: NaN and infinities give the parameter's default, while finite
// values pass even outside the declared range, such as a tempo of 300 where the parameter ends at
// 240.
TEST (ProcessorShell, TypedValuesReplaceOnlyNonFiniteOnesWithTheDefault)
{
    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    using Values = lum::params::Values;
    struct Case
    {
        const char* id;
        float raw;
        // Integer and boolean readings are converted to float so that one table can hold them all.
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        float (*read) (const Values&);
        float expected;
    };
    // Indices drop their fraction, so 4.7 reads as 4, and are limited to a million, so 3.0e9, too
    // large for a 32-bit int, still converts. A switch is on at 0.5 and off at 0.4. With NaN,
    // preview reads as on and align as off, following their own defaults.
    const std::vector<Case> cases {
        { "inputGain", notANumber, [] (const Values& v) { return v.inputGainDb(); }, 0.0f },
        { "threshold", inf, [] (const Values& v) { return v.thresholdDb(); }, -40.0f },
        { "confidence", -inf, [] (const Values& v) { return v.confidence(); }, 0.7f },
        // Finite values are not clamped here.
        { "tempo", 300.0f, [] (const Values& v) { return v.tempoBpm(); }, 300.0f },
        { "key", 4.0f, [] (const Values& v) { return (float) v.key(); }, 4.0f },
        { "key", 4.7f, [] (const Values& v) { return (float) v.key(); }, 4.0f },
        { "scale", 3.0e9f, [] (const Values& v) { return (float) v.scale(); }, 1.0e6f },
        { "bendRange", notANumber, [] (const Values& v) { return (float) v.bendRange(); }, 0.0f },
        { "preview", notANumber, [] (const Values& v) { return v.preview() ? 1.0f : 0.0f; }, 1.0f },
        { "preview", 0.4f, [] (const Values& v) { return v.preview() ? 1.0f : 0.0f; }, 0.0f },
        { "stability", 12.5f, [] (const Values& v) { return v.stability(); }, 12.5f },
        { "align", notANumber, [] (const Values& v) { return v.align() ? 1.0f : 0.0f; }, 0.0f },
        { "alignLive", 0.5f, [] (const Values& v) { return v.alignLive() ? 1.0f : 0.0f; }, 1.0f },
    };

    auto p = std::make_unique<Processor>();
    for (const auto& c : cases)
    {
        // Writing to the atomic directly skips the parameter's own range conversion, which is how
        // NaN or 300 can get there. The processor is shared by the cases, but each one stores its
        // value before reading it.
        p->parameters.getRawParameterValue (c.id)->store (c.raw);
        EXPECT_FLOAT_EQ (c.read (p->values), c.expected) << c.id << " " << c.raw;
    }
}

TEST (ProcessorShell, ParameterChangesReachTheTypedValues)
{
    auto p = std::make_unique<Processor>();
    auto* tempo = parameter (*p, "tempo");
    // The host side speaks 0 to 1: a tempo of 90 becomes (90 - 40) / 200 = 0.25 and is converted
    // back on arrival, hence the small tolerance below.
    tempo->setValueNotifyingHost (tempo->convertTo0to1 (90.0f));
    EXPECT_NEAR (p->values.tempoBpm(), 90.0f, 1.0e-3f);

    auto* scale = parameter (*p, "scale");
    // Index 2 is the last of three choices, so it is sent as 1.0 and must come back as exactly 2.
    scale->setValueNotifyingHost (scale->convertTo0to1 (2.0f));
    EXPECT_EQ (p->values.scale(), 2);

    auto* pitchBend = parameter (*p, "pitchBend");
    pitchBend->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (p->values.pitchBend());
}

// Both instances come from createPluginFilter, the factory function JUCE's plugin wrappers call,
// and are alive at the same time when their ids are compared.
TEST (ProcessorShell, EveryInstanceHasItsOwnId)
{
    std::unique_ptr<juce::AudioProcessor> a (createPluginFilter());
    std::unique_ptr<juce::AudioProcessor> b (createPluginFilter());
    // These pointers only look at the objects; a and b keep the ownership.
    auto* first = dynamic_cast<Processor*> (a.get());
    auto* second = dynamic_cast<Processor*> (b.get());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    const auto idOf = [] (const Processor& p) { return LumMIDIProcessorProbe::instanceId (p); };
    // The length check also guards the last one, since containsOnly accepts an empty string.
    // Together they require exactly 32 lowercase hexadecimal digits.
    EXPECT_EQ (idOf (*first).length(), 32);
    EXPECT_NE (idOf (*first), idOf (*second));
    EXPECT_TRUE (idOf (*first).containsOnly ("0123456789abcdef"));
}
