// The note engine's messages outside the ordinary note flow: panic, reset, pending messages,
// overflow recovery, refused rates, bad input and bad settings.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace enginetest;
using lum::MidiEngineProbe;
using lum::MidiEventBuffer;
using lum::MidiParameters;

namespace
{
// This constant hides the global nan function inside the namespace, so the double NaNs below are
// spelled std::nan. NaN compares unequal to itself, which is why the checks that involve it use
// std::isnan or a bit comparison.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Compares position, status and both data bytes in order, so the same messages in a different
// order count as different.
bool sameEvents (const std::vector<TimedEvent>& a, const std::vector<TimedEvent>& b)
{
    // The size check comes first because the loop indexes b with a's length; without it a shorter
    // b would be read past its end.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].sample != b[i].sample || a[i].status != b[i].status || a[i].data1 != b[i].data1
            || a[i].data2 != b[i].data2)
            return false;
    return true;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Demands bit-identical readings at identical samples, with no tolerance. It suits runs that must
// do exactly the same arithmetic, not runs that are merely close.
bool sameSteps (const std::vector<StepReading>& a, const std::vector<StepReading>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].sample != b[i].sample || ! sameBits (a[i].levelDb, b[i].levelDb) || ! sameBits (a[i].pitch, b[i].pitch)
            || ! sameBits (a[i].confidence, b[i].confidence))
            return false;
    return true;
}

// Sample index of the first control step ending at or after `position`.
long long firstStepEndFrom (long long position)
{
    // A step's last sample has the remainder stepSamples - 1. With steps of 32 samples, 4096 gives
    // 4096 + 31 = 4127, while 4127 gives itself. The position must not be negative, and the result
    // holds only while steps are counted from sample 0, so not after a reset in the middle of a
    // step.
    return position + (stepSamples - 1 - position % stepSamples);
}

TEST (NoteEngine, StartsSilentWithTheDefaultSettings)
{
    const auto engine = std::make_unique<lum::MidiEngine>();
    // Before any processing the readings hold their resting values: -120 dB as the floor and -1
    // for no pitch. Later tests rely on the same values after a reset and at refused rates.
    EXPECT_EQ (engine->levelDb(), -120.0f);
    EXPECT_EQ (engine->pitchMidi(), -1.0f);
    EXPECT_EQ (engine->confidence(), 0.0f);

    // Read from a new engine, before setParameters or prepare has run. The fallback tests below
    // expect several of these same numbers in place of non-finite settings.
    const auto& p = MidiEngineProbe::parameters (*engine);
    EXPECT_TRUE (p.pitchEnabled);
    EXPECT_EQ (p.minMidi, 36);
    EXPECT_EQ (p.maxMidi, 96);
    EXPECT_EQ (p.thresholdDb, -40.0f);
    EXPECT_EQ (p.confidence, 0.75f);
    EXPECT_EQ (p.attackMs, 15.0f);
    EXPECT_EQ (p.releaseMs, 80.0f);
    EXPECT_EQ (p.stability, 65.0f);
    EXPECT_EQ (p.bendMode, 1);
    EXPECT_EQ (p.pitchChannel, 1);
    EXPECT_EQ (p.ccNumbers, (std::array<int, 4> { 1, 11, 74, 71 }));
    EXPECT_EQ (p.triggerNotes, (std::array<int, 5> { 36, 38, 42, 46, 49 }));
}

