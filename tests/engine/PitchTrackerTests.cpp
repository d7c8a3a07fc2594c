// The pitch tracker driven directly with generated signals.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using lum::PitchEngine;
using lum::PitchEngineProbe;
using lum::PitchParameters;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The settings the note engine gives the tracker: analysis only.
PitchParameters analyser()
{
    // With enabled off, the audio comes out as the input delayed by the latency, which the
    // pass-through tests below compare sample by sample. The second flag keeps the readings coming
    // all the same.
    PitchParameters p;
    p.enabled = false;
    p.analyseWhenBypassed = true;
    return p;
}

// One set of outputs as it stands after a sample. Both feed and PlainTracker fill it by position,
// so the order of the members matters.
struct Reading
{
    // Without a pitch these hold -1, 0 and -1.
    float pitch, confidence, target;
    bool operator== (const Reading& o) const
    {
        // Three floats leave no padding between them, so comparing the bytes compares the values.
        // 0.0 and -0.0 count as different here.
        return std::memcmp (this, &o, sizeof (Reading)) == 0; // bitwise, NaN-safe
    }
};

// Owns one engine whose state carries over between calls: a second feed continues the same stream,
// as the reset and switch-off tests need. A test that wants a fresh window makes a new Tracker.
class Tracker
{
public:
    explicit Tracker (double rate, const PitchParameters& p = analyser()) : engine (std::make_unique<PitchEngine>())
    {
        // The settings are stored first and survive prepare, so they already apply to the first
        // sample.
        engine->setParameters (p);
        // The 512 does not limit the calls made here: several tests hand the whole signal to
        // process in one block.
        engine->prepare (rate, 512);
    }

    // Feeds one sample at a time and returns the reading after each one.
    std::vector<Reading> feed (std::vector<float> signal)
    {
        std::vector<Reading> readings;
        readings.reserve (signal.size());
        for (auto& x : signal)
        {
            // process works in place and writes the delayed output over x. That is why the signal
            // is taken by value, and the caller's copy stays usable as a reference.
            float* channel[1] { &x };
            engine->process (channel, 1, 1);
            readings.push_back ({ engine->detectedMidi(), engine->confidence(), engine->targetMidi() });
        }
        return readings;
    }

    // The signal must hold at least one sample, since back() on an empty list is undefined.
    Reading last (const std::vector<float>& signal) { return feed (signal).back(); }

    std::unique_ptr<PitchEngine> engine;
};

// 1-based number of the first sample after which a pitch was reported, or -1.
long long firstPitchSample (const std::vector<Reading>& readings)
{
    // The index is zero-based and the result one-based, so a pitch first seen in readings[2047]
    // gives 2048.
    for (size_t i = 0; i < readings.size(); ++i)
        if (readings[i].pitch >= 0.0f)
            return (long long) i + 1;
    return -1;
}

// Stricter than finding no first pitch: a stray confidence or target at a single sample also fails
// it. An empty list passes.
bool neverPitched (const std::vector<Reading>& readings)
{
    for (const auto& r : readings)
        if (r.pitch != -1.0f || r.confidence != 0.0f || r.target != -1.0f)
            return false;
    return true;
}

TEST (PitchTracker, StartsEmptyWithTheDefaults)
{
    const auto tracker = std::make_unique<PitchEngine>();
    EXPECT_EQ (tracker->detectedMidi(), -1.0f);
    EXPECT_EQ (tracker->confidence(), 0.0f);
    EXPECT_EQ (tracker->targetMidi(), -1.0f);
    // Before prepare the latency is already the one for 48 kHz, 512 x 4.
    EXPECT_EQ (tracker->latencySamples(), 2048);

    const auto& p = PitchEngineProbe::parameters (*tracker);
    EXPECT_TRUE (p.enabled);
    EXPECT_FALSE (p.analyseWhenBypassed);
    EXPECT_EQ (p.customMask, 0x0FFF);
    EXPECT_EQ (p.tracking, 0.5f);
    // -1 means no fixed target, so the detected pitch decides the target.
    EXPECT_EQ (p.midiTargetMidi, -1.0f);
}

TEST (PitchTracker, FirstPitchComesWithTheTwoThousandFortyEighthSample)
{
    Tracker tracker (48000.0);
    const auto readings = tracker.feed (lumtest::sine (440.0, 48000.0, 0.1));

    // Covers samples 1 to 2047. At 48 kHz an analysis falls on every 256th sample, and 2048 is the
    // eighth of them, so the window fills exactly when an analysis is due.
    for (size_t i = 0; i + 1 < 2048; ++i)
        ASSERT_EQ (readings[i].pitch, -1.0f) << "sample " << i + 1;

    const auto& first = readings[2047];
    EXPECT_NEAR (first.pitch, 69.0f, 0.02f);
    EXPECT_NEAR (first.confidence, 1.0f, 0.01f);
    EXPECT_EQ (first.target, 69.0f);
}

struct RateCase
{
    double rate;
    int factor;
};

