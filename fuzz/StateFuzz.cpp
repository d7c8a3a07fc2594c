// Fuzz target for the state loader: arbitrary bytes go to setStateInformation, as a state file
// picked in the Options menu would, then one audio block runs and the state is saved.
//
// Checked on every input, aborting on the first failure:
// - every parameter is finite and inside its range, and the take is one the processor can trust;
// - a block the state block check refuses changes nothing (the save before and after match);
// - a block that loads saves a state that reloads, in a fresh processor, to the same bytes.
// The sanitizers and libFuzzer's time and memory limits catch everything else (hangs, huge
// allocations, deep recursion, undefined behaviour).

#include "LumMIDIProcessor.h"
#include "StateBlockCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state-fuzz: %s\n", what);
    std::abort();
}

void check (bool condition, const char* what)
{
    if (! condition)
        fail (what);
}

void runBlock (LumMIDIProcessor& p)
{
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
}

juce::MemoryBlock save (LumMIDIProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void checkSane (const LumMIDIProcessor& p)
{
    for (const auto& spec : lum::params::specs)
    {
        const auto* id = spec.id;
        const auto value = p.parameters.getRawParameterValue (id)->load();
        const auto range = p.parameters.getParameterRange (id);
        check (std::isfinite (value) && value >= range.start && value <= range.end,
               "a parameter is not finite or out of range");
    }

    const auto take = p.snapshot();
    check (take.notes.size() <= (size_t) LumMIDIProcessor::maxNotes, "too many notes");
    check (take.tempo >= 20.0 && take.tempo <= 400.0, "take tempo out of range");
    check (take.lengthBeats >= 0.0 && take.lengthBeats <= 1000000.0, "take length out of range");
    check (! take.recording && ! take.playing, "a loaded take is recording or playing");

    for (const auto& n : take.notes)
    {
        check (n.pitch >= 0 && n.pitch <= 127, "note pitch out of range");
        check (n.velocity > 0.0f && n.velocity <= 1.0f, "note velocity out of range");
        check (std::isfinite (n.startBeat) && n.startBeat >= 0.0, "note start out of range");
        check (std::isfinite (n.lengthBeats) && n.lengthBeats > 0.0, "note length out of range");
        check (n.startBeat + n.lengthBeats <= 1000000.0, "note ends too late");
    }

    check (take.bends.size() <= (size_t) lum::maxTakeBends, "too many bend points");
    for (size_t i = 0; i < take.bends.size(); ++i)
    {
        const auto& b = take.bends[i];
        check (std::isfinite (b.beat) && b.beat >= 0.0, "bend point position out of range");
        check (std::isfinite (b.cents) && std::abs (b.cents) <= 4800.0f, "bend point cents out of range");
        check (i == 0 || b.beat >= take.bends[i - 1].beat, "bend points out of order");
        const auto inside =
            std::any_of (take.notes.begin(), take.notes.end(),
                         [&] (const auto& n) { return b.beat >= n.startBeat && b.beat < n.startBeat + n.lengthBeats; });
        check (inside, "a bend point outside every note");
    }
}

std::unique_ptr<LumMIDIProcessor> preparedProcessor()
{
    auto p = std::make_unique<LumMIDIProcessor>();
    p->prepareToPlay (48000.0, 256);
    return p;
}

struct Fuzzing
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<LumMIDIProcessor> processor = preparedProcessor();
};

Fuzzing& fuzzing()
{
    static Fuzzing instance;
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = *fuzzing().processor;
    const auto before = save (p);

    p.setStateInformation (data, (int) size);
    runBlock (p);
    const auto after = save (p);
    checkSane (p);

    if (! StateBlockCheck::isWellFormed (data, size))
    {
        check (after == before, "a refused block changed the state");
        return 0;
    }

    auto fresh = preparedProcessor();
    fresh->setStateInformation (after.getData(), (int) after.getSize());
    runBlock (*fresh);
    check (save (*fresh) == after, "a saved state does not reload to itself");
    return 0;
}
