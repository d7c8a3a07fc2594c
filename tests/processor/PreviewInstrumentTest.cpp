// The preview instrument heard through processBlock: take playback drives it with exact note
// positions, and a plain model of the instrument written from its description gives the
// expected samples.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <map>

using namespace proctest;

namespace
{
// Plays takes through the whole processor and compares the sound with ReferenceInstrument, a
// second implementation kept in this namespace. play loads the notes and starts playback, the
// rig's silence calls move time on and collect the output, and Probe gives a look at the voices
// between calls. expectOutput then compares the collected samples with a rendered list of events.
// That list is written by hand in samples while the take is in beats, so a change to one needs the
// same change in the other.
constexpr double twoPi = 6.283185307179586;
// This is 87.890625 beats per minute. With a power of two per sample, positions such as 48000 *
// exactD = 1.46484375 beats are exact in a double, so an event falls on the intended sample and
// not on a neighbour through rounding.
constexpr double exactTempo = 2880000.0 / 32768.0; // one sample is 2^-15 beats at 48 kHz
constexpr double exactD = 1.0 / 32768.0;

struct TimedEvent
{
    long long sample;
    bool on;
    int note;
    int velocity;
};

// The instrument as described: one-pole envelope, phase step per note, sine plus 18 % second
// harmonic, voice ends when its released envelope falls below 0.00001.
class ReferenceInstrument
{
public:
    explicit ReferenceInstrument (double rate)
        : attack_ ((float) (1.0 - std::exp (-1.0 / (0.005 * rate)))),
          release_ ((float) (1.0 - std::exp (-1.0 / (0.025 * rate)))),
          rate_ (rate)
    {
    }

    // Events must be in rising sample order, since one cursor walks through them once. Those due
    // at sample s are applied before s is computed, so a note-on at 0 is already heard in sample
    // 0. Events at or after the end of the output are never applied.
    std::vector<float> render (std::vector<TimedEvent> events, long long samples)
    {
        std::vector<float> out ((size_t) samples);
        size_t next = 0;
        for (long long s = 0; s < samples; ++s)
        {
            for (; next < events.size() && events[next].sample <= s; ++next)
                apply (events[next]);

            float sum = 0.0f;
            for (auto it = voices_.begin(); it != voices_.end();)
            {
                auto& v = it->second;
                // The floor is tested before the release step, so the sample that takes the
                // envelope below 0.00001 is still heard and the voice leaves on the following one.
                // A held voice is never dropped, however small its envelope.
                if (v.held)
                    v.env = v.env + (1.0f - v.env) * attack_;
                else if (v.env < 0.00001f)
                {
                    // erase returns the next voice, so continue must skip the ++it at the bottom;
                    // otherwise one voice would miss this sample.
                    it = voices_.erase (it);
                    continue;
                }
                else
                    v.env = v.env - v.env * release_;

                // High notes at low rates can move more than one turn per sample: note 127 at 8000
                // Hz makes about 1.568 turns, which fmod cuts to 0.568. With phase and step both
                // below one turn, the single subtraction below is enough to bring the phase back
                // into range.
                const auto step = std::fmod (twoPi * 440.0 * std::pow (2.0, (it->first - 69) / 12.0) / rate_, twoPi);
                v.phase += step;
                if (v.phase >= twoPi)
                    v.phase -= twoPi;
                sum += (float) (std::sin (v.phase) + 0.18 * std::sin (2.0 * v.phase)) * v.env * v.velocity * 0.12f;
                ++it;
            }
            out[(size_t) s] = sum;
        }
        return out;
    }

private:
    struct Voice
    {
        bool held = false;
        double phase = 0.0;
        float env = 0.0f;
        float velocity = 0.0f;
    };

    void apply (const TimedEvent& e)
    {
        if (! e.on)
        {
            // A note-off just clears held and leaves the envelope to fall in render. For a note
            // with no voice it does nothing; operator[] here would create an unwanted one.
            if (auto it = voices_.find (e.note); it != voices_.end())
                it->second.held = false;
            return;
        }
        // Creates a voice with a zero envelope, or reuses the one still sounding. Velocity and
        // phase are set anew but env is left alone, so a repeated note rises from its current
        // level.
        auto& v = voices_[e.note];
        v.held = true;
        v.velocity = (float) e.velocity / 127.0f;
        v.phase = 0.0;
    }

