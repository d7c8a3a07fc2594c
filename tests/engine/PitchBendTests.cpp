// Pitch bend that follows the voice: the engine's bends over sung lines with known pitch curves.

#include "BendReceiver.h"
#include "EngineHarness.h"
#include "PitchBend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace
{
using enginetest::EngineRun;
using enginetest::rate48k;
using enginetest::TimedEvent;

// Each test sings a synthetic signal through an EngineRun and then reads the events the run has
// collected. The parameters come from bending() and the signal from a Curve, which sing() renders
// between two silences, or from a plain tone. The checks replay the bends in order and keep the
// last value, as a receiver would, because a bend stays in force until the next one arrives.
// Positions are sample counts at 48 kHz, so limits in seconds are multiplied by the rate before
// they are compared.
constexpr double twoPi = 6.283185307179586;

lum::MidiParameters bending (int range = 2)
{
    auto p = EngineRun::chromaticFullRange();
    p.pitchBendEnabled = true;
    p.bendRange = (float) range;
    return p;
}

bool isBend (const TimedEvent& e)
{
    return lumtest::isPitchBend (e);
}

int bendValue (const TimedEvent& e)
{
    return lumtest::bendValueOf (e);
}

// Drops the bends and keeps the order of the rest, so a run with bend on can be compared with one
// that has it off.
std::vector<TimedEvent> notesOnly (const std::vector<TimedEvent>& events)
{
    std::vector<TimedEvent> notes;
    std::copy_if (events.begin(), events.end(), std::back_inserter (notes),
                  [] (const auto& e) { return e.isNoteOn() || e.isNoteOff(); });
    return notes;
}

using lumtest::bendsOf;

struct Curve
{
    std::string name;
    std::function<double (double)> midiAt;
    double seconds;
};

// Sung lines that bend and change notes: what every stream must obey is checked over all of them.
std::vector<Curve> curves()
{
    // The order matters: the vibrato test takes entry 0. The drift climbs 0.4 semitones a second
    // from 64, so it passes the halfway point 64.5 after 1.25 s and ends at 64.6. The scoop starts
    // at 59.2 and is within about 4 cents of 60 after 0.18 s.
    return {
        { "vibrato 6 Hz 50 cents", [] (double t) { return 62.0 + 0.5 * std::sin (twoPi * 6.0 * t); }, 2.0 },
        { "scoop into a held note", [] (double t) { return 60.0 - 0.8 * std::exp (-t / 0.06); }, 1.5 },
        { "drift", [] (double t) { return 64.0 + 0.4 * t; }, 1.5 },
        { "glide up and down",
          [] (double t) { return t < 0.5 ? 60.0 : (t < 0.9 ? 60.0 + 5.0 * (t - 0.5) / 0.4 : (t < 1.5 ? 65.0 : 63.0)); },
          2.0 },
    };
}

EngineRun sing (const Curve& c, const lum::MidiParameters& p, int chunk = 256)
{
    EngineRun run (rate48k, p);
    // The curve's time zero lies 0.1 s into the run, so event positions are 4800 samples later
    // than the curve's own time. The closing silence gives the last note room to end inside the
    // run.
    auto signal = lumtest::silence (rate48k, 0.1);
    lumtest::append (signal, lumtest::pitchCurve (c.midiAt, c.seconds, rate48k));
    lumtest::append (signal, lumtest::silence (rate48k, 0.3));
    run.feed (signal, chunk);
    return run;
}

// The stream's rules with bend on, and the notes exactly those of bend off.
TEST (PitchBend, StreamsKeepTheirNotesAndTheBendRules)
{
    for (const auto& c : curves())
    {
        for (const auto range : { 2, 12 })
        {
            SCOPED_TRACE (c.name + ", range " + std::to_string (range));
            const auto on = sing (c, bending (range));
            const auto off = sing (c, EngineRun::chromaticFullRange());

            EXPECT_TRUE (bendsOf (off.events).empty());
            ASSERT_EQ (notesOnly (on.events), notesOnly (off.events));
            ASSERT_FALSE (bendsOf (on.events).empty());

            // The receiver is taken to start centred, so a first bend that only repeats the centre
            // fails the repeat check below.
            int held = lum::bend::centre;
            bool sounding = false;
            long long lastBend = -1000000; // the last bend away from the centre inside this note
            for (const auto& e : on.events)
            {
                if (e.isNoteOn())
                {
                    EXPECT_EQ (held, lum::bend::centre) << "note-on at " << e.sample << " not centred";
                    sounding = true;
                    // Starting far in the past lets the first bend of a note come at any moment;
                    // the spacing rule holds within one note, not across two.
                    lastBend = -1000000;
                }
                else if (e.isNoteOff())
                    sounding = false;
                else if (isBend (e))
                {
                    EXPECT_EQ (e.status, 0xE0) << "bends go on the notes' channel";
                    EXPECT_NE (bendValue (e), held) << "a bend repeats the value the receiver holds";
                    // A return to the centre is exempt from both checks: it may come after the
                    // note-off, or right behind another bend to centre the next note. It doesn't
                    // move lastBend either.
                    if (bendValue (e) != lum::bend::centre)
                    {
                        EXPECT_TRUE (sounding) << "a bend away from the centre with no note at " << e.sample;
                        EXPECT_GE (e.sample - lastBend, 240) << "bends closer than 5 ms at " << e.sample;
                        lastBend = e.sample;
                    }
                    EXPECT_LE (e.voiceOffset, 0);
                    held = bendValue (e);
                }
            }
        }
    }
}

// A steady offset comes out as one bend of that many cents, and nothing after it: the note ends
// with it and the next note starts centred.
TEST (PitchBend, AHeldOffsetIsOneBendOfItsCents)
{
    for (const auto range : { 2, 12, 48 })
    {
        for (const auto offset : { 0.3, -0.2 })
        {
            SCOPED_TRACE ("range " + std::to_string (range) + ", offset " + std::to_string (offset));
            const auto run = sing ({ "steady", [offset] (double) { return 60.0 + offset; }, 2.0 }, bending (range));
            const auto bends = bendsOf (run.events);
            ASSERT_FALSE (bends.empty());
            // What the receiver holds in the middle of the note.
            int held = lum::bend::centre;
            // The note sounds from about 0.1 s to 2.1 s, so the last bend before 1.1 s is the one
            // held at its middle. Later bends, such as the return to the centre, are passed over.
            // With no bend before then, held stays at the centre and the cents check fails.
            for (const auto& b : bends)
                held = b.sample < (long long) (1.1 * rate48k) ? bendValue (b) : held;
            EXPECT_NEAR (lum::bend::centsFor (held, range), offset * 100.0, 3.0);
            EXPECT_LE (bends.size(), 5u) << "a held note is not a stream of bends";
        }
    }
}

// A 6 Hz vibrato of 50 cents stays recognisable: its swings, its rate, and a bounded message rate.
TEST (PitchBend, VibratoComesThroughAtItsRate)
{
    const auto run = sing (curves()[0], bending (2));
    const auto bends = bendsOf (run.events);
    // Both start outside the 200 cents that range 2 can reach, so the first bend counted replaces
    // them, and a run with none fails the swing checks.
    double highest = -1000.0, lowest = 1000.0;
    int crossings = 0;
    double previous = 0.0;
    for (const auto& b : bends)
    {
        // Leaves out the onset and the end of the note. The 1.6 s that remain are the divisor of
        // the crossing rate below.
        if (b.sample < (long long) (0.4 * rate48k) || b.sample > (long long) (2.0 * rate48k))
            continue;
        const auto cents = lum::bend::centsFor (bendValue (b), 2);
        highest = std::max (highest, cents);
        lowest = std::min (lowest, cents);
        // Counts changes of sign, with zero taken as positive. A 6 Hz vibrato crosses twice a
        // cycle, 12 times a second; the tolerance of 2 admits 16 to 22 crossings in the window.
        crossings += (previous < 0.0) != (cents < 0.0) ? 1 : 0;
        previous = cents;
    }
    EXPECT_GT (highest, 40.0);
    EXPECT_LT (lowest, -40.0);
    EXPECT_NEAR (crossings / 1.6, 12.0, 2.0) << "zero crossings per second";
    EXPECT_LT ((double) bends.size() / 2.0, 200.0) << "bend messages per second";
}

// Panic, switching bend off and changing the range while a bent note sounds.
TEST (PitchBend, NothingLeavesTheReceiverBent)
{
    const auto hz = enginetest::calibratedHz (60.3);
    const auto tone = enginetest::tones ({ { hz, 0.6, 0.5f } });

    struct Case
    {
        const char* name;
        // Acts on the run while its note is still bent, and must leave the resulting events in
        // run.events, where the check looks for a new last bend.
        std::function<void (EngineRun&)> change;
        int expectedValue; // the last bend the receiver holds
    };
    const Case cases[] {
        { "panic",
          [] (EngineRun& run)
          {
              lum::MidiEventBuffer out;
              out.clear();
              run.engine().panic (out);
              // panic() writes to the buffer it is given, not to the run, so the events have to be
              // handed over to be seen.
              run.take (out);
          },
          lum::bend::centre },
        { "switched off",
          [&] (EngineRun& run)
          {
              run.parameters.pitchBendEnabled = false;
              run.feed (tone);
          },
          lum::bend::centre },
        { "range widened",
          [&] (EngineRun& run)
          {
              run.parameters.bendRange = 12.0f;
              run.feed (enginetest::tones ({ { hz, 0.05, 0.5f } }));
          },
          lum::bend::valueFor (30.0, 12) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRun run (rate48k, bending (2));
        run.feed (tone);
        const auto before = bendsOf (run.events);
        ASSERT_FALSE (before.empty());
        // Without a bent note to begin with, the two cases that expect the centre would prove
        // nothing.
        ASSERT_NE (bendValue (before.back()), lum::bend::centre);

        c.change (run);
        const auto after = bendsOf (run.events);
        ASSERT_GT (after.size(), before.size());
        // Allows 3 cents at range 12, about 20.5 steps, plus one for rounding.
        EXPECT_NEAR (bendValue (after.back()), c.expectedValue, 3.0 * 8192.0 / 1200.0 + 1.0);
    }
}

} // namespace