// The level is the power of the DC-blocked input in dB, smoothed with an 8 ms time constant.
TEST (NoteEngine, LevelFollowsThePowerOfTheInput)
{
    // Zero power has no finite logarithm, so silence has to read exactly -120 dB from the first
    // step on.
    EngineRun quiet;
    quiet.feed (lumtest::silence (rate48k, 0.1), stepSamples);
    for (const auto& s : quiet.steps)
        ASSERT_EQ (s.levelDb, -120.0f);

    // A 1 kHz tone of amplitude 0.5: mean square 0.125, about -9.03 dB; 8 ms (12 steps) after
    // it starts the envelope has covered 1 - 1/e of the way.
    EngineRun tone;
    tone.feed (lumtest::sine (1000.0, rate48k, 0.3), stepSamples);
    const auto steady = 10.0f * std::log10 (0.125f);
    EXPECT_NEAR (tone.steps.back().levelDb, steady, 0.1f);
    // Index 11 is the twelfth step, whose end completes 384 samples, or 8 ms at 48 kHz. The
    // smoothing acts on power, so the covered share 0.632 is converted to dB separately: about
    // -1.99 dB, for a level near -11.0 dB.
    EXPECT_NEAR (tone.steps[11].levelDb, steady + 10.0f * std::log10 (1.0f - std::exp (-1.0f)), 0.15f);

    // A step of DC decays through the 5 Hz blocker: the power falls by 2*pi*5*2 nepers a second.
    EngineRun dc;
    dc.feed (std::vector<float> ((size_t) (0.3 * rate48k), 0.5f), stepSamples);
    // Dividing the sample count by the step length gives the step index: 4800 / 32 = 150 here and
    // 300 for the second reading.
    const auto at100ms = dc.steps[(size_t) (0.1 * rate48k) / stepSamples].levelDb;
    const auto at200ms = dc.steps[(size_t) (0.2 * rate48k) / stepSamples].levelDb;
    // Taking the difference of two readings cancels the starting amplitude and the constant offset
    // the envelope adds. One neper of power is 4.343 dB and 0.1 s brings 6.283 of them, so the
    // expected fall is about 27.3 dB. Both readings stay above the -120 dB floor, which would
    // otherwise flatten the slope.
    EXPECT_NEAR (at100ms - at200ms, 10.0 * std::log10 (std::exp (1.0)) * 2.0 * 3.14159265 * 5.0 * 2.0 * 0.1, 0.3);
}

TEST (NoteEngine, PanicEndsTheSoundingNoteAndForgetsTheCandidate)
{
    EngineRun run;
    auto buffer = std::make_unique<MidiEventBuffer>();

    // With no note sounding, panic has nothing to end and must leave the buffer empty.
    run.engine().panic (*buffer);
    EXPECT_EQ (buffer->count, 0);

    const auto tone = lumtest::sine (440.0, rate48k, 0.2);
    // 4096 samples are exactly 128 control steps, so the panic below falls on a step boundary.
    run.feed (std::vector<float> (tone.begin(), tone.begin() + 4096), stepSamples);
    ASSERT_EQ (run.events.size(), 1u);

    buffer->count = 2; // panic appends to whatever the buffer already holds
    run.engine().panic (*buffer);
    ASSERT_EQ (buffer->count, 3);
    const auto& off = buffer->events[2];
    // Panic is called between blocks, so its note-off takes offset 0. Status 0x80 is a note-off on
    // channel 1, and 69 is the note of the 440 Hz tone.
    EXPECT_EQ (off.offset, 0);
    EXPECT_EQ (off.status, 0x80);
    EXPECT_EQ (off.data1, 69);
    EXPECT_EQ (off.data2, 0);

    // A second panic has nothing left to end.
    run.engine().panic (*buffer);
    EXPECT_EQ (buffer->count, 3);

    // The tone goes on: the note needs the full smoothing time again, from the next step.
    const auto resumeFrom = run.position;
    run.feed (std::vector<float> (tone.begin() + 4096, tone.end()), stepSamples);
    ASSERT_EQ (run.events.size(), 2u);
    EXPECT_TRUE (isNoteOn (run.events[1]));
    // The first step after the panic ends at 4127, and 22 more steps of 32 samples put the note-on
    // at 4831. The tracker keeps its window through a panic, so no refilling time is added, unlike
    // after a reset.
    EXPECT_EQ (run.events[1].sample, firstStepEndFrom (resumeFrom) + 22 * stepSamples);
}