    float attack_;
    float release_;
    double rate_;
    std::map<int, Voice> voices_;
};

// Plays a take from sample 0 with the monitor off, so the output is the instrument alone.
void play (Rig& rig, const std::vector<Note>& notes, double lengthBeats)
{
    rig.set ("monitor", 0.0f);
    Probe::loadTake (*rig.processor, notes, lengthBeats, exactTempo);
    rig.processor->setPlaying (true);
}

// The output may be longer than expected but not shorter, which is checked before indexing. The
// model gets a small tolerance, while the two channels must match exactly. A failed ASSERT leaves
// this helper only; the calling test goes on.
void expectOutput (const Rig& rig, const std::vector<float>& expected, const char* what)
{
    ASSERT_GE (rig.output[0].size(), expected.size()) << what;
    for (size_t s = 0; s < expected.size(); ++s)
    {
        ASSERT_NEAR (rig.output[0][s], expected[s], 2.0e-6f) << what << " at sample " << s;
        ASSERT_EQ (rig.output[1][s], rig.output[0][s]) << what << " at sample " << s;
    }
}

// Covers samples from up to but not including to, and needs to greater than from, or the division
// has no samples to count.
float rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto s = from; s < to; ++s)
        sum += (double) x[s] * x[s];
    return (float) std::sqrt (sum / (double) (to - from));
}
} // namespace

TEST (PreviewInstrument, NoteSixtyNineIsA440HzToneWithAFiveMillisecondAttack)
{
    Rig rig;
    play (rig, { { 69, 1.0f, 0.0, 48000 * exactD } }, 2.0);

    rig.silence (241);
    // 241 attack steps: 1 - e^(-241/240) of full level.
    EXPECT_NEAR (Probe::instrument (*rig.processor).voice (69).envelope, 1.0 - std::exp (-241.0 / 240.0), 1.0e-4);
    EXPECT_NEAR (Probe::instrument (*rig.processor).attackCoefficient(), 1.0 - std::exp (-1.0 / 240.0), 1.0e-9);
    EXPECT_NEAR (Probe::instrument (*rig.processor).releaseCoefficient(), 1.0 - std::exp (-1.0 / 1200.0), 1.0e-9);

    // Together with the first 241 samples this makes 47857, just short of the note-off at 48000.
    // The tone is therefore held to the end of the output, and the note-off given to the reference
    // is never reached.
    for (int i = 0; i < 93; ++i)
        rig.silence (512);

    // Rising zero crossings over 0.9 s of the steady tone.
    int crossings = 0;
    // The window starts 50 ms in, ten attack times, when the level is steady. 440 Hz over 0.9 s
    // gives 396 crossings; one either way depends on where the window cuts the wave.
    for (size_t s = 2401; s < 2400 + 43200; ++s)
        crossings += rig.output[0][s - 1] < 0.0f && rig.output[0][s] >= 0.0f ? 1 : 0;
    EXPECT_NEAR (crossings, 396, 1);

    // Full level: the waveform peaks a little above 0.12.
    float peak = 0.0f;
    // 2000 samples span about 18 periods, enough to land close to the top. The second harmonic
    // lifts the sine's peak to about 1.057, so the expected level is near 0.127.
    for (size_t s = 24000; s < 26000; ++s)
        peak = std::max (peak, std::abs (rig.output[0][s]));
    EXPECT_GT (peak, 0.12f);
    EXPECT_LT (peak, 0.14f);

    ReferenceInstrument reference (48000.0);
    expectOutput (rig,
                  reference.render ({ { 0, true, 69, 127 }, { 48000, false, 69, 0 } },
                                    (long long) rig.output[0].size()),
                  "440 Hz tone");
}