// Decimation keeps the analysis rate near 12 kHz; the window, and so the first pitch and the
// latency, spans 512 decimated samples.
TEST (PitchTracker, DecimationFollowsTheSampleRate)
{
    // The factor is the rate over 12000, rounded, and at least 1. 17999 gives 1.4999 and stays at
    // 1, 18000 gives 1.5 and becomes 2, 88200 gives 7.35 and becomes 7. 8000 and 384000 lie just
    // inside the accepted rates; 7999 and 400000 are refused in a later test.
    const RateCase cases[] { { 8000.0, 1 },  { 16000.0, 1 }, { 17999.0, 1 },   { 18000.0, 2 },
                             { 22050.0, 2 }, { 32000.0, 3 }, { 44100.0, 4 },   { 48000.0, 4 },
                             { 88200.0, 7 }, { 96000.0, 8 }, { 192000.0, 16 }, { 384000.0, 32 } };
    for (const auto& c : cases)
    {
        Tracker tracker (c.rate);
        EXPECT_EQ (tracker.engine->latencySamples(), 512 * c.factor) << c.rate;

        // Long enough to pass the first full window at any factor: at 48 kHz 600 x 4 + 480 = 2880
        // samples, where 2048 are needed.
        const auto readings = tracker.feed (lumtest::sine (440.0, c.rate, 600.0 * c.factor / c.rate + 0.01));
        // 512 is a multiple of the 64 decimated samples between analyses, so the first pitch is
        // not held up until a later analysis, whatever the factor.
        EXPECT_EQ (firstPitchSample (readings), 512 * c.factor) << c.rate;
        EXPECT_NEAR (readings.back().pitch, 69.0f, 0.03f) << c.rate;
    }
}

struct RangeCase
{
    double rate, hz;
    float expected; // -1 for no pitch at all
};

// Lags are searched from about 1 kHz down to about 55 Hz, and never past 254 decimated samples.
TEST (PitchTracker, LagRangeLimitsWhatCanBeRead)
{
    const RangeCase cases[] {
        { 48000.0, 1500.0, 78.26f },          // above the shortest lag: read an octave down
        { 48000.0, 1000.0, 83.27f },          // a period of 12 decimated samples: the shortest lag
        { 48000.0, 12000.0 / 218.0, 33.01f }, // the longest lag, 218
        { 48000.0, 12000.0 / 219.0, -1.0f },  // one past it
        { 48000.0, 110.0, 45.0f },
        { 48000.0, 60.0, 34.51f },
        { 48000.0, 54.0, -1.0f }, // below 55 Hz: nothing
        { 48000.0, 50.0, -1.0f },
        { 16000.0, 70.0, 37.18f },
        { 16000.0, 60.0, -1.0f }, // the 254-lag cap: nothing below about 63 Hz
        { 16000.0, 16000.0 / 254.0, 35.35f },
        { 16000.0, 16000.0 / 255.0, -1.0f },
        { 44100.0, 440.0, 69.0f }, // analysed at 11025 Hz
        { 44100.0, 110.0, 45.0f },
        { 96000.0, 220.0, 57.0f },
    };
    for (const auto& c : cases)
    {
        Tracker tracker (c.rate);
        // A negative expectation is checked against every reading, not only the last, so a pitch
        // that flickers up while the window fills would fail too.
        const auto readings = tracker.feed (lumtest::sine (c.hz, c.rate, 0.5));
        if (c.expected < 0.0f)
            EXPECT_TRUE (neverPitched (readings)) << c.rate << " Hz rate, tone " << c.hz;
        else
            EXPECT_NEAR (readings.back().pitch, c.expected, 0.02f) << c.rate << " Hz rate, tone " << c.hz;
    }
}

TEST (PitchTracker, RefusedRatesNeverYieldAPitchButStillPassAudioThrough)
{
    // One rate on either side of the accepted range, then values that cannot serve as a rate at
    // all.
    const double rates[] { 7999.0, 400000.0, std::nan (""), std::numeric_limits<double>::infinity(), 0.0, -48000.0 };
    for (const auto rate : rates)
    {
        Tracker tracker (rate);
        EXPECT_EQ (tracker.engine->latencySamples(), 2048) << rate;

        // The tone is made for 48 kHz because most of the refused rates could not give it a
        // length. For this test it is only a known row of samples.
        auto signal = lumtest::sine (440.0, 48000.0, 0.5);
        const auto input = signal;
        const auto readings = tracker.feed (signal);
        EXPECT_TRUE (neverPitched (readings)) << rate;

        // feed() works on its own copy; run a block through to see the delayed output.
        Tracker block (rate);
        float* channel[1] { signal.data() };
        block.engine->process (channel, 1, (int) signal.size());
        // The delay line starts out as zeros, so the first 2048 outputs are silent and output i is
        // input i - 2048 from then on.
        for (size_t i = 0; i < signal.size(); ++i)
            ASSERT_EQ (signal[i], i < 2048 ? 0.0f : input[i - 2048]) << rate << " at " << i;
    }
}

