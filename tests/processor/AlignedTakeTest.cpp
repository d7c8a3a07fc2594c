// Takes recorded through processBlock with "Align notes to the voice" on and off, from generated
// sung lines whose note boundaries are known.
//
// With the switch on, every recorded start and end must lie near the truth: 10 ms where the note
// meets silence, 20 ms at a legato change (the engine's own placement, see the engine's note
// placement tests). Measured here at 48 kHz in blocks of 256 (median / worst |error|, printed):
// starts after silence 3.7 / 5.5 ms, ends before silence 2.5 / 6.8 ms, legato changes
// 1.9 / 2.8 ms. Off, the take is what it always was: every note where its live event was sent. The
// live MIDI is the same either way.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace proctest;
using lumtest::SungNote;
using lumtest::VoiceStyle;

namespace
{
constexpr double rate = 48000.0;
constexpr double secondsPerBeat = 0.5; // the fallback tempo, 120 BPM
const double d120 = beatsPerSample (120.0, rate);

struct Phrase
{
    const char* name;
    std::vector<SungNote> notes;
    VoiceStyle style;
};

using lumtest::plainTone;
using lumtest::sungVoice;

const std::vector<Phrase> phrases {
    { "tone after silence", { { -1, 0.3 }, { 69, 0.5 }, { -1, 0.4 } }, plainTone() },
    { "sung note after silence", { { -1, 0.3 }, { 60, 0.6 }, { -1, 0.4 } }, sungVoice (20.0, 1) },
    { "legato step up and down",
      { { -1, 0.3 }, { 60, 0.5 }, { 62, 0.5 }, { 60, 0.5 }, { -1, 0.4 } },
      sungVoice (20.0, 2) },
    { "repeated note with a short gap",
      { { -1, 0.3 }, { 67, 0.4 }, { -1, 0.2 }, { 67, 0.4 }, { -1, 0.4 } },
      sungVoice (20.0, 3) },
    { "note with wide vibrato", { { -1, 0.3 }, { 57, 0.8 }, { -1, 0.4 } }, sungVoice (45.0, 4) },
    { "phrase of steps, leaps and rests",
      { { -1, 0.25 }, { 64, 0.35 }, { 67, 0.35 }, { -1, 0.25 }, { 72, 0.5 }, { 71, 0.3 }, { -1, 0.3 } },
      sungVoice (20.0, 5) },
};

// A boundary of a sung note: where it is, in seconds, and whether silence lies on that side.
struct Boundary
{
    double seconds;
    bool atSilence;
};

struct TrueNote
{
    int pitch;
    Boundary start, end;
};

std::vector<TrueNote> truthOf (const std::vector<SungNote>& notes)
{
    std::vector<TrueNote> truth;
    double t = 0.0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto voiced = [&] (size_t k) { return k < notes.size() && notes[k].midi >= 0.0; };
        if (voiced (i))
            truth.push_back ({ (int) std::lround (notes[i].midi),
                               { t, i == 0 || ! voiced (i - 1) },
                               { t + notes[i].seconds, ! voiced (i + 1) } });
        t += notes[i].seconds;
    }
    return truth;
}

double toleranceSeconds (const Boundary& b)
{
    return b.atSilence ? 0.010 : 0.020;
}

struct Recorded
{
    LumMIDIProcessor::TakeSnapshot take;
    std::vector<Message> live;
};

// Records `signal` from its first sample, after `before` samples of it were heard unrecorded.
Recorded record (const std::vector<float>& signal, bool align, size_t before = 0, int blockSize = 256)
{
    Rig rig;
    rig.set ("align", align ? 1.0f : 0.0f);
    std::vector<Message> live;
    const auto keep = [&live] (const std::vector<Message>& m) { live.insert (live.end(), m.begin(), m.end()); };

    keep (rig.run ({ signal.begin(), signal.begin() + (long) before }, blockSize));
    rig.processor->startRecording();
    keep (rig.silence (0));
    keep (rig.run ({ signal.begin() + (long) before, signal.end() }, blockSize));
    rig.processor->stopRecording();
    keep (rig.silence (0));
    return { rig.snapshot(), live };
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double worst (const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end());
}
} // namespace