TEST (PreviewInstrument, ANoteOffFadesWithTwentyFiveMillisecondsAndThenTheVoiceEnds)
{
    Rig rig;
    play (rig, { { 64, 0.5f, 0.0, 24000 * exactD } }, 2.0);
    rig.silence (24000);
    const auto level = Probe::instrument (*rig.processor).voice (64).envelope;
    EXPECT_GT (level, 0.99f);

    // 1200 samples is one release time at 48 kHz, so the level should drop to about 0.37 of where
    // it was.
    rig.silence (1200);
    EXPECT_NEAR (Probe::instrument (*rig.processor).voice (64).envelope, level * std::exp (-1.0f), 1.0e-3f);
    EXPECT_FALSE (Probe::instrument (*rig.processor).voice (64).held);

    // Below 0.00001 after about 1200 × ln(100000) = 13816 samples of release.
    rig.silence (13800 - 1200);
    EXPECT_EQ (Probe::instrument (*rig.processor).activeVoiceCount(), 1);
    // Together these checks bracket the end: the voice is still there after 13800 samples of
    // release and gone after 13840, with the crossing near 13816 and the one extra sample for
    // dropping it in between.
    rig.silence (40);
    EXPECT_EQ (Probe::instrument (*rig.processor).activeVoiceCount(), 0);
    EXPECT_FALSE (Probe::instrument (*rig.processor).voice (64).active);
    const auto end = rig.output[0].size();
    rig.silence (2000);
    for (auto s = end; s < rig.output[0].size(); ++s)
        ASSERT_EQ (rig.output[0][s], 0.0f) << s;

    ReferenceInstrument reference (48000.0);
    expectOutput (rig,
                  reference.render ({ { 0, true, 64, 64 }, { 24000, false, 64, 0 } }, (long long) rig.output[0].size()),
                  "release");
}

TEST (PreviewInstrument, ASecondNoteOnOfTheSameNoteRestartsItsPhaseInOneVoice)
{
    Rig rig;
    play (rig, { { 69, 1.0f, 0.0, 2000 * exactD }, { 69, 0.5f, 1000 * exactD, 3000 * exactD } }, 1.0);
    rig.silence (1000);
    // Samples 0 to 999 are done, so this is the level just before the second note-on. The single
    // sample that follows is number 1000, where that note starts.
    const auto before = Probe::instrument (*rig.processor).voice (69).envelope;
    rig.silence (1);
    EXPECT_EQ (Probe::instrument (*rig.processor).activeVoiceCount(), 1);

    const auto& v = Probe::instrument (*rig.processor).voice (69);
    const auto step = Probe::instrument (*rig.processor).phaseStep (69);
    EXPECT_DOUBLE_EQ (v.phase, step); // restarted at 0, one step taken
    EXPECT_FLOAT_EQ (v.velocity, 64.0f / 127.0f);
    const auto env =
        before + (1.0f - before) * Probe::instrument (*rig.processor).attackCoefficient(); // rises from where it was
    EXPECT_FLOAT_EQ (v.envelope, env);
    EXPECT_NEAR (rig.output[0][1000],
                 (float) (std::sin (step) + 0.18 * std::sin (2.0 * step)) * env * (64.0f / 127.0f) * 0.12f, 1.0e-7f);

    rig.silence (8000);
    ReferenceInstrument reference (48000.0);
    // Both notes share one voice, so the first note's end at 2000 releases it although the second
    // note runs to 4000. The note-off at 4000 finds it already fading and changes nothing.
    expectOutput (rig,
                  reference.render (
                      { { 0, true, 69, 127 }, { 1000, true, 69, 64 }, { 2000, false, 69, 0 }, { 4000, false, 69, 0 } },
                      (long long) rig.output[0].size()),
                  "retrigger");
}

TEST (PreviewInstrument, AllNotesOffReleasesVoicesInsteadOfCuttingThem)
{
    Rig rig;
    play (rig, { { 60, 1.0f, 0.0, 1.0 }, { 67, 1.0f, 0.0, 1.0 } }, 2.0);
    rig.silence (4800);
    EXPECT_EQ (Probe::instrument (*rig.processor).activeVoiceCount(), 2);
    // The last 480 samples lie about 18 or more attack times after the start, so this is the
    // steady level that the fading part is measured against.
    const auto playing = rms (rig.output[0], 4320, 4800);
    ASSERT_GT (playing, 0.05f);

    rig.processor->setPlaying (false);
    const auto messages = rig.silence (480);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_TRUE (messages[0].isAllNotesOff());
    // The stop request clears the voices at the start of its block, like every request.
    EXPECT_EQ (Probe::instrument (*rig.processor).activeVoiceCount(), 0);

    // An all-notes-off inside the take's own events releases instead: the end of a take.
    Rig other;
    // The take ends at sample 4700, while its notes last one beat, or 32768 samples. Their own
    // ends are never reached, which leaves the release to the end of the take.
    play (other, { { 60, 1.0f, 0.0, 1.0 }, { 67, 1.0f, 0.0, 1.0 } }, 4700 * exactD);
    other.silence (4800);
    ASSERT_FALSE (other.snapshot().playing);
    // The notes never got their note-offs; the all-notes-off at the end released them.
    EXPECT_EQ (Probe::instrument (*other.processor).activeVoiceCount(), 2);
    EXPECT_FALSE (Probe::instrument (*other.processor).voice (60).held);
    EXPECT_FALSE (Probe::instrument (*other.processor).voice (67).held);
    other.silence (480);
    // This window lies 100 to 580 samples into the release, where the envelope falls from about
    // 0.92 to 0.62. That is clearly quieter than before but far from silent, hence the two limits.
    const auto fading = rms (other.output[0], 4800, 5280);
    EXPECT_GT (fading, 0.3f * playing);
    EXPECT_LT (fading, playing);
    other.silence (20000);
    EXPECT_EQ (Probe::instrument (*other.processor).activeVoiceCount(), 0);
    EXPECT_EQ (other.output[0].back(), 0.0f);

    ReferenceInstrument reference (48000.0);
    // For the model, the all-notes-off is written as one note-off per sounding note at sample
    // 4700.
    expectOutput (other,
                  reference.render (
                      { { 0, true, 60, 127 }, { 0, true, 67, 127 }, { 4700, false, 60, 0 }, { 4700, false, 67, 0 } },
                      (long long) other.output[0].size()),
                  "all notes off");
}