TEST (PitchTracker, QuietInputIsGatedAsSilence)
{
    struct Case
    {
        double hz;
        float amplitude;
        bool pitched;
    };
    // The gate measures the low-passed signal: at 1 kHz the two 1800 Hz poles pass 0.765 of the
    // amplitude, so the -80 dB mean square falls at an amplitude of about 1.85e-4.
    const Case cases[] { { 440.0, 0.0f, false }, { 440.0, 1.0e-4f, false },   { 440.0, 3.0e-4f, true },
                         { 440.0, 0.5f, true },  { 1000.0, 1.75e-4f, false }, { 1000.0, 1.95e-4f, true } };
    // Worked through for 1 kHz: 1.75e-4 x 0.765 = 1.34e-4, whose mean square is 0.90e-8 and so
    // under the gate of 1e-8. 1.95e-4 x 0.765 = 1.49e-4 gives 1.11e-8 and is read.
    for (const auto& c : cases)
    {
        Tracker tracker (48000.0);
        const auto reading = tracker.last (lumtest::sine (c.hz, 48000.0, 0.3, c.amplitude));
        EXPECT_EQ (reading.pitch >= 0.0f, c.pitched) << c.hz << " Hz at " << c.amplitude;
        if (! c.pitched)
        {
            EXPECT_EQ (reading.confidence, 0.0f);
        }
    }
}

TEST (PitchTracker, SilenceAfterAToneClearsThePitch)
{
    Tracker tracker (48000.0);
    // 10240 samples, so the last sample of the tone is also the sample of an analysis and the
    // count below starts from a known point.
    const auto toneEnd = 256 * 40; // a whole number of analysis intervals
    auto signal = lumtest::sine (440.0, 48000.0, toneEnd / 48000.0);
    lumtest::append (signal, lumtest::silence (48000.0, 0.1));
    const auto readings = tracker.feed (signal);

    EXPECT_GE (readings[(size_t) toneEnd - 1].pitch, 0.0f);
    // Once the newest 256 decimated samples (1024 input samples) are silent, the next analysis clears.
    const auto cleared = (size_t) toneEnd + 1024 + 256;
    // cleared is sample 11520, at index 11519. The analysis before it, at 11264, can still find
    // the tail of the low-pass at the start of its newest half, so its result is left open. From
    // 11520 on nothing may bring the pitch back.
    for (size_t i = cleared - 1; i < readings.size(); ++i)
    {
        ASSERT_EQ (readings[i].pitch, -1.0f) << i;
        ASSERT_EQ (readings[i].confidence, 0.0f) << i;
        ASSERT_EQ (readings[i].target, -1.0f) << i;
    }
}

TEST (PitchTracker, NonFiniteSamplesCountAsZeroAndLoudOnesAreClamped)
{
    const auto clean = lumtest::sungTone (196.0, 48000.0, 0.5);
    auto broken = clean;
    auto zeroed = clean;
    auto huge = clean;
    auto limited = clean;
    const float bad[] { nan, inf, -inf };
    // 97 shares no factor with the decimation by 4 or the interval of 256, so the replaced samples
    // fall on changing positions within both.
    for (size_t i = 0; i < clean.size(); i += 97)
    {
        // The three bad values take turns: NaN at 0, infinity at 97, minus infinity at 194, NaN
        // again at 291.
        broken[i] = bad[(i / 97) % 3];
        zeroed[i] = 0.0f;
        huge[i] = (i / 97) % 2 ? 1.0e9f : -3.0e7f;
        limited[i] = (i / 97) % 2 ? 16.0f : -16.0f;
    }

    // The readings must match bit for bit, which works only if samples are cleaned before they
    // reach the low-pass. A NaN in the filter's state would stay there and spoil everything after
    // it.
    EXPECT_EQ (Tracker (48000.0).feed (broken), Tracker (48000.0).feed (zeroed));
    EXPECT_EQ (Tracker (48000.0).feed (huge), Tracker (48000.0).feed (limited));

    // And the tone still reads right after a burst of non-finite samples.
    auto burst = std::vector<float> (4096, nan);
    lumtest::append (burst, lumtest::sine (440.0, 48000.0, 0.2));
    EXPECT_NEAR (Tracker (48000.0).last (burst).pitch, 69.0f, 0.02f);

    // The pass-through carries the cleaned-up sample.
    Tracker block (48000.0);
    auto signal = broken;
    float* channel[1] { signal.data() };
    block.engine->process (channel, 1, (int) signal.size());
    // The comparison starts at 2048, where the first input sample comes out of the delay.
    for (size_t i = 2048; i < signal.size(); ++i)
        ASSERT_EQ (signal[i], zeroed[i - 2048]) << i;
}

TEST (PitchTracker, PassesBothChannelsThroughWithTheLatencyAndAnalysesOnlyTheFirst)
{
    const auto tone = lumtest::sine (440.0, 48000.0, 0.2);
    const auto other = lumtest::sine (1000.0, 48000.0, 0.2, 0.3f);
    const auto n = (int) tone.size();

    auto delayed = [] (const std::vector<float>& in, size_t i) { return i < 2048 ? 0.0f : in[i - 2048]; };

    {
        // process overwrites its channels, so it gets copies, and tone and other stay as the
        // reference.
        auto a = tone, b = other, c = other;
        float* channels[3] { a.data(), b.data(), c.data() };
        Tracker tracker (48000.0);
        tracker.engine->process (channels, 3, n);
        for (size_t i = 0; i < tone.size(); ++i)
        {
            ASSERT_EQ (a[i], delayed (tone, i)) << i;
            ASSERT_EQ (b[i], delayed (other, i)) << i;
            ASSERT_EQ (c[i], other[i]) << i; // channels past the second are ignored
        }
        // The second channel carries 1000 Hz, near note 83. Reading 69 shows that it is not mixed
        // into the analysis.
        EXPECT_NEAR (tracker.engine->detectedMidi(), 69.0f, 0.02f);
    }
    {
        // A null second channel reads as silence and gets nothing back.
        auto a = tone;
        float* channels[2] { a.data(), nullptr };
        Tracker tracker (48000.0);
        tracker.engine->process (channels, 2, n);
        // One sample past the latency is enough here: it shows that the first channel is still
        // delayed when the second is missing.
        EXPECT_EQ (a[3000], tone[3000 - 2048]);
        EXPECT_NEAR (tracker.engine->detectedMidi(), 69.0f, 0.02f);
    }
    {
        // A null first channel is analysed as silence; the second still passes through.
        auto b = tone;
        float* channels[2] { nullptr, b.data() };
        Tracker tracker (48000.0);
        tracker.engine->process (channels, 2, n);
        EXPECT_EQ (b[3000], tone[3000 - 2048]);
        // The tone on the second channel must not stand in for the missing first one.
        EXPECT_EQ (tracker.engine->detectedMidi(), -1.0f);
    }
}