TEST (AlignedTake, NotesLieWhereTheyWereSungAndTheLiveMidiIsUnchanged)
{
    std::vector<double> starts, ends, changes; // |error|, ms

    for (const auto& phrase : phrases)
    {
        SCOPED_TRACE (phrase.name);
        const auto signal = lumtest::sungPhrase (phrase.notes, phrase.style, rate);
        const auto truth = truthOf (phrase.notes);
        const auto decided = record (signal, false);
        const auto aligned = record (signal, true);

        EXPECT_EQ (aligned.live, decided.live) << "live MIDI does not depend on the switch";
        EXPECT_EQ (aligned.take.lengthBeats, decided.take.lengthBeats);
        ASSERT_EQ (aligned.take.notes.size(), truth.size());
        ASSERT_EQ (decided.take.notes.size(), truth.size());

        for (size_t i = 0; i < truth.size(); ++i)
        {
            SCOPED_TRACE ("note " + std::to_string (i));
            const auto& n = aligned.take.notes[i];
            const auto& t = truth[i];
            EXPECT_EQ (n.pitch, t.pitch);
            // The aligned take's notes are decided with look-ahead, which reads the velocity's level
            // a little later in the note than the live decision does.
            EXPECT_NEAR (n.velocity, decided.take.notes[i].velocity, 2.5f / 127.0f);

            const auto start = n.startBeat * secondsPerBeat;
            const auto end = (n.startBeat + n.lengthBeats) * secondsPerBeat;
            EXPECT_NEAR (start, t.start.seconds, toleranceSeconds (t.start));
            EXPECT_NEAR (end, t.end.seconds, toleranceSeconds (t.end));
            if (i + 1 < truth.size())
            {
                EXPECT_LE (n.startBeat + n.lengthBeats, aligned.take.notes[i + 1].startBeat) << "no overlap";
            }

            (t.start.atSilence ? starts : changes).push_back (1000.0 * std::abs (start - t.start.seconds));
            if (t.end.atSilence)
                ends.push_back (1000.0 * std::abs (end - t.end.seconds));
        }
    }

    std::printf ("aligned |error| median / worst: starts %.1f / %.1f ms, ends %.1f / %.1f ms, legato %.1f / %.1f ms\n",
                 median (starts), worst (starts), median (ends), worst (ends), median (changes), worst (changes));
}

// Off, each note of the take starts at its live note-on and ends at its note-off, as always.
TEST (AlignedTake, SwitchedOffTheTakeFollowsTheLiveEvents)
{
    for (const auto& phrase : phrases)
    {
        SCOPED_TRACE (phrase.name);
        const auto recorded = record (lumtest::sungPhrase (phrase.notes, phrase.style, rate), false);
        const auto ons = noteOns (recorded.live);
        const auto offs = noteOffs (recorded.live);
        ASSERT_EQ (recorded.take.notes.size(), ons.size());
        ASSERT_GE (offs.size(), ons.size());

        for (size_t i = 0; i < ons.size(); ++i)
        {
            const auto& n = recorded.take.notes[i];
            EXPECT_EQ (n.pitch, ons[i].data1);
            EXPECT_NEAR (n.startBeat, (double) ons[i].sample * d120, 1.0e-9);
            EXPECT_NEAR (n.startBeat + n.lengthBeats, (double) offs[i].sample * d120, 1.0e-9);
        }
    }
}

// A note sung before Record was pressed and held through it starts at the take's first beat.
TEST (AlignedTake, ANoteBegunBeforeTheRecordingStartsAtBeatZero)
{
    const std::vector<SungNote> notes { { -1, 0.2 }, { 62, 1.2 }, { 65, 0.5 }, { -1, 0.4 } };
    const auto signal = lumtest::sungPhrase (notes, sungVoice (20.0, 6), rate);
    const auto before = (size_t) (0.6 * rate); // 0.4 s into the first note

    const auto recorded = record (signal, true, before);
    ASSERT_EQ (recorded.take.notes.size(), 2u);
    EXPECT_EQ (recorded.take.notes[0].pitch, 62);
    EXPECT_EQ (recorded.take.notes[0].startBeat, 0.0);
    EXPECT_EQ (recorded.take.notes[1].pitch, 65);
    EXPECT_NEAR (recorded.take.notes[1].startBeat * secondsPerBeat, 1.4 - 0.6, 0.020);
}