TEST (PreviewInstrument, TurningPreviewOffSilencesAtTheNextChunk)
{
    Rig rig;
    play (rig, { { 72, 1.0f, 0.0, 1.0 } }, 2.0);
    rig.silence (4800);
    ASSERT_GT (rms (rig.output[0], 4000, 4800), 0.05f);

    rig.set ("preview", 0.0f);
    const auto start = rig.output[0].size();
    rig.silence (4800);
    for (auto s = start; s < rig.output[0].size(); ++s)
        ASSERT_EQ (rig.output[0][s], 0.0f) << s;
    EXPECT_EQ (Probe::instrument (*rig.processor).activeVoiceCount(), 0);

    // Back on: the cleared voice stays silent until a new note-on.
    rig.set ("preview", 1.0f);
    rig.silence (480);
    // start still marks the moment preview went off, so this covers both the muted stretch and the
    // 480 samples after it came back. The take is at sample 10080 by then, inside the one-beat
    // note, so no new note-on is due.
    for (auto s = start; s < rig.output[0].size(); ++s)
        ASSERT_EQ (rig.output[0][s], 0.0f) << s;
}

TEST (PreviewInstrument, PhaseStepsStayInsideOneTurnAtLowRates)
{
    for (const auto rate : { 8000.0, 44100.0, 48000.0, 192000.0 })
    {
        // Steps depend on the sampling rate, so each rate gets a rig of its own.
        Rig rig (rate);
        for (int n = 0; n < 128; ++n)
        {
            const auto step = Probe::instrument (*rig.processor).phaseStep (n);
            ASSERT_GE (step, 0.0) << rate << " " << n;
            ASSERT_LT (step, twoPi) << rate << " " << n;
            ASSERT_DOUBLE_EQ (step, std::fmod (twoPi * 440.0 * std::pow (2.0, (n - 69) / 12.0) / rate, twoPi))
                << rate << " " << n;
        }
        EXPECT_NEAR (Probe::instrument (*rig.processor).attackCoefficient(), 1.0 - std::exp (-1.0 / (0.005 * rate)),
                     1.0e-7);
    }

    Rig low (8000.0);
    // Note 127 is about 12.5 kHz, above the sampling rate: its step wraps into one turn.
    EXPECT_NEAR (Probe::instrument (*low.processor).phaseStep (127), twoPi * 12543.853951 / 8000.0 - twoPi, 1.0e-6);
}

TEST (PreviewInstrument, VelocityScalesTheVoice)
{
    Rig loud;
    play (loud, { { 65, 1.0f, 0.0, 1.0 } }, 2.0);
    loud.silence (4800);
    Rig soft;
    // A take velocity of 0.25 becomes MIDI velocity 32, as 0.25 * 127 = 31.75 is rounded. The
    // ratio below is therefore 32/127 and not a quarter.
    play (soft, { { 65, 0.25f, 0.0, 1.0 } }, 2.0);
    soft.silence (4800);

    // Velocity is a plain factor on the voice: phase and envelope run alike in both rigs, so the
    // ratio holds in each sample, including the attack.
    for (size_t s = 0; s < 4800; ++s)
        ASSERT_NEAR (soft.output[0][s], loud.output[0][s] * (32.0f / 127.0f), 1.0e-6f) << s;
}