TEST (PitchTracker, StoresInputClampedToSixteen)
{
    std::vector<float> signal (2048, 0.0f);
    const std::vector<float> loud { 100.0f, -100.0f, 12.0f, -16.5f, 16.0f, inf, nan };
    const std::vector<float> stored { 16.0f, -16.0f, 12.0f, -16.0f, 16.0f, 0.0f, 0.0f };
    signal.insert (signal.begin(), loud.begin(), loud.end());

    Tracker tracker (48000.0);
    float* channel[1] { signal.data() };
    // The seven loud samples come first and 2048 zeros follow, just enough to push all seven out
    // at the end of the same block, at indices 2048 to 2054.
    tracker.engine->process (channel, 1, (int) signal.size());
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ (signal[2048 + i], stored[i]) << i;
}

TEST (PitchTracker, EmptyCallsChangeNothing)
{
    Tracker tracker (48000.0);
    auto tone = lumtest::sine (440.0, 48000.0, 0.1);
    // A separate copy, so that any write by the calls below shows up against tone.
    auto probe = tone;
    float* channels[1] { probe.data() };

    tracker.engine->process (nullptr, 1, 100);
    tracker.engine->process (channels, 0, 100);
    tracker.engine->process (channels, -1, 100);
    tracker.engine->process (channels, 1, 0);
    tracker.engine->process (channels, 1, -8);
    // The check after this one covers the counters: had a call with 100 samples moved them on, the
    // first pitch would no longer fall on sample 2048.
    EXPECT_EQ (probe, tone);

    // The window still fills from the first real sample.
    EXPECT_EQ (firstPitchSample (tracker.feed (tone)), 2048);
}

TEST (PitchTracker, ResetStartsTheWindowOver)
{
    Tracker tracker (48000.0);
    // 4800 samples end 192 into an analysis interval. If reset left that count standing, analyses
    // would fall at 64, 320 and so on, and the first one with a full window at 2112 instead of
    // 2048.
    const auto tone = lumtest::sine (440.0, 48000.0, 0.1);
    ASSERT_GE (tracker.last (tone).pitch, 0.0f);

    tracker.engine->reset();
    // The outputs are cleared by reset itself, not by the next analysis.
    EXPECT_EQ (tracker.engine->detectedMidi(), -1.0f);
    EXPECT_EQ (tracker.engine->confidence(), 0.0f);
    EXPECT_EQ (tracker.engine->targetMidi(), -1.0f);
    EXPECT_EQ (firstPitchSample (tracker.feed (tone)), 2048);
}

TEST (PitchTracker, AnalysisRunsOnlyWhenEnabledOrAskedToWhileBypassed)
{
    struct Case
    {
        bool enabled, analyseWhenBypassed, pitched;
    };
    // Either flag alone is enough to get a pitch; only with both off does the analysis stay
    // silent.
    const Case cases[] { { false, false, false }, { true, false, true }, { false, true, true }, { true, true, true } };
    for (const auto& c : cases)
    {
        auto p = analyser();
        p.enabled = c.enabled;
        p.analyseWhenBypassed = c.analyseWhenBypassed;
        Tracker tracker (48000.0, p);
        EXPECT_EQ (tracker.last (lumtest::sine (440.0, 48000.0, 0.1)).pitch >= 0.0f, c.pitched)
            << c.enabled << c.analyseWhenBypassed;
    }

    // Switching the analysis off clears the outputs at the next analysis.
    Tracker tracker (48000.0);
    // Exactly 2048 samples, so the feed ends on an analysis and the 256 samples further down make
    // up one whole interval.
    ASSERT_GE (tracker.last (lumtest::sine (440.0, 48000.0, 2048 / 48000.0)).pitch, 0.0f);
    auto off = analyser();
    off.analyseWhenBypassed = false;
    tracker.engine->setParameters (off);
    const auto readings = tracker.feed (lumtest::sine (440.0, 48000.0, 256 / 48000.0));
    // Storing the settings does not touch the outputs. Up to the 255th sample the old reading
    // stands, and the 256th brings the analysis that clears it.
    EXPECT_GE (readings[254].pitch, 0.0f);
    EXPECT_EQ (readings[255].pitch, -1.0f);
    EXPECT_EQ (readings[255].confidence, 0.0f);
}