TEST (NoteEngine, ResetWithoutABufferDeliversTheNoteOffFirstInTheNextBlock)
{
    EngineRun run;
    const auto tone = lumtest::sine (440.0, rate48k, 1.0);
    // The first note-on is due at sample 2047 + 704 = 2751, so 4000 samples leave a note sounding
    // when the reset comes.
    run.feed (std::vector<float> (tone.begin(), tone.begin() + 4000), 1000);
    ASSERT_EQ (run.events.size(), 1u);

    // Without a buffer the note-off cannot be handed out at once; the engine has to keep it until
    // the next block. The three readings return to their resting values immediately.
    run.engine().reset (nullptr);
    EXPECT_EQ (run.engine().levelDb(), -120.0f);
    EXPECT_EQ (run.engine().pitchMidi(), -1.0f);
    EXPECT_EQ (run.engine().confidence(), 0.0f);

    const auto resetAt = run.position;
    run.feed (std::vector<float> (tone.begin() + 4000, tone.end()), 1000);
    ASSERT_GE (run.events.size(), 3u);
    EXPECT_TRUE (isNoteOff (run.events[1]));
    EXPECT_EQ (run.events[1].sample, resetAt); // offset 0 of the first block
    EXPECT_EQ (run.events[1].data1, 69);
    // Detection starts over: the control steps and the tracker's window count from the reset.
    EXPECT_TRUE (isNoteOn (run.events[2]));
    // The tracker needs a full window of 2048 samples, whose last one is at resetAt + 2047, and
    // then 22 steps of 32 samples (704) of smoothing. With the reset at 4000 the note-on lands at
    // 6751.
    EXPECT_EQ (run.events[2].sample, resetAt + 2047 + 704);
}

TEST (NoteEngine, ResetIntoABufferLeavesNothingPending)
{
    EngineRun run;
    run.feed (lumtest::sine (440.0, rate48k, 0.1));
    ASSERT_EQ (run.events.size(), 1u);

    auto buffer = std::make_unique<MidiEventBuffer>();
    // Given a buffer, reset writes the note-off there directly. The flush afterwards proves that
    // it was not queued as well, which would send it twice.
    run.engine().reset (buffer.get());
    ASSERT_EQ (buffer->count, 1);
    EXPECT_EQ (buffer->events[0].status, 0x80);
    EXPECT_EQ (buffer->events[0].data1, 69);

    run.flush();
    EXPECT_EQ (run.events.size(), 1u);
}

TEST (NoteEngine, PrepareEndsTheNoteThroughThePendingMessages)
{
    EngineRun run;
    run.feed (lumtest::sine (440.0, rate48k, 0.1));
    ASSERT_EQ (run.events.size(), 1u);

    run.engine().prepare (44100.0, 512);
    // Read after prepare, not before it, so that the comparison below isolates what the empty
    // block does to the level.
    const auto levelBefore = run.engine().levelDb();

    // A block of no samples still delivers what is pending, and analyses nothing.
    run.flush();
    ASSERT_EQ (run.events.size(), 2u);
    EXPECT_TRUE (isNoteOff (run.events[1]));
    EXPECT_EQ (run.events[1].sample, run.position);
    EXPECT_EQ (run.engine().levelDb(), levelBefore);

    // Pending messages are delivered once; a second empty block must not repeat the note-off.
    run.flush();
    EXPECT_EQ (run.events.size(), 2u);
}

TEST (NoteEngine, RefusedRatesProduceNoNotesButStillDeliverPendingMessages)
{
    // The list covers a rate that is too high, one that is too low, both kinds of non-finite value
    // and a negative one.
    const double rates[] { 400000.0, 7999.0, std::nan (""), std::numeric_limits<double>::infinity(), -1.0 };
    for (const auto rate : rates)
    {
        EngineRun run (rate);
        // The tone is generated at 48 kHz whatever the engine was told, since a NaN or infinite
        // rate could not define a signal length. Full amplitude rules out the threshold as the
        // reason for the missing notes.
        run.feed (lumtest::sine (440.0, 48000.0, 0.5, 1.0f), stepSamples);
        EXPECT_TRUE (run.events.empty()) << rate;
        for (const auto& s : run.steps)
        {
            ASSERT_EQ (s.levelDb, -120.0f) << rate;
            ASSERT_EQ (s.pitch, -1.0f) << rate;
        }
    }

    EngineRun run;
    run.feed (lumtest::sine (440.0, rate48k, 0.1));
    ASSERT_EQ (run.events.size(), 1u);
    // The order matters: the note starts at a valid rate, and the refused prepare must still queue
    // its note-off. The half second of tone that follows delivers that message but may not start
    // another note.
    run.engine().prepare (std::nan (""), 512);
    run.feed (lumtest::sine (440.0, rate48k, 0.5));
    ASSERT_EQ (run.events.size(), 2u);
    EXPECT_TRUE (isNoteOff (run.events[1]));
}

