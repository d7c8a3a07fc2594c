// When the note engine starts, keeps, changes and ends notes, driven by real tones through the
// real tracker. Timing is counted in control steps of 32 samples since prepare.

#include "EngineHarness.h"
#include "PitchMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace enginetest;
using lum::PitchMath;

namespace
{
// At 48 kHz the tracker's first analysis completes with sample 2048 (index 2047), which is
// also the end of control step 63.
constexpr long long firstAnalysisSample = 2047;
constexpr long long firstVoicedStep = 63;

std::vector<TimedEvent> noteOns (const std::vector<TimedEvent>& events)
{
    std::vector<TimedEvent> result;
    for (const auto& e : events)
        if (isNoteOn (e))
            result.push_back (e);
    return result;
}

// Index in run.steps of the first step at or after `from` whose readings fail the voicing test.
size_t firstUnvoicedStep (const EngineRun& run, size_t from)
{
    for (auto i = from; i < run.steps.size(); ++i)
        if (! readingVoiced (run.steps[i], run.parameters))
            return i;
    return run.steps.size();
}

TEST (NoteOnset, SoundsAfterTheSmoothingTimeWhateverTheChunkSize)
{
    const auto tone = lumtest::sine (440.0, rate48k, 0.5);
    for (const int chunk : { 1, 32, 100, 256, 777, 2048 })
    {
        EngineRun run;
        run.feed (tone, chunk);
        ASSERT_EQ (run.events.size(), 1u) << chunk;
        const auto& on = run.events.front();
        // 15 ms = 720 samples: the 23rd voiced step, 704 samples after the first one.
        EXPECT_EQ (on.sample, firstAnalysisSample + 704) << chunk;
        EXPECT_EQ (on.status, 0x90);
        EXPECT_EQ (on.data1, 69);
        EXPECT_GT (on.data2, 0);
    }
}

TEST (NoteOnset, TheFirstVoicedStepIsTheFirstAnalysisAndSmoothingZeroSoundsThere)
{
    EngineRun observed;
    observed.feed (lumtest::sine (440.0, rate48k, 0.2), stepSamples);
    ASSERT_EQ (firstUnvoicedStep (observed, 0), 0u);
    for (size_t i = 0; i < (size_t) firstVoicedStep; ++i)
        ASSERT_FALSE (readingVoiced (observed.steps[i], observed.parameters)) << i;
    for (auto i = (size_t) firstVoicedStep; i < observed.steps.size(); ++i)
        ASSERT_TRUE (readingVoiced (observed.steps[i], observed.parameters)) << i;

    auto p = EngineRun::chromaticFullRange();
    p.attackMs = 0.0f;
    EngineRun run (rate48k, p);
    run.feed (lumtest::sine (440.0, rate48k, 0.2));
    ASSERT_EQ (run.events.size(), 1u);
    EXPECT_EQ (run.events.front().sample, firstAnalysisSample);
}

TEST (NoteOnset, VelocityFollowsTheLevelAtTheNoteOn)
{
    struct Case
    {
        float amplitude, thresholdDb;
        int low, high;
    };
    const Case cases[] {
        { 0.1414f, -40.0f, 73, 75 },   // about -20 dB
        { 1.4142f, -40.0f, 118, 119 }, // about 0 dB
        { 3.0f, -40.0f, 119, 119 },    // above 0 dB
        { 0.7071f, -12.0f, 73, 75 },   // -6 dB over a 12 dB scale
        { 0.0146f, -40.0f, 30, 31 },   // just above the threshold
    };
    for (const auto& c : cases)
    {
        auto p = EngineRun::chromaticFullRange();
        p.thresholdDb = c.thresholdDb;
        EngineRun run (rate48k, p);
        run.feed (lumtest::sine (440.0, rate48k, 0.3, c.amplitude), stepSamples);
        ASSERT_EQ (run.events.size(), 1u) << c.amplitude;

        const auto& on = run.events.front();
        const auto level = run.steps[(size_t) stepOf (on.sample)].levelDb;
        EXPECT_EQ (on.data2, PitchMath::velocityFor (level, c.thresholdDb, 0.7f)) << c.amplitude;
        EXPECT_GE (on.data2, c.low) << c.amplitude << " at " << level << " dB";
        EXPECT_LE (on.data2, c.high) << c.amplitude << " at " << level << " dB";
    }
}

TEST (NoteOnset, LevelAndConfidenceThresholdsAreInclusive)
{
    auto p = EngineRun::chromaticFullRange();
    p.attackMs = 0.0f;
    const auto tone = lumtest::sine (440.0, rate48k, 0.2);

    EngineRun observed (rate48k, p);
    observed.feed (tone, stepSamples);
    const auto& first = observed.steps[(size_t) firstVoicedStep];
    ASSERT_LT (first.confidence, 1.0f);

    auto firstNoteAt = [&] (lum::MidiParameters q)
    {
        EngineRun run (rate48k, q);
        run.feed (tone);
        return run.events.empty() ? -1LL : run.events.front().sample;
    };

    auto atLevel = p;
    atLevel.thresholdDb = first.levelDb;
    EXPECT_EQ (firstNoteAt (atLevel), firstAnalysisSample);
    atLevel.thresholdDb = std::nextafter (first.levelDb, 0.0f);
    EXPECT_NE (firstNoteAt (atLevel), firstAnalysisSample);

    auto atConfidence = p;
    atConfidence.confidence = first.confidence;
    EXPECT_EQ (firstNoteAt (atConfidence), firstAnalysisSample);
    atConfidence.confidence = std::nextafter (first.confidence, 1.0f);
    EXPECT_NE (firstNoteAt (atConfidence), firstAnalysisSample);
}

TEST (NoteRelease, EndsAfterTheReleaseTimeOfUnvoicedSteps)
{
    struct Case
    {
        float releaseMs;
        long long steps; // unvoiced steps up to and including the note-off
    };
    const Case cases[] { { 80.0f, 120 }, { 40.0f, 60 }, { 0.0f, 1 }, { 0.6f, 1 }, { 0.7f, 2 } };
    for (const auto& c : cases)
    {
        auto p = EngineRun::chromaticFullRange();
        p.releaseMs = c.releaseMs;
        EngineRun run (rate48k, p);
        run.feed (tones ({ { 440.0, 0.5 }, { 440.0, 0.5, 0.0f } }), stepSamples);

        ASSERT_EQ (run.events.size(), 2u) << c.releaseMs;
        const auto& off = run.events.back();
        EXPECT_TRUE (isNoteOff (off));
        EXPECT_EQ (off.status, 0x80);
        EXPECT_EQ (off.data1, 69);
        EXPECT_EQ (off.data2, 0);

        const auto silentFrom = firstUnvoicedStep (run, (size_t) stepOf (run.events.front().sample));
        EXPECT_EQ (stepOf (off.sample), (long long) silentFrom + c.steps - 1) << c.releaseMs;
    }
}

TEST (NoteRelease, SwitchingDetectionOffEndsTheNoteAtTheNextStep)
{
    EngineRun run;
    const auto tone = lumtest::sine (440.0, rate48k, 1.0);
    const std::vector<float> first (tone.begin(), tone.begin() + 4000);
    const std::vector<float> rest (tone.begin() + 4000, tone.end());
    run.feed (first, 1000);
    ASSERT_EQ (run.events.size(), 1u);

    run.parameters.pitchEnabled = false;
    run.feed (rest, 1000);
    ASSERT_EQ (run.events.size(), 2u);
    const auto& off = run.events.back();
    EXPECT_TRUE (isNoteOff (off));
    EXPECT_EQ (off.data1, 69);
    EXPECT_EQ (off.sample, 4031); // sample 4000 starts step 125, which ends with sample 4031
}

TEST (NoteRelease, AShortGapNeitherEndsNorRestartsTheNote)
{
    const auto signal = tones ({ { 440.0, 0.5 }, { 440.0, 0.05, 0.0f }, { 440.0, 0.5 } });

    EngineRun run;
    run.feed (signal, stepSamples);
    ASSERT_EQ (run.events.size(), 1u);
    EXPECT_TRUE (isNoteOn (run.events.front()));

    // The gap is long enough to clear the pitch history (40 ms) but shorter than the release.
    const auto gapStart = firstUnvoicedStep (run, (size_t) firstVoicedStep);
    auto gapEnd = gapStart;
    while (gapEnd < run.steps.size() && ! readingVoiced (run.steps[gapEnd], run.parameters))
        ++gapEnd;
    EXPECT_GE (gapEnd - gapStart, 60u);
    EXPECT_LT (gapEnd - gapStart, 120u);

    // With a release shorter than the gap the note ends and sounds again.
    auto p = EngineRun::chromaticFullRange();
    p.releaseMs = 40.0f;
    EngineRun shortRelease (rate48k, p);
    shortRelease.feed (signal, stepSamples);
    ASSERT_EQ (shortRelease.events.size(), 3u);
    EXPECT_TRUE (isNoteOff (shortRelease.events[1]));
    EXPECT_TRUE (isNoteOn (shortRelease.events[2]));
    EXPECT_EQ (shortRelease.events[2].data1, 69);
}

TEST (NoteChange, HysteresisHoldsTheSoundingNoteUpToItsLimit)
{
    struct Case
    {
        float stability;
        double decision;
        bool moves;
    };
    // Limits: 60.88 with 25 cents and stability 65 (38 cents), 60.75 with stability 0.
    const Case cases[] {
        { 65.0f, 60.87, false }, { 65.0f, 60.89, true }, { 0.0f, 60.74, false }, { 0.0f, 60.76, true }
    };
    for (const auto& c : cases)
    {
        auto p = EngineRun::chromaticFullRange();
        p.stability = c.stability;
        EngineRun run (rate48k, p);
        run.feed (tones ({ { lumtest::hzFromMidi (60.0), 0.4 }, { calibratedHz (c.decision), 0.8 } }), stepSamples);

        ASSERT_GE (run.events.size(), 1u);
        EXPECT_EQ (run.events[0].data1, 60);
        const auto tail = run.steps.back().pitch;
        EXPECT_NEAR (tail, c.decision, 0.002) << "calibration";
        if (c.moves)
        {
            ASSERT_EQ (run.events.size(), 3u) << c.decision;
            EXPECT_TRUE (isNoteOff (run.events[1]));
            EXPECT_EQ (run.events[1].data1, 60);
            EXPECT_TRUE (isNoteOn (run.events[2]));
            EXPECT_EQ (run.events[2].data1, 61);
            EXPECT_EQ (run.events[1].sample, run.events[2].sample);
        }
        else
        {
            EXPECT_EQ (run.events.size(), 1u) << c.decision;
        }
    }
}

// The candidate of a sounding note's median can only change when the pitch history takes an
// entry: the step after the note-on, then every 8 steps (256 samples) from 8 steps after it.
bool historyEntryStep (long long step, long long noteOnStep)
{
    const auto since = step - noteOnStep;
    return since == 1 || (since >= 8 && since % 8 == 0);
}

TEST (NoteChange, ChangeTimeGrowsForLeaps)
{
    struct Case
    {
        double toHz;
        int toNote;
        long long steps; // 54 ms or 73.5 ms at confidence 1
    };
    // Tones with a whole number of decimated samples per period read with a confidence of 1.
    const Case cases[] { { 12000.0 / 45.0, 60, 81 }, { 600.0, 74, 111 } };
    const auto switchSample = (long long) (0.5 * rate48k);

    for (const auto& c : cases)
    {
        EngineRun run;
        run.feed (tones ({ { 300.0, 0.5 }, { c.toHz, 0.5 } }), stepSamples);

        ASSERT_EQ (run.events.size(), 3u) << c.toHz;
        const auto& on = run.events[0];
        const auto& off = run.events[1];
        const auto& change = run.events[2];
        EXPECT_EQ (on.data1, 62);
        EXPECT_TRUE (isNoteOff (off));
        EXPECT_EQ (off.data1, 62);
        EXPECT_TRUE (isNoteOn (change));
        EXPECT_EQ (change.data1, c.toNote);
        EXPECT_EQ (off.sample, change.sample);

        const auto noteOnStep = stepOf (on.sample);
        const auto changeStep = stepOf (change.sample);
        for (auto s = noteOnStep; s <= changeStep; ++s)
            ASSERT_TRUE (readingVoiced (run.steps[(size_t) s], run.parameters)) << s;
        ASSERT_EQ (run.steps[(size_t) changeStep].confidence, 1.0f);

        // The new target was first counted `steps` steps before the change, counting both ends.
        const auto candidateStart = changeStep - (c.steps - 1);
        EXPECT_TRUE (historyEntryStep (candidateStart, noteOnStep)) << c.toHz << ": change at step " << changeStep;
        EXPECT_GT (candidateStart, stepOf (switchSample));
        EXPECT_LT (candidateStart, stepOf (switchSample) + 64);
    }
}

TEST (NoteChange, AfterAGapThatClearsTheHistoryANewPitchCountsFromItsFirstReading)
{
    // 62 sounds; 50 ms of silence (over 40 ms: the pitch history is cleared, the note stays);
    // then 64. Each tone has a whole number of decimated samples per period.
    EngineRun run;
    run.feed (tones ({ { 300.0, 0.5 }, { 300.0, 0.05, 0.0f }, { 12000.0 / 36.0, 0.5 } }), stepSamples);

    ASSERT_EQ (run.events.size(), 3u);
    EXPECT_EQ (run.events[0].data1, 62);
    EXPECT_TRUE (isNoteOff (run.events[1]));
    EXPECT_EQ (run.events[2].data1, 64);

    const auto gapStart = firstUnvoicedStep (run, (size_t) firstVoicedStep);
    auto resumed = gapStart;
    while (! readingVoiced (run.steps[resumed], run.parameters))
        ++resumed;
    ASSERT_GE (resumed - gapStart, 60u);

    // Only the new readings count: the change follows the change time (81 steps at a
    // confidence of 1) from the first voiced step, instead of waiting for old entries to leave.
    const auto steps = stepOf (run.events[2].sample) - (long long) resumed + 1;
    EXPECT_GE (steps, 81);
    EXPECT_LE (steps, 82);
}

TEST (NoteChange, AKeyOrScaleChangeMovesTheNoteThroughTheChangeRule)
{
    EngineRun run;
    const auto tone = tones ({ { lumtest::hzFromMidi (61.3), 1.5 } });
    const std::vector<float> first (tone.begin(), tone.begin() + 24000);
    const std::vector<float> rest (tone.begin() + 24000, tone.end());
    run.feed (first, stepSamples);
    ASSERT_EQ (run.events.size(), 1u);
    EXPECT_EQ (run.events[0].data1, 61);

    run.parameters.scale = 1; // major on C: C# is out, 61.3 is nearer to D
    run.feed (rest, stepSamples);
    ASSERT_EQ (run.events.size(), 3u);
    EXPECT_EQ (run.events[1].data1, 61);
    EXPECT_TRUE (isNoteOff (run.events[1]));
    EXPECT_EQ (run.events[2].data1, 62);

    // 54 ms at a confidence just under 1: 81 or 82 steps from the first step after the switch.
    const auto steps = stepOf (run.events[2].sample) - stepOf (24000) + 1;
    EXPECT_GE (steps, 81);
    EXPECT_LE (steps, 82);
}

struct SnapCase
{
    int scale, key;
    std::uint16_t customMask;
    int transpose, minMidi, maxMidi;
    double tone;
    int expected; // -1: no note at all
};

TEST (NoteSnap, NotesFollowKeyScaleTranspositionAndRange)
{
    const SnapCase cases[] {
        { 0, 0, 0x0FFF, 0, 0, 127, 60.3, 60 },
        { 0, 0, 0x0FFF, 0, 0, 127, 60.7, 61 },
        { 1, 0, 0x0FFF, 0, 0, 127, 61.3, 62 }, // major on C
        { 1, 0, 0x0FFF, 0, 0, 127, 60.8, 60 },
        { 2, 9, 0x0FFF, 0, 0, 127, 61.3, 62 },  // A minor
        { 2, -3, 0x0FFF, 0, 0, 127, 61.3, 62 }, // key -3 is A
        { 2, 9, 0x0FFF, 0, 0, 127, 68.3, 69 },
        { 7, 5, 0x0001, 0, 0, 127, 64.2, 60 }, // past the table: the custom mask, root C
        { 0, 0, 0x0FFF, 12, 0, 127, 60.3, 72 },
        { 0, 0, 0x0FFF, -100, 0, 127, 69.0, 21 }, // transposition clamped to -48
        { 0, 0, 0x0FFF, 0, 0, 55, 60.3, 55 },
        { 0, 0, 0x0FFF, 0, 64, 50, 60.3, 64 }, // maxMidi below minMidi is raised to it
        { 1, 0, 0x0FFF, 0, 61, 61, 61.0, -1 }, // nothing allowed: never voiced
    };
    for (const auto& c : cases)
    {
        auto p = EngineRun::chromaticFullRange();
        p.scale = c.scale;
        p.key = c.key;
        p.customMask = c.customMask;
        p.transpose = c.transpose;
        p.minMidi = c.minMidi;
        p.maxMidi = c.maxMidi;
        EngineRun run (rate48k, p);
        run.feed (tones ({ { lumtest::hzFromMidi (c.tone), 0.3 } }));
        if (c.expected < 0)
        {
            EXPECT_TRUE (run.events.empty()) << c.tone;
            continue;
        }
        ASSERT_EQ (noteOns (run.events).size(), 1u) << c.tone;
        EXPECT_EQ (run.events.front().data1, c.expected)
            << "scale " << c.scale << " key " << c.key << " tone " << c.tone;
    }
}

TEST (NoteSnap, AMelodyGivesOneNotePerSungNote)
{
    const std::vector<lumtest::MelodyNote> tune { { 60, 0.3 }, { 62, 0.3 }, { 64, 0.3 },
                                                  { -1, 0.2 }, { 67, 0.4 }, { -1, 0.3 } };
    EngineRun run;
    run.feed (lumtest::melody (tune, rate48k), 256);

    std::vector<int> sounded;
    for (const auto& e : noteOns (run.events))
        sounded.push_back (e.data1);
    EXPECT_EQ (sounded, (std::vector<int> { 60, 62, 64, 67 }));

    // Every note-on is ended before the next one starts, and the last one ends in the rest.
    int sounding = -1;
    for (const auto& e : run.events)
    {
        if (isNoteOn (e))
        {
            EXPECT_EQ (sounding, -1);
            sounding = e.data1;
        }
        else if (isNoteOff (e))
        {
            EXPECT_EQ (e.data1, sounding);
            sounding = -1;
        }
    }
    EXPECT_EQ (sounding, -1);
}

} // namespace