struct TargetCase
{
    int scale, key;
    std::uint16_t customMask;
    float transpose, fixedTarget;
    double midi;    // the tone
    float expected; // target note
};

TEST (PitchTracker, TargetSnapsToTheScaleAndAddsTheTransposition)
{
    // The snap comes first and the transposition after it, so a target need not be a whole note:
    // 61.3 snaps to 61 and -0.5 makes it 60.5. In the custom case a mask shifted by key 7 would
    // allow G and give 67, so 60 shows that the key has no part in it.
    const TargetCase cases[] {
        { 0, 0, 0x0FFF, 0.0f, -1.0f, 61.3, 61.0f }, { 1, 0, 0x0FFF, 0.0f, -1.0f, 61.3, 62.0f }, // major on C
        { 1, 0, 0x0FFF, 0.0f, -1.0f, 60.7, 60.0f }, { 2, 9, 0x0FFF, 0.0f, -1.0f, 61.3, 62.0f }, // A minor
        { 2, 9, 0x0FFF, 0.0f, -1.0f, 65.8, 65.0f }, { 3, 0, 0x0FFF, 0.0f, -1.0f, 65.3, 64.0f }, // major pentatonic
        { 4, 2, 0x0FFF, 0.0f, -1.0f, 65.7, 65.0f },                                             // D dorian: F natural
        { 5, 7, 0x0001, 0.0f, -1.0f, 64.2, 60.0f }, // custom: only C, the key is ignored
        { 0, 0, 0x0FFF, 2.0f, -1.0f, 61.3, 63.0f }, { 0, 0, 0x0FFF, -0.5f, -1.0f, 61.3, 60.5f },
        { 0, 0, 0x0FFF, 1.0f, 50.0f, 61.3, 51.0f }, // a fixed target replaces the pitch
    };
    for (const auto& c : cases)
    {
        auto p = analyser();
        p.scale = c.scale;
        p.key = c.key;
        p.customMask = c.customMask;
        p.transposeSemitones = c.transpose;
        p.midiTargetMidi = c.fixedTarget;
        Tracker tracker (48000.0, p);
        const auto reading = tracker.last (lumtest::sine (lumtest::hzFromMidi (c.midi), 48000.0, 0.1));
        // The pitch is reported as sung; scale, transposition and fixed target act on the target
        // only.
        EXPECT_NEAR (reading.pitch, c.midi, 0.02) << c.midi;
        EXPECT_EQ (reading.target, c.expected) << "scale " << c.scale << " key " << c.key << " tone " << c.midi;
    }
}

TEST (PitchTracker, SettingsAreNormalisedWhenStored)
{
    PitchParameters in;
    // Four rules are at work: the key wraps around the octave, the mask keeps its lower twelve
    // bits, finite values are clamped to their range, and non-finite ones take the default. So
    // humanize at minus infinity becomes 0.2, not the lower end.
    in.key = -1;
    in.scale = 9;
    in.customMask = 0xFFFF;
    in.retuneMs = nan;
    in.amount = 3.0f;
    in.humanize = -inf;
    in.tracking = nan;
    in.transposeSemitones = -20.0f;
    in.vibratoCents = 1000.0f;
    in.vibratoRateHz = 0.0f;
    in.midiTargetMidi = 200.0f;

    PitchEngine tracker;
    tracker.setParameters (in);
    // A reference to the settings inside the engine, so the checks after the second setParameters
    // and after prepare see the new values without asking again.
    const auto& p = PitchEngineProbe::parameters (tracker);
    EXPECT_EQ (p.key, 11);
    EXPECT_EQ (p.scale, 5);
    EXPECT_EQ (p.customMask, 0x0FFF);
    EXPECT_EQ (p.retuneMs, 30.0f);
    EXPECT_EQ (p.amount, 1.0f);
    EXPECT_EQ (p.humanize, 0.2f);
    EXPECT_EQ (p.tracking, 0.5f);
    EXPECT_EQ (p.transposeSemitones, -12.0f);
    EXPECT_EQ (p.vibratoCents, 100.0f);
    EXPECT_EQ (p.vibratoRateHz, 0.1f);
    EXPECT_EQ (p.midiTargetMidi, 127.0f);

    // The second round goes for the opposite edges. A fixed target below zero ends up as -1, which
    // is the same as having none.
    in.key = 13;
    in.scale = -4;
    in.customMask = 0xF123;
    in.retuneMs = 5000.0f;
    in.tracking = inf;
    in.transposeSemitones = nan;
    in.vibratoRateHz = 99.0f;
    in.midiTargetMidi = -7.0f;
    tracker.setParameters (in);
    EXPECT_EQ (p.key, 1);
    EXPECT_EQ (p.scale, 0);
    EXPECT_EQ (p.customMask, 0x0123);
    EXPECT_EQ (p.retuneMs, 1000.0f);
    EXPECT_EQ (p.tracking, 0.5f);
    EXPECT_EQ (p.transposeSemitones, 0.0f);
    EXPECT_EQ (p.vibratoRateHz, 12.0f);
    EXPECT_EQ (p.midiTargetMidi, -1.0f);

    // prepare re-applies the stored settings and keeps them.
    tracker.prepare (96000.0, 256);
    EXPECT_EQ (p.key, 1);
    // 512 x 8 at 96 kHz: prepare takes up the new rate while the settings stay.
    EXPECT_EQ (tracker.latencySamples(), 4096);
}