// Tone bursts that each give a note-on and a note-off: enough to overfill one event buffer
// when processed as a single block.
std::vector<float> burstsThenTone (int bursts)
{
    std::vector<ToneSegment> segments;
    for (int i = 0; i < bursts; ++i)
    {
        // Each burst is 40 ms of tone and 40 ms of silence, giving two events. 260 bursts make
        // 520, more than the 512 the buffer holds.
        segments.push_back ({ 440.0, 0.04, 0.5f });
        segments.push_back ({ 440.0, 0.04, 0.0f });
    }
    // The closing tone has no silence after it, so the engine still counts a note as sounding when
    // the block ends, although its note-on no longer fitted.
    segments.push_back ({ 440.0, 0.2, 0.5f });
    return tones (segments);
}

MidiParameters quickNotes()
{
    // With no attack or release time, bursts as short as 40 ms still produce both a note-on and a
    // note-off.
    auto p = EngineRun::chromaticFullRange();
    p.attackMs = 0.0f;
    p.releaseMs = 0.0f;
    return p;
}

void expectRecoveryMessages (const std::vector<TimedEvent>& events, size_t from, long long sample)
{
    // A failed ASSERT leaves only this helper, not the calling test, so callers check the size
    // themselves before they index past the recovery.
    ASSERT_GE (events.size(), from + 48);
    for (int channel = 0; channel < 16; ++channel)
    {
        // Each channel takes three consecutive messages: all sound off (120), all notes off (123)
        // and a centred pitch bend, 64 * 128 + 0 = 8192. Channel 5, for example, starts at from +
        // 12, and the 16 channels fill 48 messages.
        const auto* e = &events[from + (size_t) channel * 3];
        const std::string where = "channel " + std::to_string (channel + 1);
        EXPECT_EQ (e[0].status, 0xB0 + channel) << where;
        EXPECT_EQ (e[0].data1, 120) << where;
        EXPECT_EQ (e[0].data2, 0) << where;
        EXPECT_EQ (e[1].status, 0xB0 + channel) << where;
        EXPECT_EQ (e[1].data1, 123) << where;
        EXPECT_EQ (e[1].data2, 0) << where;
        EXPECT_EQ (e[2].status, 0xE0 + channel) << where;
        EXPECT_EQ (e[2].data1, 0) << where;
        EXPECT_EQ (e[2].data2, 64) << where;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (e[k].sample, sample) << where;
    }
}

TEST (NoteEngine, AFullBufferMakesTheNextBlockStartWithTheRecovery)
{
    EngineRun run (rate48k, quickNotes());
    const auto signal = burstsThenTone (260);
    // The whole signal goes in as one block, because the capacity applies to a single buffer.
    // Smaller blocks would spread the events out and never overflow.
    run.feed (signal, (int) signal.size());

    ASSERT_EQ (run.events.size(), (size_t) MidiEventBuffer::capacity);
    ASSERT_TRUE (run.overflowed.back());

    // The voice goes on: 48 recovery messages, then the same note sounds again at the next
    // control step, without a note-off of its own.
    const auto blockStart = run.position;
    run.feed (lumtest::sine (440.0, rate48k, 0.05), 256);
    // The overflow flag belongs to a block: once the recovery has gone out and the events fit
    // again, it must be clear.
    EXPECT_FALSE (run.overflowed.back());
    expectRecoveryMessages (run.events, 512, blockStart);
    ASSERT_GE (run.events.size(), 512u + 49u);
    const auto& again = run.events[512 + 48];
    EXPECT_TRUE (isNoteOn (again));
    EXPECT_EQ (again.data1, 69);
    EXPECT_EQ (again.sample, firstStepEndFrom (blockStart));
}

