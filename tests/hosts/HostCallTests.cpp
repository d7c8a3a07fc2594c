// The processor called the way plug-in hosts call it, in every order their formats allow:
// blocks before prepareToPlay, blocks of any length (zero, and longer than announced) in one
// run, repeated prepareToPlay with rate changes, a mono layout, and the host's bypass. Each
// gets the processor's own fallback, the same notes, and never a crash or a lost take.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace proctest;

namespace
{
// Three sung notes with gaps: enough to tell timing, pitch and order apart.
std::vector<float> sungMelody (double rate)
{
    return lumtest::melody ({ { 62, 0.4 }, { -1, 0.15 }, { 67, 0.45 }, { -1, 0.15 }, { 64, 0.4 }, { -1, 0.3 } }, rate);
}

std::vector<int> pitches (const std::vector<Message>& messages)
{
    std::vector<int> out;
    for (const auto& m : noteOns (messages))
        out.push_back (m.data1);
    return out;
}

bool allFinite (const std::vector<float>& samples)
{
    for (const auto x : samples)
        if (! std::isfinite (x) || std::abs (x) > 4.0f)
            return false;
    return true;
}

// A processor that no host has prepared yet, with a driver that does not prepare it either.
struct Unprepared
{
    OwnedProcessor owned;
    lumtest::ProcessorDriver driver { *owned.processor, 2, 512 };
};

std::vector<Note> recordMelody (Rig& rig)
{
    EXPECT_TRUE (rig.processor->startRecording());
    rig.run (sungMelody (48000.0), 512);
    rig.processor->stopRecording();
    rig.silence (512);
    const auto take = rig.snapshot();
    EXPECT_EQ (take.notes.size(), 3u) << "the melody did not record";
    return take.notes;
}

void expectSameNotes (const std::vector<Note>& got, const std::vector<Note>& expected)
{
    ASSERT_EQ (got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].pitch, expected[i].pitch) << i;
        EXPECT_EQ (got[i].startBeat, expected[i].startBeat) << i;
        EXPECT_EQ (got[i].lengthBeats, expected[i].lengthBeats) << i;
    }
}
} // namespace

//==============================================================================
TEST (HostCalls, BlocksBeforePrepareToPlayDetectNothingAndKeepARestoredTake)
{
    // A take saved by an earlier session, restored by the host before it prepares the processor.
    std::vector<Note> saved;
    juce::MemoryBlock state;
    {
        Rig rig;
        saved = recordMelody (rig);
        rig.processor->getStateInformation (state);
    }

    Unprepared host;
    host.driver.keepOutput = true;
    host.owned.processor->setStateInformation (state.getData(), (int) state.getSize());
    const auto before = host.driver.run (sungMelody (48000.0), 512);
    EXPECT_TRUE (allFinite (host.driver.output[0]));
    EXPECT_TRUE (allFinite (host.driver.output[1]));
    expectSameNotes (host.driver.snapshot().notes, saved);

    // Unprepared, the note engine has no rate to work at and stays silent; the host's first
    // prepareToPlay starts it, and the take is still the restored one.
    EXPECT_TRUE (pitches (before).empty());
    host.driver.prepare (48000.0, 512);
    EXPECT_EQ (pitches (host.driver.run (sungMelody (48000.0), 512)), (std::vector<int> { 62, 67, 64 }));
    expectSameNotes (host.driver.snapshot().notes, saved);
}

TEST (HostCalls, BlocksOfEveryLengthInOneRunGiveTheSameMidi)
{
    const auto signal = sungMelody (48000.0);
    Rig reference (48000.0, 2, 512);
    const auto expected = reference.run (signal, 512);
    ASSERT_EQ (pitches (expected), (std::vector<int> { 62, 67, 64 }));

    // Announced 256, then blocks as hosts deliver them: zero-length ones, odd ones, and some
    // longer than announced.
    Rig host (48000.0, 2, 256);
    const size_t pattern[] { 0, 1, 37, 256, 0, 1000, 4096, 3, 255, 9000, 0, 128 };
    std::vector<Message> got;
    size_t start = 0;
    for (size_t i = 0; start < signal.size(); ++i)
    {
        const auto n = std::min (pattern[i % std::size (pattern)], signal.size() - start);
        const auto* x = signal.data() + start;
        const auto messages = host.block ((int) n, [x] (int, int s) { return x[(size_t) s]; });
        got.insert (got.end(), messages.begin(), messages.end());
        start += n;
    }
    EXPECT_EQ (got, expected);
}

