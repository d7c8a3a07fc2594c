// The preview instrument on its own: its envelope coefficients, the envelope sample by sample,
// when a released voice stops being computed, all-notes-off and retriggering. The expected
// values follow from the documented 5 ms attack and 25 ms release one-pole envelopes:
// coefficient = 1 - exp(-1 / (seconds * rate)), rising env += (1 - env) * attack, falling
// env -= env * release, a released voice ending once its envelope is below 0.00001.

#include "PreviewInstrument.h"
#include "ProcessorEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using lum::PreviewInstrument;

// Drives a PreviewInstrument directly, with no processor around it: prepare sets the rate, handle
// takes an event, nextSample moves time on by one sample, and voice shows the state in between.
// The small builders make the MIDI events, while coefficient and samplesToSilence work out what
// the envelope should do. The expected envelope is stepped in single precision alongside the
// instrument, which is why most comparisons are exact instead of within a tolerance.
lum::MidiEvent event (int status, int data1, int data2)
{
    lum::MidiEvent e;
    e.status = (std::uint8_t) status;
    e.data1 = (std::uint8_t) data1;
    e.data2 = (std::uint8_t) data2;
    return e;
}

lum::MidiEvent noteOn (int note, int velocity)
{
    return event (lumevents::noteOn, note, velocity);
}
lum::MidiEvent noteOff (int note)
{
    return event (lumevents::noteOff, note, 0);
}

// Works in double and narrows to float as the last step; the exact comparisons depend on that
// rounding order. For 0.005 s at 48000 Hz the time is 240 samples, giving 1 - exp(-1/240) =
// 0.0041580.
float coefficient (double seconds, double rate)
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
}

// Counts the samples of a one-pole fall from `env` until the envelope is below 0.00001, the
// way the instrument computes it in single precision.
int samplesToSilence (float env, float release)
{
    int n = 0;
    // A start already below the floor gives 0. From 1.0 with the 48 kHz release it takes about
    // 1200 × ln(100000), or 13816 steps. The release must be above zero, or the loop would not
    // end.
    while (! (env < 0.00001f))
    {
        env = env - env * release;
        ++n;
    }
    return n;
}

TEST (PreviewInstrumentPart, EnvelopeCoefficientsFollowTheAttackAndReleaseTimes)
{
    struct Case
    {
        double rate;
        float attack;  // 1 - exp(-1 / (0.005 * rate)), worked out by hand to 6 digits
        float release; // 1 - exp(-1 / (0.025 * rate))
    };

    // These literals check the formula independently of coefficient(), which could share a mistake
    // with the instrument. At 8000 Hz the attack lasts 40 samples, and 1 - exp(-1/40) = 0.024690.
    const std::vector<Case> cases {
        { 48000.0, 0.0041580f, 0.00083299f },
        { 44100.0, 0.0045249f, 0.00090662f },
        { 96000.0, 0.0020812f, 0.00041658f },
        { 8000.0, 0.024690f, 0.0049875f },
    };

    for (const auto& c : cases)
    {
        PreviewInstrument instrument;
        instrument.prepare (c.rate);
        EXPECT_EQ (instrument.attackCoefficient(), coefficient (0.005, c.rate)) << c.rate;
        EXPECT_EQ (instrument.releaseCoefficient(), coefficient (0.025, c.rate)) << c.rate;
        // The literals are rounded, so they are compared within a tenth of a percent of their own
        // size; a fixed tolerance would be too loose for the small release values.
        EXPECT_NEAR (instrument.attackCoefficient(), c.attack, c.attack * 1e-3) << c.rate;
        EXPECT_NEAR (instrument.releaseCoefficient(), c.release, c.release * 1e-3) << c.rate;
    }
}