TEST (NoteEngine, RecoveryComesBeforePendingMessages)
{
    EngineRun run (rate48k, quickNotes());
    const auto signal = burstsThenTone (260);
    run.feed (signal, (int) signal.size());
    ASSERT_TRUE (run.overflowed.back());

    // The last note-on was dropped, but the engine counts the note as sounding: reset sends
    // its note-off to the pending messages, which follow the recovery.
    run.engine().reset (nullptr);
    run.flush();
    expectRecoveryMessages (run.events, 512, run.position);
    // 48 recovery messages and one note-off. The order matters to the receiver, and all 49 share
    // the sample at which the empty block starts.
    ASSERT_EQ (run.events.size(), 512u + 49u);
    EXPECT_TRUE (isNoteOff (run.events.back()));
    EXPECT_EQ (run.events.back().data1, 69);
    EXPECT_EQ (run.events.back().sample, run.position);
}

TEST (NoteEngine, ANoteOffDroppedByPanicStillLeadsToTheRecovery)
{
    EngineRun run;
    run.feed (lumtest::sine (440.0, rate48k, 0.1));
    ASSERT_EQ (run.events.size(), 1u);

    auto full = std::make_unique<MidiEventBuffer>();
    // Only the count is forged; it makes the buffer look full, so panic cannot append and must
    // mark the overflow instead.
    full->count = MidiEventBuffer::capacity;
    run.engine().panic (*full);
    EXPECT_EQ (full->count, MidiEventBuffer::capacity);
    EXPECT_TRUE (full->overflow);

    run.flush();
    // The dropped note-off is not sent again on its own: the recovery silences all channels, so
    // exactly 48 messages follow the first note-on.
    ASSERT_EQ (run.events.size(), 1u + 48u);
    expectRecoveryMessages (run.events, 1, run.position);

    // The recovery goes out once. The second empty block adds nothing.
    run.flush();
    EXPECT_EQ (run.events.size(), 1u + 48u);
}

TEST (NoteEngine, MissingInputIsAnalysedAsSilence)
{
    const auto tone = lumtest::sine (440.0, rate48k, 0.2);

    EngineRun reference;
    // The reference gets explicit zeros for the same 0.3 s that the other runs receive as missing
    // input, in blocks of the same size, so even the final level must match exactly.
    reference.feed (tone, stepSamples);
    ASSERT_EQ (reference.events.size(), 1u);
    reference.feed (lumtest::silence (rate48k, 0.3), stepSamples);
    ASSERT_EQ (reference.events.size(), 2u);

    for (const int mode : { 0, 1, 2 })
    {
        EngineRun run;
        run.feed (tone, stepSamples);
        run.feedMissing ((int) (0.3 * rate48k), stepSamples, mode);
        EXPECT_TRUE (sameEvents (run.events, reference.events)) << "mode " << mode;
        EXPECT_EQ (run.engine().levelDb(), reference.engine().levelDb()) << "mode " << mode;
    }
}

TEST (NoteEngine, NonFiniteSamplesCountAsZeroAndLoudOnesAreClamped)
{
    const auto clean = lumtest::melody ({ { 57, 0.3 }, { -1, 0.1 }, { 64, 0.3 }, { -1, 0.2 } }, rate48k);
    auto broken = clean, zeroed = clean, huge = clean, limited = clean;
    const float bad[] { nan, inf, -inf };
    // 89 shares no factor with the 32-sample step, so the replaced samples fall on changing
    // positions within the steps. The index i / 89 cycles through NaN, inf and -inf: samples 0, 89
    // and 178, then NaN again at 267.
    for (size_t i = 0; i < clean.size(); i += 89)
    {
        broken[i] = bad[(i / 89) % 3];
        zeroed[i] = 0.0f;
        // Even replacements go from -5 to -4 and odd ones from 1e12 to 4, so the limit of 4 is
        // tested just outside and far outside, with both signs.
        huge[i] = (i / 89) % 2 ? 1.0e12f : -5.0f;
        limited[i] = (i / 89) % 2 ? 4.0f : -4.0f;
    }

    auto runOf = [] (const std::vector<float>& signal)
    {
        auto run = std::make_unique<EngineRun>();
        run->feed (signal, stepSamples);
        return run;
    };

    const auto withBad = runOf (broken);
    const auto withZeros = runOf (zeroed);
    EXPECT_TRUE (sameEvents (withBad->events, withZeros->events));
    EXPECT_TRUE (sameSteps (withBad->steps, withZeros->steps));
    // Two notes, each with its on and off. This keeps the comparison above from passing on two
    // empty lists.
    EXPECT_EQ (withBad->events.size(), 4u);
    // The bit comparison would also accept the same NaN in both runs, so finiteness needs its own
    // check.
    for (const auto& s : withBad->steps)
        ASSERT_TRUE (std::isfinite (s.levelDb) && std::isfinite (s.pitch) && std::isfinite (s.confidence));

    const auto withHuge = runOf (huge);
    const auto withLimited = runOf (limited);
    EXPECT_TRUE (sameEvents (withHuge->events, withLimited->events));
    EXPECT_TRUE (sameSteps (withHuge->steps, withLimited->steps));
}