// A tone in noise whose dips sit between the strictest and the most lenient threshold, so the
// tracking amount decides what is read.
std::vector<float> noisyToneAt (double rate)
{
    // TrackingSetsTheThresholdAndFallsBackToTheDefault needs this mix to read differently at 0,
    // 0.5 and 1. Another level, length or seed may make two of them agree and stop that test at
    // its first checks.
    auto signal = lumtest::sine (220.0, rate, 1.0, 0.3f);
    const auto noise = lumtest::whiteNoise (rate, 1.0, 0.7f, 7);
    // The noise is indexed by the length of the tone, so both must be made with the same rate and
    // duration.
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += noise[i];
    return signal;
}

std::vector<float> noisyTone()
{
    return noisyToneAt (48000.0);
}

// The analysis as a plain loop, written from its description: low-pass, decimate, and at every
// 64th decimated sample one pass over all lags with a single running sum. The tracker keeps
// partial sums between analyses; both must read the same.
class PlainTracker
{
public:
    // The factor follows the rule checked in DecimationFollowsTheSampleRate. The coefficient is
    // that of a one-pole low-pass at 1800 Hz, about 0.21 at 48 kHz.
    explicit PlainTracker (double rate)
        : rate_ (rate),
          factor_ (std::lround (rate / 12000.0) < 2 ? 1 : (int) std::lround (rate / 12000.0)),
          coefficient_ ((float) (1.0 - std::exp (-2.0 * 3.14159265358979323846 * 1800.0 / rate)))
    {
    }

    // The order is part of the result: clean, clamp, filter, decimate, analyse. Between analyses
    // the last reading is returned unchanged, which gives one reading per input sample.
    Reading push (float x)
    {
        if (! std::isfinite (x))
            x = 0.0f;
        x = std::clamp (x, -16.0f, 16.0f);
        // Two one-pole filters in a row; the second takes the first one's new value, not that of
        // the sample before.
        low1_ += (x - low1_) * coefficient_;
        low2_ += (low1_ - low2_) * coefficient_;
        // Tiny remainders become zero, so the filter state does not fade into subnormal numbers
        // during silence.
        low1_ = std::fabs (low1_) < 1.0e-20f ? 0.0f : low1_;
        low2_ = std::fabs (low2_) < 1.0e-20f ? 0.0f : low2_;
        if (++sinceDecimated_ == factor_)
        {
            sinceDecimated_ = 0;
            decimated_.push_back (low2_);
        }
        // This counts input samples, 256 at 48 kHz. Both counters start together, so an analysis
        // falls on a sample that has just been decimated, and doing the decimation first puts that
        // value into the window.
        if (++sinceAnalysis_ == 64 * factor_)
        {
            sinceAnalysis_ = 0;
            // Until 512 decimated samples exist the initial empty reading stands. After that the
            // newest 512 are passed on, oldest first.
            if (decimated_.size() >= 512)
                analyse (decimated_.data() + decimated_.size() - 512);
        }
        return reading_;
    }

private:
    // The method is known as YIN: compare the newest 256 samples with the same stretch shifted
    // back by each lag, and take the first lag at which they nearly match as the period.
    void analyse (const float* x)
    {
        double energy = 0.0;
        for (int k = 256; k < 512; ++k)
            energy += (double) (x[k] * x[k]);
        // A mean square of 1e-8, or -80 dB, over the newest half only, so an older tone in the
        // window does not hold the gate open.
        if (energy / 256.0 < 1.0e-8)
        {
            reading_ = { -1.0f, 0.0f, -1.0f };
            return;
        }

        const auto analysisRate = rate_ / factor_;
        // At an analysis rate of 12000 the longest lag is 218. At 16000 it would be 290, and the
        // cap takes over: the loop goes one lag further, and 255 is the last index in normalised
        // and still reaches back only to x[1].
        const auto maxLag = std::min ((int) (analysisRate / 55.0), 254);
        const auto minLag = std::max ((int) (analysisRate / 1000.0), 2);
        // Only element 0 starts at 1, the others at 0. The loop writes each of them before
        // anything reads it.
        float normalised[256] { 1.0f };
        double cumulative = 0.0;
        int chosen = -1;
        // Starts at 1 although short lags cannot be chosen, because the running sum needs them
        // all. It runs one past maxLag because a dip is confirmed only by the lag after it: for
        // 440 Hz at 12000 the period is 27.3, and lag 27 is chosen when 28 turns out higher.
        for (int lag = 1; lag <= maxLag + 1 && chosen < 0; ++lag)
        {
            double d = 0.0;
            for (int k = 0; k < 256; ++k)
            {
                const float difference = x[256 + k] - x[256 + k - lag];
                d += (double) difference * (double) difference;
            }
            cumulative += d;
            // The difference divided by the mean of all differences so far. If the sum is
            // practically zero, as with a constant signal, the value 1 stands for no dip.
            normalised[lag] = cumulative > 1.0e-20 ? (float) (d * lag / cumulative) : 1.0f;
            // 0.18 is the threshold for a tracking of 0.5, so this class matches the tracker only
            // at that setting. The first dip below it wins, even if a later one is deeper, which
            // keeps multiples of the period from being read as lower notes.
            if (lag > minLag && normalised[lag - 1] < 0.18f && normalised[lag] >= normalised[lag - 1])
                chosen = lag - 1;
        }
        if (chosen < 0)
        {
            reading_ = { -1.0f, 0.0f, -1.0f };
            return;
        }

        const auto a = normalised[chosen - 1], b = normalised[chosen], c = normalised[chosen + 1];
        const auto den = a - 2.0f * b + c;
        // The lowest point of a parabola through the three values. With 0.10, 0.02 and 0.06 it
        // lies 0.04 x 0.5 / 0.12 = 0.17 of a lag towards the lower neighbour. The limit of half a
        // lag matters at minLag, where the left neighbour may be lower still, and a flat curve
        // gives no shift.
        const auto shift = std::fabs (den) > 1.0e-10f ? std::clamp ((a - c) * 0.5f / den, -0.5f, 0.5f) : 0.0f;
        const auto pitch = (float) (69.0 + 12.0 * std::log2 (analysisRate / (double) ((float) chosen + shift) / 440.0));
        // Plain rounding can stand for the target because the settings from analyser() leave the
        // scale chromatic and add no transposition.
        reading_ = { pitch, std::clamp (1.0f - b, 0.0f, 1.0f), std::round (pitch) };
    }