TEST (PreviewInstrumentPart, EnvelopeRisesAndFallsSampleBySampleAndTheVoiceEndsBelowTheFloor)
{
    struct Case
    {
        double rate;
        int note;
        int velocity;
        int heldSamples;
    };

    // The held lengths release the voice at very different levels: 240 samples is one attack time
    // and reaches about 0.63, 5000 is practically full level, and 1 sample gets to about 0.004,
    // still well above the floor.
    const std::vector<Case> cases {
        { 48000.0, 69, 100, 240 }, { 44100.0, 60, 127, 5000 }, { 96000.0, 100, 1, 7 }, { 48000.0, 127, 64, 1 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, note " << c.note << ", held " << c.heldSamples);
        PreviewInstrument instrument;
        instrument.prepare (c.rate);
        const auto attack = coefficient (0.005, c.rate);
        const auto release = coefficient (0.025, c.rate);

        instrument.handle (noteOn (c.note, c.velocity));
        // This has to be a live view of the voice, not a copy: the loops below read it after each
        // nextSample without asking for it again.
        const auto& v = instrument.voice (c.note);
        EXPECT_TRUE (v.held);
        EXPECT_TRUE (v.active);
        EXPECT_EQ (v.velocity, (float) c.velocity / 127.0f);
        EXPECT_EQ (v.envelope, 0.0f) << "nothing rises before the first sample";
        EXPECT_EQ (instrument.activeVoiceCount(), 1);

        float env = 0.0f;
        for (int s = 0; s < c.heldSamples; ++s)
        {
            // Same operations, same order and same float type as the instrument, so the two stay
            // bit-identical. Rearranging this expression could break the exact comparison through
            // rounding alone.
            env = env + (1.0f - env) * attack;
            instrument.nextSample();
            ASSERT_EQ (v.envelope, env) << "rising, sample " << s;
        }

        instrument.handle (noteOff (c.note));
        EXPECT_FALSE (v.held);
        const auto fall = samplesToSilence (env, release);
        ASSERT_GT (fall, 0);

        // The last of these samples takes the envelope below the floor, yet the voice still counts
        // as sounding. The floor is tested at the start of a sample, before the release step, so
        // the voice goes away one sample later.
        for (int s = 0; s < fall; ++s)
        {
            env = env - env * release;
            instrument.nextSample();
            ASSERT_EQ (v.envelope, env) << "falling, sample " << s;
            ASSERT_TRUE (instrument.isSounding()) << "falling, sample " << s;
        }

        EXPECT_LT (v.envelope, 0.00001f);
        EXPECT_EQ (instrument.nextSample(), 0.0f) << "the voice below the floor is dropped, not heard";
        EXPECT_FALSE (v.active);
        EXPECT_EQ (v.envelope, 0.0f);
        EXPECT_FALSE (instrument.isSounding());
    }
}

TEST (PreviewInstrumentPart, SilencingControllersReleaseEveryVoice)
{
    for (const int controller : { lumevents::allNotesOffController, lumevents::allSoundOffController })
    {
        SCOPED_TRACE (controller);
        PreviewInstrument instrument;
        instrument.prepare (48000.0);
        const std::vector<int> notes { 36, 60, 64, 67, 127 };
        for (const auto n : notes)
            instrument.handle (noteOn (n, 90));
        for (int s = 0; s < 100; ++s)
            instrument.nextSample();
        ASSERT_EQ (instrument.activeVoiceCount(), (int) notes.size());

        // Another controller leaves the voices held.
        instrument.handle (event (lumevents::controlChange, 7, 0));
        for (const auto n : notes)
            EXPECT_TRUE (instrument.voice (n).held) << n;

        instrument.handle (event (lumevents::controlChange, controller, 0));
        // Levels are kept from before the release step, so the next sample can be checked as one
        // exact step down from them.
        std::vector<float> before;
        for (const auto n : notes)
        {
            EXPECT_FALSE (instrument.voice (n).held) << n;
            before.push_back (instrument.voice (n).envelope);
        }

        // The voices fade out with the release rather than stopping at once.
        instrument.nextSample();
        const auto release = instrument.releaseCoefficient();
        for (size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ (instrument.voice (notes[i]).envelope, before[i] - before[i] * release) << notes[i];

        // All the notes started together and rose for the same number of samples, so before[0]
        // stands for every voice. The extra 1 is the sample in which a voice below the floor is
        // dropped; the release sample already taken above leaves one to spare.
        const auto fall = samplesToSilence (before[0], release) + 1;
        for (int s = 0; s < fall; ++s)
            instrument.nextSample();
        EXPECT_FALSE (instrument.isSounding());
    }
}

TEST (PreviewInstrumentPart, RetriggerRestartsTheWaveButKeepsTheEnvelope)
{
    struct Case
    {
        const char* name;
        bool releasedFirst; // note-off, some release, then the new note-on
    };

    // After 300 samples the envelope is near 0.71, and 50 samples of release bring it to about
    // 0.68. Both cases are far from 0 and 1, so a reset or a jump to full level would show.
    for (const auto& c : { Case { "held voice", false }, Case { "releasing voice", true } })
    {
        SCOPED_TRACE (c.name);
        PreviewInstrument instrument;
        instrument.prepare (48000.0);
        instrument.handle (noteOn (72, 40));
        for (int s = 0; s < 300; ++s)
            instrument.nextSample();
        if (c.releasedFirst)
        {
            instrument.handle (noteOff (72));
            for (int s = 0; s < 50; ++s)
                instrument.nextSample();
        }

        const auto& v = instrument.voice (72);
        const auto env = v.envelope;
        ASSERT_GT (env, 0.0f);
        // Without a phase that has moved away from 0, the check for a restart below would pass
        // even if nothing was reset.
        ASSERT_NE (v.phase, 0.0);

        instrument.handle (noteOn (72, 120));
        EXPECT_EQ (v.envelope, env) << "the envelope goes on from where it is";
        EXPECT_EQ (v.phase, 0.0) << "the waveform starts again";
        EXPECT_EQ (v.velocity, 120.0f / 127.0f);
        EXPECT_TRUE (v.held);
        EXPECT_EQ (instrument.activeVoiceCount(), 1) << "a retriggered voice is not listed twice";

        instrument.nextSample();
        EXPECT_EQ (v.envelope, env + (1.0f - env) * instrument.attackCoefficient());
        // Starting from exactly 0, one sample adds one step, so the phase equals phaseStep with no
        // rounding. A phase that had carried on would differ.
        EXPECT_EQ (v.phase, instrument.phaseStep (72));
    }
}

} // namespace

// A bend moves every sounding voice by its cents at the range in use, as a synth would; without a
// range (pitch bend off) bends change nothing.
TEST (PreviewInstrumentPart, PitchBendMovesTheVoicesByItsCents)
{
    constexpr double rate = 48000.0;
    // The frequency of the sound, from the rising zero crossings of one second of it.
    const auto frequency = [] (PreviewInstrument& p)
    {
        int crossings = 0;
        float previous = p.nextSample();
        for (int s = 1; s < (int) rate; ++s)
        {
            const auto x = p.nextSample();
            crossings += previous < 0.0f && x >= 0.0f ? 1 : 0;
            previous = x;
        }
        return (double) crossings;
    };
    struct Case
    {
        int range;
        int value;
        double hz;
    };
    const Case cases[] {
        { 2, 8192, 440.0 },          { 2, 8192 + 4096, 466.16 },  { 2, 0, 392.0 },
        { 12, 8192 + 4096, 622.25 }, { 48, 16383, 1760.0 * 4.0 }, { 0, 16383, 440.0 },
    };
    for (const auto& c : cases)
    {
        PreviewInstrument p;
        p.prepare (rate);
        p.setBendRange (c.range);
        p.handle (noteOn (69, 100));
        p.handle (event (0xE0, c.value & 0x7F, c.value >> 7));
        EXPECT_NEAR (frequency (p), c.hz, c.hz * 0.003 + 1.0) << "range " << c.range << ", value " << c.value;
    }
}