TEST (NoteEngine, NotesGoOutOnTheChosenChannel)
{
    struct Case
    {
        // The status byte carries the channel less one in its low four bits: channel 5 gives 0x90
        // + 4 = 0x94. Channels outside 1 to 16 go to the nearer end, so 0 and -3 use channel 1 and
        // 20 uses channel 16.
        int channel, on, off;
    };
    const Case cases[] { { 1, 0x90, 0x80 }, { 5, 0x94, 0x84 },  { 16, 0x9F, 0x8F },
                         { 0, 0x90, 0x80 }, { 20, 0x9F, 0x8F }, { -3, 0x90, 0x80 } };
    for (const auto& c : cases)
    {
        auto p = EngineRun::chromaticFullRange();
        p.pitchChannel = c.channel;
        EngineRun run (rate48k, p);
        run.feed (tones ({ { 440.0, 0.3 }, { 440.0, 0.3, 0.0f } }));
        ASSERT_EQ (run.events.size(), 2u) << c.channel;
        EXPECT_EQ (run.events[0].status, c.on) << c.channel;
        EXPECT_EQ (run.events[1].status, c.off) << c.channel;
    }
}

// One row of the table: set changes a default MidiParameters, and stored judges the engine's whole
// stored copy, so a row can also check a second field that the change affects.
struct NormalisationCase
{
    const char* name;
    std::function<void (MidiParameters&)> set;
    std::function<bool (const MidiParameters&)> stored;
};