    double rate_;
    int factor_;
    float coefficient_;
    float low1_ = 0.0f, low2_ = 0.0f;
    int sinceDecimated_ = 0, sinceAnalysis_ = 0;
    // Keeps the whole decimated history instead of a ring, which is simple and short enough for
    // test signals.
    std::vector<float> decimated_;
    Reading reading_ { -1.0f, 0.0f, -1.0f };
};

TEST (PitchTracker, ReadsLikeAPlainPassOverEveryLag)
{
    // Decimation by 4, 1 and 8; at 16000 the 254-lag cap applies as well.
    for (const auto rate : { 48000.0, 16000.0, 96000.0 })
    {
        // Note 88 is about 1319 Hz, above the shortest lag, so the two must also agree on a tone
        // that is not read at its own pitch. The rests and the noise that follow bring in analyses
        // without a result.
        auto signal = lumtest::melody ({ { 45, 0.3 },
                                         { 57, 0.25 },
                                         { -1, 0.1 },
                                         { 64, 0.2 },
                                         { 76, 0.2 },
                                         { 88, 0.15 },
                                         { -1, 0.05 },
                                         { 52, 0.3 } },
                                       rate);
        lumtest::append (signal, lumtest::whiteNoise (rate, 0.3, 0.3f, 3));
        lumtest::append (signal, lumtest::sungTone (150.0, rate, 0.4));
        lumtest::append (signal, noisyToneAt (rate));
        // Short silences: analyses gated in between must not leave stale sums behind.
        lumtest::append (signal, enginetest::tones ({ { 300.0, 0.2 },
                                                      { 300.0, 0.03, 0.0f },
                                                      { 440.0, 0.2 },
                                                      { 440.0, 0.04, 0.0f },
                                                      { 200.0, 0.2 },
                                                      { 200.0, 0.025, 0.0f },
                                                      { 250.0, 0.2 } },
                                                    rate));

        const auto readings = Tracker (rate).feed (signal);
        PlainTracker plain (rate);
        int pitched = 0;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            // push must run once for every sample, pitched or not, or the two analyses drift
            // apart.
            const auto expected = plain.push (signal[i]);
            const auto& got = readings[i];
            ASSERT_EQ (got.pitch < 0.0f, expected.pitch < 0.0f) << rate << " at " << i;
            // Partial sums add the same terms in another order, so the last digits may differ.
            // That is why pitch and confidence get a small tolerance, while the target must be
            // equal.
            ASSERT_NEAR (got.pitch, expected.pitch, 1.0e-4f) << rate << " at " << i;
            ASSERT_NEAR (got.confidence, expected.confidence, 1.0e-5f) << rate << " at " << i;
            ASSERT_EQ (got.target, expected.target) << rate << " at " << i;
            pitched += got.pitch >= 0.0f ? 1 : 0;
        }
        // Without this the test could pass with both sides reporting no pitch throughout.
        EXPECT_GT (pitched, (int) signal.size() / 2) << rate;
    }
}

std::vector<Reading> readWithTracking (float tracking)
{
    auto p = analyser();
    p.tracking = tracking;
    // A new tracker and the same signal on each call, so the tracking amount is all that differs
    // between two results.
    return Tracker (48000.0, p).feed (noisyTone());
}

TEST (PitchTracker, TrackingSetsTheThresholdAndFallsBackToTheDefault)
{
    const auto strict = readWithTracking (0.0f);
    const auto middle = readWithTracking (0.5f);
    const auto lenient = readWithTracking (1.0f);
    // The comparisons below mean something only if the three settings give different readings.
    ASSERT_NE (strict, middle);
    ASSERT_NE (middle, lenient);

    // Non-finite values take the default of 0.5, even minus infinity; finite ones outside the
    // range are clamped to 0 or 1.
    EXPECT_EQ (readWithTracking (nan), middle);
    EXPECT_EQ (readWithTracking (-inf), middle);
    EXPECT_EQ (readWithTracking (4.0f), lenient);
    EXPECT_EQ (readWithTracking (-4.0f), strict);
}