TEST (HostCalls, RepeatedPrepareToPlayAndRateChangesKeepTheTakeAndTheNotes)
{
    Rig rig;
    const auto recorded = recordMelody (rig);

    struct Prepare
    {
        double rate;
        int block;
    };
    for (const auto p : { Prepare { 96000.0, 128 }, Prepare { 96000.0, 128 }, Prepare { 44100.0, 1024 },
                          Prepare { 44100.0, 32 }, Prepare { 22050.0, 4096 } })
    {
        rig.prepare (p.rate, p.block);
        expectSameNotes (rig.snapshot().notes, recorded);
        EXPECT_EQ (pitches (rig.run (sungMelody (p.rate), p.block)), (std::vector<int> { 62, 67, 64 }))
            << p.rate << " Hz, blocks of " << p.block;
        rig.silence (p.block);
        expectSameNotes (rig.snapshot().notes, recorded);
    }
}

TEST (HostCalls, AMonoTrackHearsTheSameNotesAsAStereoOne)
{
    OwnedProcessor mono;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (mono.processor->setBusesLayout (layout));
    ASSERT_EQ (mono.processor->getTotalNumInputChannels(), 1);

    lumtest::ProcessorDriver host (*mono.processor, 1, 512);
    host.keepOutput = true;
    host.prepare (48000.0, 512);
    mono.processor->parameters.getRawParameterValue ("monitor")->store (1.0f);
    const auto signal = sungMelody (48000.0);
    const auto got = host.run (signal, 512);

    Rig stereo (48000.0, 2, 512);
    EXPECT_EQ (got, stereo.run (signal, 512));
    ASSERT_EQ (host.output[0].size(), signal.size());
    EXPECT_TRUE (allFinite (host.output[0]));
}

TEST (HostCalls, BypassPassesTheInputSilencesTheReceiversOnceAndKeepsTheTake)
{
    Rig rig;
    const auto recorded = recordMelody (rig);
    ASSERT_FALSE (noteOns (rig.run (lumtest::sungTone (440.0, 48000.0, 0.6), 2048)).empty())
        << "no note sounding before the bypass";

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    for (int round = 0; round < 3; ++round)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 512; ++s)
                audio.setSample (ch, s, 0.25f * std::sin (0.05f * (float) (s + ch)));
        const auto input = audio;
        // Clicks while the host bypasses LumMIDI must not act when the bypass ends.
        rig.processor->startRecording();
        rig.processor->clearTake();
        rig.processor->processBlockBypassed (audio, midi);

        const auto messages = lumtest::messagesOf (midi);
        if (round == 0)
        {
            ASSERT_EQ (messages.size(), 1u) << "the first bypassed block ends what LumMIDI started";
            EXPECT_TRUE (messages[0].isAllNotesOff());
            EXPECT_EQ (messages[0].sample, 0);
        }
        else
        {
            EXPECT_TRUE (messages.empty()) << "round " << round;
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 512; ++s)
                ASSERT_EQ (audio.getSample (ch, s), input.getSample (ch, s)) << "the input passes through";
    }

    // Back from the bypass, detection starts over and the take is still there, not recording.
    const auto after = rig.silence (512);
    ASSERT_FALSE (after.empty());
    EXPECT_TRUE (after.front().isAllNotesOff());
    EXPECT_FALSE (rig.snapshot().recording);
    expectSameNotes (rig.snapshot().notes, recorded);
    EXPECT_EQ (pitches (rig.run (sungMelody (48000.0), 512)), (std::vector<int> { 62, 67, 64 }));
}

// A host that loads the built-in program, as an LV2 host loads the bundle's preset "Default":
// every parameter goes back to its default and the host hears of each one that moved.
TEST (HostCalls, TheProgramDefaultSetsEveryParameterToItsDefaultAndTellsTheHost)
{
    struct HeardByHost : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            changed.insert (index);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> changed;
    };

    OwnedProcessor owned;
    auto& processor = *owned.processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), (int) lum::params::count);
    for (auto* p : parameters)
        p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 1.0f : 0.0f);

    HeardByHost host;
    processor.addListener (&host);
    ASSERT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    processor.setCurrentProgram (0);
    processor.removeListener (&host);

    for (auto* p : parameters)
    {
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (64);
        EXPECT_TRUE (host.changed.count (p->getParameterIndex()) == 1) << p->getName (64) << " was not announced";
    }
}
