// Where the voice began and ended each note, as the engine reports it beside its note events
// (event sample + voice offset), against the known boundaries of generated sung lines.
//
// Detection decides late: a note-on waits for the analysis window and the onset time, a
// note-off for the release time, a change for the median and the change time. The voice
// offsets must bring every boundary back to within a stated tolerance of the truth, at 44.1
// and 48 kHz, for several block sizes and three sets of timing settings.
//
// Measured with these signals, over all cases, rates, block sizes and settings (median / worst
// |error|, printed by the test): starts after silence 3.9 / 8.4 ms (a little early, median
// -3 ms), ends before silence 2.0 / 8.8 ms (a little late, median +2 ms), legato changes
// 2.1 / 17.9 ms. What remains at silence depends on the pitch: the reading delay counts back
// half the analysed span, but the tracker finds a voice that starts once a few periods of it are
// in the window and loses one that stops once only a few are left, so high notes come out early
// at the start and late at the end, low notes the other way round. Changes are within 8 ms
// except slow glides: a transition is taken to last at most twice the reading delay (so that a
// singer going flat before stepping down does not pull the change far back), so an 80 ms glide
// is placed late by about half its excess (+17 ms).
// Asserted: 10 ms at boundaries with silence, 20 ms for legato changes.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace enginetest;
using lumtest::SungNote;
using lumtest::VoiceStyle;

