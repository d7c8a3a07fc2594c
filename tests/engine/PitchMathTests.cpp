// The numeric rules shared by the tracker and the note engine, checked at their exact edges
// (ties and boundaries that a real signal cannot hit exactly).

#include "PitchMath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using lum::PitchMath;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct ClampCase
{
    float x, lo, hi, fallback, expected;
};

TEST (PitchMath, FiniteClampReplacesNonFiniteAndClampsTheRest)
{
    const ClampCase cases[] {
        { nan, 0.0f, 1.0f, 0.5f, 0.5f },         { inf, 0.0f, 1.0f, 0.5f, 0.5f },
        { -inf, -100.0f, 0.0f, -40.0f, -40.0f }, { -3.0f, 0.0f, 1.0f, 0.5f, 0.0f },
        { 7.0f, 0.0f, 1.0f, 0.5f, 1.0f },        { 0.25f, 0.0f, 1.0f, 0.5f, 0.25f },
        { -12.0f, -12.0f, 12.0f, 0.0f, -12.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PitchMath::finiteClamp (c.x, c.lo, c.hi, c.fallback), c.expected) << c.x;
}

TEST (PitchMath, KeysWrapIntoOneOctave)
{
    const int cases[][2] { { -1, 11 }, { -12, 0 }, { -13, 11 },    { 0, 0 },      { 11, 11 },
                           { 12, 0 },  { 25, 1 },  { INT_MIN, 4 }, { INT_MAX, 7 } };
    for (const auto& c : cases)
        EXPECT_EQ (PitchMath::wrapKey (c[0]), c[1]) << c[0];
}

TEST (PitchMath, FrequencyToMidiNote)
{
    EXPECT_DOUBLE_EQ (PitchMath::midiFromHz (440.0), 69.0);
    EXPECT_DOUBLE_EQ (PitchMath::midiFromHz (880.0), 81.0);
    EXPECT_DOUBLE_EQ (PitchMath::midiFromHz (55.0), 33.0);
    EXPECT_NEAR (PitchMath::midiFromHz (261.6255653), 60.0, 1e-9);
}

TEST (PitchMath, DetectionThresholdFollowsTracking)
{
    EXPECT_FLOAT_EQ (PitchMath::detectionThreshold (0.5f), 0.18f);
    EXPECT_FLOAT_EQ (PitchMath::detectionThreshold (0.0f), 0.1f);
    EXPECT_FLOAT_EQ (PitchMath::detectionThreshold (1.0f), 0.26f);
}

struct ScaleCase
{
    float pitch;
    std::uint16_t mask;
    int root;
    float expected;
};

// The tracker's own snap: the full mask rounds halves away from zero, the others take the lower
// of two equally near notes.
TEST (PitchMath, TrackerSnapRoundsHalvesAwayButBreaksScaleTiesDownward)
{
    const ScaleCase cases[] {
        { 60.5f, 0x0FFF, 0, 61.0f },   { 60.49f, 0x0FFF, 0, 60.0f }, { -0.5f, 0x0FFF, 0, -1.0f },
        { 2.5f, 0x0FFF, 7, 3.0f },     { 61.0f, 0x0AB5, 0, 60.0f }, // major on C: C# is as near to C as to D
        { 61.5f, 0x0AB5, 0, 62.0f },   { 61.2f, 0x0AB5, 0, 62.0f },  { 60.9f, 0x0AB5, 0, 60.0f },
        { 63.0f, 0x0AB5, 2, 62.0f },   // D major: D# lies between D and E
        { 61.37f, 0x0000, 0, 61.37f }, // an empty mask leaves the pitch alone
        { 64.2f, 0x0001, 0, 60.0f },   // only C allowed
        { 66.0f, 0x0001, 0, 60.0f },   // 60 and 72 equally near: the lower
        { 61.0f, 0x05AD, 9, 60.0f },   // A minor
        { 64.9f, 0x0295, 0, 64.0f },   // major pentatonic has no F
        { 65.5f, 0x0295, 0, 64.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PitchMath::nearestInScale (c.pitch, c.mask, c.root), c.expected)
            << c.pitch << " mask " << c.mask << " root " << c.root;
}

struct SnapCase
{
    std::uint16_t mask;
    int root, minMidi, maxMidi;
    float pitch;
    int expected;
};

int engineSnap (const SnapCase& c)
{
    PitchMath::NoteTable below {}, above {};
    PitchMath::buildAllowedNotes (c.mask, c.root, c.minMidi, c.maxMidi, below, above);
    return PitchMath::snapToAllowed (c.pitch, below, above);
}

// The note engine's snap takes halves downward even in the chromatic scale.
TEST (PitchMath, EngineSnapTakesTheLowerNoteOnTies)
{
    const SnapCase cases[] {
        { 0x0FFF, 0, 0, 127, 60.5f, 60 },  { 0x0FFF, 0, 0, 127, 60.51f, 61 },
        { 0x0FFF, 0, 0, 127, 60.49f, 60 }, { 0x0FFF, 0, 0, 127, 60.0f, 60 },
        { 0x0AB5, 0, 0, 127, 61.0f, 60 }, // major on C
        { 0x0AB5, 0, 0, 127, 61.2f, 62 },  { 0x0AB5, 0, 0, 127, 63.0f, 62 },
        { 0x05AD, 9, 0, 127, 61.0f, 60 },                                    // minor with key A
        { 0x05AD, 9, 0, 127, 61.6f, 62 },  { 0x05AD, 9, 0, 127, 68.0f, 67 }, // G# between G and A
        { 0x0001, 0, 0, 127, 66.0f, 60 },                                    // custom: C only
        { 0x0FFF, 0, 36, 96, 20.3f, 36 },                                    // below the range: the lowest allowed
        { 0x0FFF, 0, 36, 96, 120.0f, 96 },                                   // above the range: the highest allowed
        { 0x0FFF, 0, 36, 96, -1.0f, 36 },  { 0x0FFF, 0, 0, 127, 300.0f, 127 },
        { 0x0FFF, 0, 61, 61, 20.0f, 61 },  { 0x0AB5, 0, 61, 61, 61.0f, -1 }, // the range holds no note of the scale
        { 0x0000, 0, 0, 127, 60.0f, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (engineSnap (c), c.expected) << c.pitch << " mask " << c.mask << " root " << c.root;
}

TEST (PitchMath, AllowedNoteTablesHoldTheNeighbours)
{
    PitchMath::NoteTable below {}, above {};
    PitchMath::buildAllowedNotes (0x0AB5, 2, 40, 80, below, above); // D major, 40..80

    EXPECT_EQ (below[0], -1);
    EXPECT_EQ (above[0], 40);  // E
    EXPECT_EQ (below[60], 59); // C is not in D major; B is
    EXPECT_EQ (above[60], 61);
    EXPECT_EQ (below[62], 62);
    EXPECT_EQ (above[62], 62);
    EXPECT_EQ (below[127], 79); // G (79) is the last allowed note up to 80
    EXPECT_EQ (above[81], -1);
}

TEST (PitchMath, MedianOfThePitchHistoryTakesTheUpperMiddleValue)
{
    const float history[] { 61.0f, 59.0f, 60.5f, 58.0f, 62.0f };
    EXPECT_EQ (PitchMath::upperMedian (history, 1), 61.0f);
    EXPECT_EQ (PitchMath::upperMedian (history, 2), 61.0f); // 59, 61: the upper
    EXPECT_EQ (PitchMath::upperMedian (history, 3), 60.5f);
    EXPECT_EQ (PitchMath::upperMedian (history, 4), 60.5f); // 58, 59, 60.5, 61
    EXPECT_EQ (PitchMath::upperMedian (history, 5), 60.5f);
    EXPECT_EQ (history[0], 61.0f); // left in place
    EXPECT_EQ (history[3], 58.0f);
}

TEST (PitchMath, HoldCentsGrowWithStabilityUpToACent)
{
    EXPECT_FLOAT_EQ (PitchMath::holdCents (25.0f, 65.0f), 38.0f);
    EXPECT_FLOAT_EQ (PitchMath::holdCents (25.0f, 0.0f), 25.0f);
    EXPECT_FLOAT_EQ (PitchMath::holdCents (90.0f, 65.0f), 100.0f);
}

struct HoldCase
{
    float decision;
    int sounding, target;
    float hysteresis, stability;
    bool holds;
};

TEST (PitchMath, HysteresisKeepsTheSoundingNoteUpToItsLimit)
{
    const HoldCase cases[] {
        { 60.87f, 60, 61, 25.0f, 65.0f, true },   { 60.89f, 60, 61, 25.0f, 65.0f, false },
        { 60.13f, 61, 60, 25.0f, 65.0f, true },                                          // the same limit going down
        { 60.11f, 61, 60, 25.0f, 65.0f, false },  { 60.75f, 60, 61, 25.0f, 0.0f, true }, // exactly on the limit: kept
        { 60.76f, 60, 61, 25.0f, 0.0f, false },   { 60.51f, 60, 61, 0.0f, 0.0f, false },
        { 62.2f, 60, 62, 100.0f, 100.0f, true }, // two notes apart, a full semitone of hold
        { 62.6f, 60, 63, 100.0f, 100.0f, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PitchMath::holdsSoundingNote (c.decision, c.sounding, c.target,
                                                 PitchMath::holdCents (c.hysteresis, c.stability)),
                   c.holds)
            << c.decision << " sounding " << c.sounding << " target " << c.target;
}

// Steps of 32 samples a duration needs at a rate, the way the note engine counts them.
int stepsFor (float ms, double rate)
{
    int steps = 1;
    while ((double) (steps * 32) < (double) ms * rate * 0.001)
        ++steps;
    return steps;
}

struct ChangeCase
{
    float stability, confidence;
    int semitones;
    float ms;
    int stepsAt48k;
};

TEST (PitchMath, ChangeTimeDependsOnStabilityLeapAndConfidence)
{
    const ChangeCase cases[] {
        { 65.0f, 1.0f, 2, 54.0f, 81 },   { 65.0f, 1.0f, -2, 54.0f, 81 },   { 65.0f, 1.0f, 10, 54.0f, 81 },
        { 65.0f, 1.0f, 11, 73.5f, 111 }, { 65.0f, 1.0f, -12, 73.5f, 111 }, { 65.0f, 1.0f, 12, 73.5f, 111 },
        { 0.0f, 1.0f, 12, 15.0f, 23 },   { 65.0f, 0.5f, 2, 67.5f, 102 },   { 100.0f, 0.0f, 12, 157.5f, 237 },
    };
    for (const auto& c : cases)
    {
        const auto ms = PitchMath::changeTimeMs (c.stability, c.confidence, c.semitones);
        EXPECT_FLOAT_EQ (ms, c.ms) << c.stability << " " << c.confidence << " " << c.semitones;
        EXPECT_EQ (stepsFor (ms, 48000.0), c.stepsAt48k);
    }
}

struct VelocityCase
{
    float levelDb, thresholdDb, sensitivity;
    int expected;
};

TEST (PitchMath, VelocityFollowsTheLevelAboveTheThreshold)
{
    const VelocityCase cases[] {
        { -40.0f, -40.0f, 0.7f, 30 },  { -20.0f, -40.0f, 0.7f, 74 },
        { 0.0f, -40.0f, 0.7f, 119 },   { 6.0f, -40.0f, 0.7f, 119 },
        { -60.0f, -40.0f, 0.7f, 30 },  { -12.0f, -12.0f, 0.7f, 30 }, // a threshold of -12 dB spans 12 dB
        { -6.0f, -12.0f, 0.7f, 74 },   { 0.0f, -12.0f, 0.7f, 119 },
        { -6.0f, -6.0f, 0.7f, 30 }, // thresholds above -12 dB still span 12 dB
        { 0.0f, -6.0f, 0.7f, 74 },     { -30.0f, -40.0f, 0.0f, 100 },
        { -40.0f, -40.0f, 1.0f, 1 },   { 0.0f, -40.0f, 1.0f, 127 },
        { -99.0f, -100.0f, 0.7f, 31 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PitchMath::velocityFor (c.levelDb, c.thresholdDb, c.sensitivity), c.expected)
            << c.levelDb << " dB, threshold " << c.thresholdDb << ", sensitivity " << c.sensitivity;
}

} // namespace