// The note engine counts voice positions back from the tracker's readings: how old a reading is,
// and how far the voice lies behind it.
TEST (PitchTracker, ReadingAgeCountsTheSamplesSinceTheLastAnalysis)
{
    struct Case
    {
        double rate;
        int interval;
    };
    for (const auto c : { Case { 16000.0, 64 }, Case { 44100.0, 256 }, Case { 48000.0, 256 }, Case { 96000.0, 512 } })
    {
        auto tracker = std::make_unique<PitchEngine>();
        tracker->prepare (c.rate, 512);
        tracker->setParameters (analyser());
        EXPECT_EQ (tracker->readingAgeSamples(), 0) << c.rate;

        float x = 0.1f;
        // process writes its delayed output back into x, so from the second call on the input is
        // 0. The age only counts samples, so their values do not matter.
        float* channel[1] { &x };
        for (int n = 1; n <= 3 * c.interval + 5; ++n)
        {
            tracker->process (channel, 1, 1);
            // The age is 0 on the sample of an analysis itself, and it runs from the first sample
            // on, before the window is full.
            ASSERT_EQ (tracker->readingAgeSamples(), n % c.interval) << c.rate << ", sample " << n;
        }
    }
}

TEST (PitchTracker, ReadingDelayIsHalfTheAnalysedSpanAndGrowsWithThePeriod)
{
    struct Case
    {
        double rate;
        int factor;
    };
    for (const auto c : { Case { 16000.0, 1 }, Case { 44100.0, 4 }, Case { 48000.0, 4 }, Case { 96000.0, 8 } })
    {
        auto tracker = std::make_unique<PitchEngine>();
        tracker->prepare (c.rate, 512);

        // Half of (newest half of the window + one period) plus half an analysis interval, plus
        // the low-pass: never less than with the shortest period, never more than with a period
        // of half the window.
        const auto lowpass = c.rate / (3.14159265358979 * 1800.0);
        // At 48 kHz the two limits are 516 + 128 + 8.5 = 652.5 and 1024 + 128 + 8.5 = 1160.5
        // samples. The checks round them outwards because the delay is a whole number.
        const auto least = 0.5 * (256 + 2) * c.factor + 0.5 * 64 * c.factor + lowpass;
        const auto most = 0.5 * 512 * c.factor + 0.5 * 64 * c.factor + lowpass;

        auto previous = tracker->readingDelaySamples (0.0f);
        for (float midi = 0.0f; midi <= 127.0f; midi += 0.5f)
        {
            const auto delay = tracker->readingDelaySamples (midi);
            // A higher note has a shorter period and so a shorter delay. Equal neighbours are
            // allowed, since the period is limited at both ends and very low notes share the
            // longest delay.
            ASSERT_LE (delay, previous) << c.rate << ", note " << midi;
            ASSERT_GE (delay, std::floor (least)) << c.rate << ", note " << midi;
            ASSERT_LE (delay, std::ceil (most)) << c.rate << ", note " << midi;
            previous = delay;
        }

        // A4 at 48 kHz: period 12000 / 440 = 27.3 decimated samples, so (256 + 27.3) x 4 / 2 +
        // 128 + 8.5 = 703 samples, about 14.6 ms.
        if (c.rate == 48000.0)
        {
            EXPECT_NEAR (tracker->readingDelaySamples (69.0f), 703, 1);
        }

        // No pitch, or nonsense: the longest searched period, the safest guess.
        EXPECT_EQ (tracker->readingDelaySamples (-1.0f), tracker->readingDelaySamples (0.0f)) << c.rate;
        EXPECT_EQ (tracker->readingDelaySamples (nan), tracker->readingDelaySamples (0.0f)) << c.rate;
    }
}

// A plain tone is as clear an octave below its reading as at it; a tone whose fundamental is
// faint under its second harmonic is read an octave up, and the octave below is clearer.
TEST (PitchTracker, OctaveBelowTellsAReadingThatSlippedUp)
{
    struct Case
    {
        float fundamental, second;
        float reading; // the tracker's pitch, MIDI
        bool clearerBelow;
    };
    for (const auto& c : { Case { 1.0f, 0.0f, 57.0f, false }, Case { 0.2f, 1.0f, 69.0f, true } })
    {
        std::vector<float> signal (48000);
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const auto phase = 2.0 * 3.14159265358979 * 220.0 * (double) i / 48000.0;
            signal[i] = 0.3f * (c.fundamental * (float) std::sin (phase) + c.second * (float) std::sin (2.0 * phase));
        }
        Tracker tracker (48000.0);
        tracker.engine->setReadsOctaveBelow (true);
        const auto last = tracker.last (signal);
        const auto below = tracker.engine->octaveBelowClarity();
        ASSERT_NEAR (last.pitch, c.reading, 0.1f) << c.second;
        if (c.clearerBelow)
            EXPECT_GT (below, last.confidence + 0.05f);
        else
            EXPECT_NEAR (below, last.confidence, 0.02f);

        // Unasked, the tracker does not read it.
        Tracker plain (48000.0);
        plain.last (signal);
        EXPECT_EQ (plain.engine->octaveBelowClarity(), 0.0f);
    }
}

} // namespace