TEST (NoteEngine, SettingsAreNormalisedWhenStored)
{
    // Three rules appear in the rows. The key wraps modulo 12, so -1 becomes 11 and 25 becomes 1.
    // Finite values outside a range go to its nearer end. Non-finite floats take the default and
    // not a range end: releaseMs at -inf becomes 80, not 0.
    const NormalisationCase cases[] {
        { "key -1", [] (auto& p) { p.key = -1; }, [] (const auto& p) { return p.key == 11; } },
        { "key 25", [] (auto& p) { p.key = 25; }, [] (const auto& p) { return p.key == 1; } },
        { "scale 9", [] (auto& p) { p.scale = 9; }, [] (const auto& p) { return p.scale == 5; } },
        { "scale -2", [] (auto& p) { p.scale = -2; }, [] (const auto& p) { return p.scale == 0; } },
        { "transpose 60", [] (auto& p) { p.transpose = 60; }, [] (const auto& p) { return p.transpose == 48; } },
        { "transpose -60", [] (auto& p) { p.transpose = -60; }, [] (const auto& p) { return p.transpose == -48; } },
        { "minMidi -3", [] (auto& p) { p.minMidi = -3; }, [] (const auto& p) { return p.minMidi == 0; } },
        { "minMidi 130", [] (auto& p) { p.minMidi = 130; },
          [] (const auto& p) { return p.minMidi == 127 && p.maxMidi == 127; } },
        { "maxMidi 200", [] (auto& p) { p.maxMidi = 200; }, [] (const auto& p) { return p.maxMidi == 127; } },
        { "maxMidi under minMidi",
          [] (auto& p)
          {
              // When the limits cross, the lower one wins and the upper one is raised to meet it:
              // 50 and 10 become 50 and 50. The minMidi 130 row relies on the same rule after the
              // clamp to 127, which lifts the default maximum of 96 to 127.
              p.minMidi = 50;
              p.maxMidi = 10;
          },
          [] (const auto& p) { return p.maxMidi == 50; } },
        { "customMask 0xFFFF", [] (auto& p) { p.customMask = 0xFFFF; },
          [] (const auto& p) { return p.customMask == 0x0FFF; } },
        { "thresholdDb NaN", [] (auto& p) { p.thresholdDb = nan; },
          [] (const auto& p) { return p.thresholdDb == -40.0f; } },
        { "thresholdDb inf", [] (auto& p) { p.thresholdDb = inf; },
          [] (const auto& p) { return p.thresholdDb == -40.0f; } },
        { "thresholdDb 5", [] (auto& p) { p.thresholdDb = 5.0f; },
          [] (const auto& p) { return p.thresholdDb == 0.0f; } },
        { "thresholdDb -200", [] (auto& p) { p.thresholdDb = -200.0f; },
          [] (const auto& p) { return p.thresholdDb == -100.0f; } },
        { "confidence NaN", [] (auto& p) { p.confidence = nan; },
          [] (const auto& p) { return p.confidence == 0.75f; } },
        { "confidence 2", [] (auto& p) { p.confidence = 2.0f; }, [] (const auto& p) { return p.confidence == 1.0f; } },
        { "confidence -1", [] (auto& p) { p.confidence = -1.0f; },
          [] (const auto& p) { return p.confidence == 0.0f; } },
        { "attackMs NaN", [] (auto& p) { p.attackMs = nan; }, [] (const auto& p) { return p.attackMs == 15.0f; } },
        { "attackMs 2000", [] (auto& p) { p.attackMs = 2000.0f; },
          [] (const auto& p) { return p.attackMs == 1000.0f; } },
        { "attackMs -1", [] (auto& p) { p.attackMs = -1.0f; }, [] (const auto& p) { return p.attackMs == 0.0f; } },
        { "releaseMs -inf", [] (auto& p) { p.releaseMs = -inf; }, [] (const auto& p) { return p.releaseMs == 80.0f; } },
        { "releaseMs 5000", [] (auto& p) { p.releaseMs = 5000.0f; },
          [] (const auto& p) { return p.releaseMs == 2000.0f; } },
        { "hysteresisCents NaN", [] (auto& p) { p.hysteresisCents = nan; },
          [] (const auto& p) { return p.hysteresisCents == 25.0f; } },
        { "hysteresisCents 200", [] (auto& p) { p.hysteresisCents = 200.0f; },
          [] (const auto& p) { return p.hysteresisCents == 100.0f; } },
        { "velocitySensitivity NaN", [] (auto& p) { p.velocitySensitivity = nan; },
          [] (const auto& p) { return p.velocitySensitivity == 0.7f; } },
        { "velocitySensitivity 1.5", [] (auto& p) { p.velocitySensitivity = 1.5f; },
          [] (const auto& p) { return p.velocitySensitivity == 1.0f; } },
        { "stability NaN", [] (auto& p) { p.stability = nan; }, [] (const auto& p) { return p.stability == 65.0f; } },
        { "stability 150", [] (auto& p) { p.stability = 150.0f; },
          [] (const auto& p) { return p.stability == 100.0f; } },
        { "stability -1", [] (auto& p) { p.stability = -1.0f; }, [] (const auto& p) { return p.stability == 0.0f; } },
        { "pitchChannel 0", [] (auto& p) { p.pitchChannel = 0; }, [] (const auto& p) { return p.pitchChannel == 1; } },
        { "pitchChannel 17", [] (auto& p) { p.pitchChannel = 17; },
          [] (const auto& p) { return p.pitchChannel == 16; } },
        { "absent fields kept as given",
          [] (auto& p)
          {
              // These values must come back untouched, however odd they are. The NaN has to be
              // tested with std::isnan, since an equality check would fail even when it is stored
              // correctly.
              p.bendMode = 7;
              p.chordEnabled = true;
              p.ccRateHz = nan;
              p.triggerChannel = 99;
          },
          [] (const auto& p)
          { return p.bendMode == 7 && p.chordEnabled && std::isnan (p.ccRateHz) && p.triggerChannel == 99; } },
    };

    auto engine = std::make_unique<lum::MidiEngine>();
    for (const auto& c : cases)
    {
        // A new set of defaults for each row keeps one row's change out of the next, although the
        // engine itself is shared.
        MidiParameters in;
        c.set (in);
        engine->setParameters (in);
        EXPECT_TRUE (c.stored (MidiEngineProbe::parameters (*engine))) << c.name;
        // Normalising must be stable when repeated: a stored 11 for the key has to stay 11 on the
        // second pass.
        engine->prepare (48000.0, 256); // re-applies what was stored
        EXPECT_TRUE (c.stored (MidiEngineProbe::parameters (*engine))) << c.name << " after prepare";
    }
}