namespace
{
enum class Boundary
{
    startAfterSilence,
    endBeforeSilence,
    legatoChange
};

const char* nameOf (Boundary b)
{
    switch (b)
    {
        case Boundary::startAfterSilence: return "start after silence";
        case Boundary::endBeforeSilence: return "end before silence";
        case Boundary::legatoChange: return "legato change";
    }
    return "";
}

double toleranceMs (Boundary b)
{
    return b == Boundary::legatoChange ? 20.0 : 10.0;
}

struct PhraseCase
{
    std::string name;
    std::vector<SungNote> notes;
    VoiceStyle style;
    bool needsSmoothing = false;      // with raw decisions and no onset time, passing notes sound
    std::vector<size_t> continues {}; // notes that go on with the previous one: no boundary
};

// A note as the engine should hear it: one or more sung notes, the first giving the pitch.
struct Heard
{
    int pitch;
    size_t first, last;
    bool legatoIn, legatoOut;
};

std::vector<Heard> heardNotes (const PhraseCase& c)
{
    const auto voiced = [&] (size_t n) { return n < c.notes.size() && c.notes[n].midi >= 0.0; };
    std::vector<Heard> heard;
    for (size_t n = 0; n < c.notes.size(); ++n)
    {
        if (! voiced (n))
            continue;
        if (std::find (c.continues.begin(), c.continues.end(), n) != c.continues.end() && ! heard.empty())
        {
            heard.back().last = n;
            heard.back().legatoOut = voiced (n + 1);
            continue;
        }
        heard.push_back ({ (int) std::lround (c.notes[n].midi), n, n, n > 0 && voiced (n - 1), voiced (n + 1) });
    }
    return heard;
}

using lumtest::plainTone;

VoiceStyle sung (double vibratoCents = 20.0, std::uint32_t seed = 1)
{
    return lumtest::sungVoice (vibratoCents, seed);
}

VoiceStyle glide (double seconds, std::uint32_t seed)
{
    auto s = sung (20.0, seed);
    s.glideSeconds = seconds;
    return s;
}

VoiceStyle quietNoisy()
{
    auto s = sung (25.0, 9);
    s.amplitude = 0.08f;
    s.noise = 0.002f;
    return s;
}

// Rests of at least 200 ms keep the note-off of one note ahead of the next onset even with the
// slower settings below; shorter gaps are merged by the release rule and are no boundary.
std::vector<PhraseCase> phrases()
{
    return {
        { "tone after silence", { { -1, 0.3 }, { 69, 0.5 }, { -1, 0.4 } }, plainTone() },
        { "sung note after silence", { { -1, 0.3 }, { 60, 0.5 }, { -1, 0.4 } }, sung() },
        { "low sung note", { { -1, 0.3 }, { 50, 0.5 }, { -1, 0.4 } }, sung (15.0, 2) },
        { "high sung note", { { -1, 0.3 }, { 76, 0.5 }, { -1, 0.4 } }, sung (15.0, 3) },
        { "legato step up", { { -1, 0.3 }, { 60, 0.5 }, { 62, 0.5 }, { -1, 0.4 } }, sung (20.0, 4) },
        { "legato step down", { { -1, 0.3 }, { 64, 0.5 }, { 62, 0.5 }, { -1, 0.4 } }, sung (20.0, 5) },
        { "legato leap of an octave", { { -1, 0.3 }, { 55, 0.5 }, { 67, 0.5 }, { -1, 0.4 } }, sung (20.0, 6) },
        { "tone steps", { { -1, 0.3 }, { 57, 0.4 }, { 59, 0.4 }, { 57, 0.4 }, { -1, 0.4 } }, plainTone() },
        { "repeated note with a short gap",
          { { -1, 0.3 }, { 67, 0.4 }, { -1, 0.2 }, { 67, 0.4 }, { -1, 0.4 } },
          sung (20.0, 7) },
        { "slow glide up a major third",
          { { -1, 0.3 }, { 60, 0.5 }, { 64, 0.5 }, { -1, 0.4 } },
          glide (0.08, 10),
          true },
        { "quick glide down a fifth", { { -1, 0.3 }, { 69, 0.5 }, { 62, 0.5 }, { -1, 0.4 } }, glide (0.015, 11) },
        { "note drifting flat, then a step up",
          { { -1, 0.3 }, { 64, 0.3 }, { 63.4, 0.4 }, { 66, 0.5 }, { -1, 0.4 } },
          sung (20.0, 12),
          true,
          { 2 } },
        { "note drifting flat, then a step down",
          { { -1, 0.3 }, { 64, 0.3 }, { 63.4, 0.4 }, { 62, 0.5 }, { -1, 0.4 } },
          sung (20.0, 13),
          true,
          { 2 } },
        { "note with wide vibrato", { { -1, 0.3 }, { 57, 0.8 }, { -1, 0.4 } }, sung (45.0, 8) },
        { "quiet noisy phrase",
          { { -1, 0.3 }, { 62, 0.35 }, { 64, 0.35 }, { 65, 0.35 }, { -1, 0.25 }, { 69, 0.4 }, { -1, 0.4 } },
          quietNoisy(),
          true },
    };
}

struct Settings
{
    std::string name;
    float attackMs, releaseMs, stability;
};

const std::vector<Settings> settings { { "default timing", 15.0f, 80.0f, 65.0f },
                                       { "slow timing", 40.0f, 150.0f, 30.0f },
                                       { "raw decisions", 0.0f, 60.0f, 0.0f } };
const std::vector<double> rates { 44100.0, 48000.0 };
const std::vector<int> blockSizes { 128, 2048 };

struct Measured
{
    std::vector<double> placed; // (event + voice offset) - truth, ms
    std::vector<double> raw;    // event - truth, ms
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double worst (const std::vector<double>& v)
{
    double w = 0.0;
    for (auto x : v)
        w = std::max (w, std::fabs (x));
    return w;
}

std::vector<double> magnitudes (std::vector<double> v)
{
    for (auto& x : v)
        x = std::fabs (x);
    return v;
}

TEST (NotePlacement, VoiceOffsetsPutNotesWhereTheyWereSung)
{
    std::map<Boundary, Measured> measured;

    for (const auto& c : phrases())
        for (const auto& s : settings)
            for (const auto rate : rates)
                for (const auto block : blockSizes)
                {
                    if (c.needsSmoothing && s.stability <= 0.0f)
                        continue;

                    const auto where = c.name + ", " + s.name + ", " + std::to_string ((int) rate) + " Hz, block "
                                       + std::to_string (block);
                    auto p = EngineRun::chromaticFullRange();
                    p.attackMs = s.attackMs;
                    p.releaseMs = s.releaseMs;
                    p.stability = s.stability;
                    EngineRun run (rate, p);
                    run.feed (lumtest::sungPhrase (c.notes, c.style, rate), block);

                    std::vector<TimedEvent> ons, offs;
                    for (const auto& e : run.events)
                    {
                        ASSERT_LE (e.voiceOffset, 0) << where;
                        if (isNoteOn (e))
                            ons.push_back (e);
                        else if (isNoteOff (e))
                            offs.push_back (e);
                        else
                            EXPECT_EQ (e.voiceOffset, 0) << where;
                    }

                    // The engine must hear the line as written, or the comparison means nothing.
                    const auto heard = heardNotes (c);
                    ASSERT_EQ (ons.size(), heard.size()) << where;
                    ASSERT_EQ (offs.size(), heard.size()) << where;

                    long long boundary = 0;
                    std::vector<long long> starts;
                    for (const auto& note : c.notes)
                    {
                        starts.push_back (boundary);
                        boundary += std::llround (note.seconds * rate);
                    }
                    starts.push_back (boundary);

                    const auto record = [&] (Boundary kind, const TimedEvent& e, long long truth)
                    {
                        const auto placed = (double) (e.sample + e.voiceOffset - truth) * 1000.0 / rate;
                        measured[kind].placed.push_back (placed);
                        if (std::getenv ("LUM_PLACEMENT_TRACE") != nullptr)
                            std::printf ("TRACE %s; %s; %.1f\n", where.c_str(), nameOf (kind), placed);
                        measured[kind].raw.push_back ((double) (e.sample - truth) * 1000.0 / rate);
                        EXPECT_LE (std::fabs (placed), toleranceMs (kind))
                            << where << ": " << nameOf (kind) << " of note " << e.data1 << " placed " << placed
                            << " ms from the truth (event " << e.sample << ", voice offset " << e.voiceOffset << ")";
                    };

                    for (size_t k = 0; k < heard.size(); ++k)
                    {
                        const auto& h = heard[k];
                        ASSERT_EQ (ons[k].data1, h.pitch) << where;
                        ASSERT_EQ (offs[k].data1, h.pitch) << where;

                        if (h.legatoIn)
                        {
                            // The change: the old note's note-off and the new note-on are one event
                            // pair and must name one place.
                            ASSERT_EQ (offs[k - 1].sample, ons[k].sample) << where;
                            EXPECT_EQ (offs[k - 1].sample + offs[k - 1].voiceOffset, ons[k].sample + ons[k].voiceOffset)
                                << where;
                            record (Boundary::legatoChange, ons[k], starts[h.first]);
                        }
                        else
                        {
                            record (Boundary::startAfterSilence, ons[k], starts[h.first]);
                        }

                        if (! h.legatoOut)
                            record (Boundary::endBeforeSilence, offs[k], starts[h.last + 1]);
                    }
                }

    std::printf ("%-22s %6s %14s %14s %14s\n", "boundary", "events", "median |err|", "worst |err|", "uncompensated");
    for (const auto& [kind, m] : measured)
    {
        std::printf ("%-22s %6zu %11.1f ms %11.1f ms %11.1f ms\n", nameOf (kind), m.placed.size(),
                     median (magnitudes (m.placed)), worst (m.placed), median (magnitudes (m.raw)));

        // The offsets must earn their keep: far better than the events' own positions.
        EXPECT_LT (median (magnitudes (m.placed)), 0.5 * median (magnitudes (m.raw))) << nameOf (kind);
    }
    EXPECT_EQ (measured.size(), 3u);
}

// Notes that no voice ended or began where they are: their events carry no voice offset, and no
// voice offset ever reaches back past a panic, reset or recovery.
struct ForcedCase
{
    std::string name;
    std::function<void (EngineRun&)> action; // after a sounding note of 0.3 s
    bool expectNoteOffAtPosition;
};

TEST (NotePlacement, NotesEndedFromOutsideCarryNoVoiceOffset)
{
    const std::vector<ForcedCase> cases {
        { "panic",
          [] (EngineRun& run)
          {
              auto b = std::make_unique<lum::MidiEventBuffer>();
              b->clear();
              run.engine().panic (*b);
              run.take (*b);
          },
          true },
        { "reset into a buffer",
          [] (EngineRun& run)
          {
              auto b = std::make_unique<lum::MidiEventBuffer>();
              b->clear();
              run.engine().reset (b.get());
              run.take (*b);
          },
          true },
        { "reset to the pending messages",
          [] (EngineRun& run)
          {
              run.engine().reset (nullptr);
              run.flush();
          },
          true },
        { "detection switched off",
          [] (EngineRun& run)
          {
              run.parameters.pitchEnabled = false;
              run.feed (lumtest::sine (440.0, rate48k, 0.05), 256);
          },
          false },
    };

    for (const auto& c : cases)
    {
        EngineRun run;
        run.feed (lumtest::sine (440.0, rate48k, 0.3), 256);
        ASSERT_EQ (run.events.size(), 1u) << c.name;
        const auto before = run.position;
        c.action (run);

        ASSERT_EQ (run.events.size(), 2u) << c.name;
        const auto& off = run.events[1];
        EXPECT_TRUE (isNoteOff (off)) << c.name;
        EXPECT_EQ (off.voiceOffset, 0) << c.name;
        if (c.expectNoteOffAtPosition)
        {
            EXPECT_EQ (off.sample, before) << c.name;
        }

        // The voice goes on: the next note starts no earlier than the interruption.
        run.parameters.pitchEnabled = true;
        run.feed (lumtest::sine (440.0, rate48k, 0.3), 256);
        ASSERT_EQ (run.events.size(), 3u) << c.name;
        EXPECT_TRUE (isNoteOn (run.events[2])) << c.name;
        EXPECT_GE (run.events[2].sample + run.events[2].voiceOffset, before) << c.name;
    }
}

TEST (NotePlacement, ANoteSoundedAgainAfterTheRecoveryStartsNoEarlierThanIt)
{
    auto p = EngineRun::chromaticFullRange();
    p.attackMs = 0.0f;
    p.releaseMs = 0.0f;
    EngineRun run (rate48k, p);

    // Short bursts with instant attack and release fill one large buffer; the voice goes on.
    std::vector<ToneSegment> segments;
    for (int i = 0; i < 260; ++i)
    {
        segments.push_back ({ 440.0, 0.04, 0.5f });
        segments.push_back ({ 440.0, 0.04, 0.0f });
    }
    segments.push_back ({ 440.0, 0.2, 0.5f });
    const auto signal = tones (segments);
    run.feed (signal, (int) signal.size());
    ASSERT_TRUE (run.overflowed.back());

    const auto blockStart = run.position;
    const auto before = run.events.size();
    run.feed (lumtest::sine (440.0, rate48k, 0.05), 256);
    ASSERT_GE (run.events.size(), before + 49);

    // The recovery messages carry nothing; the note sounded again was sung long before, but its
    // start cannot reach back past the recovery that silenced it.
    for (size_t i = before; i < before + 48; ++i)
        EXPECT_EQ (run.events[i].voiceOffset, 0) << i;
    const auto& again = run.events[before + 48];
    ASSERT_TRUE (isNoteOn (again));
    EXPECT_EQ (again.sample + again.voiceOffset, blockStart);
}

} // namespace