std::vector<TimedEvent> eventsWith (const MidiParameters& p)
{
    // Each call uses its own engine, so no state carries over between the compared settings.
    EngineRun run (rate48k, p);
    // The melody is built to react to the settings: the 60 ms rest is shorter than the 80 ms
    // release, and the level is low. A sine of peak 0.05 has a power of about -29 dB, between the
    // -40 dB default threshold and the -24 dB contrast.
    run.feed (lumtest::melody ({ { 57, 0.3 }, { 59, 0.12 }, { -1, 0.06 }, { 64, 0.3 }, { -1, 0.3 } }, rate48k, 0.05f));
    return run.events;
}

// What a stored fallback or clamp does to the notes: the same as the value it stands for.
TEST (NoteEngine, FallbacksBehaveLikeTheValuesTheyStandFor)
{
    struct Case
    {
        const char* name;
        std::function<void (MidiParameters&, bool)> set; // false: the raw value, true: its normalised form
        std::function<void (MidiParameters&)> contrast;  // a different value that changes the notes
    };
    const Case cases[] {
        { "thresholdDb", [] (auto& p, bool n) { p.thresholdDb = n ? -40.0f : nan; },
          [] (auto& p) { p.thresholdDb = -24.0f; } },
        { "confidence", [] (auto& p, bool n) { p.confidence = n ? 1.0f : 7.0f; },
          [] (auto& p) { p.confidence = 0.5f; } },
        { "attackMs", [] (auto& p, bool n) { p.attackMs = n ? 15.0f : inf; }, [] (auto& p) { p.attackMs = 0.0f; } },
        { "releaseMs", [] (auto& p, bool n) { p.releaseMs = n ? 80.0f : nan; }, [] (auto& p) { p.releaseMs = 0.0f; } },
        { "velocitySensitivity", [] (auto& p, bool n) { p.velocitySensitivity = n ? 0.7f : nan; },
          [] (auto& p) { p.velocitySensitivity = 0.2f; } },
        { "stability", [] (auto& p, bool n) { p.stability = n ? 65.0f : nan; }, [] (auto& p) { p.stability = 0.0f; } },
        { "key",
          [] (auto& p, bool n)
          {
              // The scale is set in both variants and in the contrast as well, so the key is the
              // only difference between the runs.
              p.scale = 1;
              p.key = n ? 11 : -1;
          },
          [] (auto& p)
          {
              p.scale = 1;
              p.key = 0;
          } },
        { "absent features",
          [] (auto& p, bool n)
          {
              // Only the raw variant switches these on; the normalised one keeps the base
              // settings. Equal events therefore show that the switches add no messages and alter
              // none.
              if (! n)
              {
                  p.chordEnabled = true;
                  p.ccEnabled = true;
                  p.bendMode = 1;
                  p.triggerEnabled.fill (true);
              }
          },
          [] (auto& p) { p.transpose = 1; } },
    };
    for (const auto& c : cases)
    {
        // All three variants start from the same base, so they differ only in what the row
        // changes.
        auto raw = EngineRun::chromaticFullRange();
        auto normalised = raw;
        auto other = raw;
        c.set (raw, false);
        c.set (normalised, true);
        c.contrast (other);
        const auto expected = eventsWith (normalised);
        EXPECT_TRUE (sameEvents (eventsWith (raw), expected)) << c.name;
        // The contrast guards against an empty success: if the melody did not react to the
        // setting, the equality above would hold whatever the engine did with the raw value.
        EXPECT_FALSE (sameEvents (eventsWith (other), expected)) << c.name << " (the melody must depend on it)";
    }
}

} // namespace
