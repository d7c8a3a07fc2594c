// How closely the recorded take's notes and pitch bends follow a sung line of known pitch: the
// curves of tests/fixtures/pitch-curves.txt (glides, scoops, vibrato, slow drift, at 48 and
// 44.1 kHz) run through the real processor with "Pitch bend" and "Align notes to the voice" on.
// Every 5 ms where a note of the take sounds over the voice, the pitch the take implies (the
// note plus the last bend point inside it so far) is compared with the curve. Each group must
// stay within 10 cents at the median and 25 cents at the 95th percentile at the range that covers
// its bends; the glides are also shown at 2 semitones, where a wide glide's bend is clamped.
// Printed per group: the errors, what the notes alone would give, how much of the voice a note
// covers and the live stream's bend messages per second of voice.

#include "PitchBend.h"
#include "PitchCurves.h"
#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace proctest;
using lumtest::PitchCurve;

constexpr double frameSeconds = 0.005;
constexpr int blockSize = 256;

struct Measured
{
    std::vector<double> errors;     // |implied - sung| in cents, where a note sounds over the voice
    std::vector<double> noteErrors; // the same with every bend left out
    int voicedFrames = 0;
    long bendMessages = 0;
    double voicedSeconds = 0.0;
};

int rangeIndex (int range)
{
    const auto& ranges = lum::bend::ranges;
    return (int) (std::find (ranges.begin(), ranges.end(), range) - ranges.begin());
}

Measured measure (const PitchCurve& curve, int range)
{
    Rig rig (curve.rate);
    rig.set ("pitchBend", 1.0f);
    rig.set ("bendRange", (float) rangeIndex (range));
    rig.set ("align", 1.0f);
    EXPECT_TRUE (rig.processor->startRecording());
    auto live = rig.silence (0);
    const auto sung = rig.run (curve.signal(), blockSize);
    live.insert (live.end(), sung.begin(), sung.end());
    rig.processor->stopRecording();
    rig.silence (0);
    const auto take = rig.snapshot();
    EXPECT_EQ (take.bendRange, range);

    Measured m;
    m.voicedSeconds = curve.voicedSeconds();
    m.bendMessages =
        std::count_if (live.begin(), live.end(), [] (const Message& e) { return (e.status & 0xF0) == 0xE0; });

    const auto beatsPerSecond = take.tempo / 60.0;
    const auto& notes = take.notes;
    const auto& bends = take.bends;
    for (double t = 0.0; t < curve.seconds(); t += frameSeconds)
    {
        const auto sungMidi = curve.midiAt (t);
        if (sungMidi < 0.0)
            continue;
        ++m.voicedFrames;

        const auto beat = t * beatsPerSecond;
        const auto note =
            std::find_if (notes.begin(), notes.end(),
                          [beat] (const auto& n) { return beat >= n.startBeat && beat < n.startBeat + n.lengthBeats; });
        if (note == notes.end())
            continue;
        const auto after = std::upper_bound (bends.begin(), bends.end(), beat,
                                             [] (double b, const lum::TakeBend& p) { return b < p.beat; });
        const auto cents = after != bends.begin() && std::prev (after)->beat >= note->startBeat
                               ? (double) std::prev (after)->cents
                               : 0.0;
        m.errors.push_back (std::abs (note->pitch + cents / 100.0 - sungMidi) * 100.0);
        m.noteErrors.push_back (std::abs (note->pitch - sungMidi) * 100.0);
    }
    return m;
}

double percentile (std::vector<double> v, int percent)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() * (size_t) percent / 100];
}

struct Row
{
    std::string group; // or a curve's name
    int range = 2;
    Measured total;
};

void add (Measured& to, const Measured& m)
{
    to.errors.insert (to.errors.end(), m.errors.begin(), m.errors.end());
    to.noteErrors.insert (to.noteErrors.end(), m.noteErrors.begin(), m.noteErrors.end());
    to.voicedFrames += m.voicedFrames;
    to.bendMessages += m.bendMessages;
    to.voicedSeconds += m.voicedSeconds;
}

void print (const char* title, const std::vector<Row>& rows)
{
    std::printf ("%s\n%-22s %5s %7s %7s %7s %7s %8s %8s\n", title, "group", "range", "median", "p95", "notes50",
                 "notes95", "covered", "bends/s");
    for (const auto& r : rows)
    {
        const auto& m = r.total;
        std::printf ("%-22s %5d %7.1f %7.1f %7.1f %7.1f %7.0f%% %8.0f\n", r.group.c_str(), r.range,
                     percentile (m.errors, 50), percentile (m.errors, 95), percentile (m.noteErrors, 50),
                     percentile (m.noteErrors, 95), 100.0 * (double) m.errors.size() / std::max (1, m.voicedFrames),
                     (double) m.bendMessages / std::max (1e-9, m.voicedSeconds));
    }
    std::fflush (stdout);
}
} // namespace

TEST (PitchBendAccuracy, NotesAndBendsFollowTheSungCurves)
{
    std::string error;
    const auto curves = lumtest::loadPitchCurves (LUM_FIXTURES_DIR "/pitch-curves.txt", error);
    ASSERT_TRUE (error.empty()) << error;
    ASSERT_GE (curves.size(), 16u);

    // Every curve at the range that covers it; the glides also at 2 semitones.
    std::vector<Row> each, eachAtTwo;
    for (const auto& curve : curves)
    {
        SCOPED_TRACE (curve.name);
        each.push_back ({ curve.name, curve.range, measure (curve, curve.range) });
        if (curve.group == "glides")
            eachAtTwo.push_back ({ curve.name, 2, curve.range == 2 ? each.back().total : measure (curve, 2) });
    }

    // One row per group, at the widest range it needs (the glides need 2 and 12 semitones).
    const auto groupOf = [&] (const std::string& name)
    { return std::find_if (curves.begin(), curves.end(), [&] (const auto& c) { return c.name == name; })->group; };
    const auto byGroup = [&] (const std::vector<Row>& rows)
    {
        std::vector<Row> groups;
        for (const auto& r : rows)
        {
            const auto group = groupOf (r.group);
            auto g = std::find_if (groups.begin(), groups.end(), [&] (const Row& x) { return x.group == group; });
            if (g == groups.end())
            {
                groups.push_back ({ group, r.range, {} });
                g = std::prev (groups.end());
            }
            g->range = std::max (g->range, r.range);
            add (g->total, r.total);
        }
        return groups;
    };
    const auto groups = byGroup (each);
    print ("Pitch bend accuracy, cents (range: the widest a group needs; notes50/95: the notes alone)", groups);
    print ("Every glide at 2 semitones (not asserted: a wider glide's bend is clamped)", byGroup (eachAtTwo));

    ASSERT_EQ (groups.size(), 4u);
    for (const auto& g : groups)
    {
        SCOPED_TRACE (g.group);
        const auto& m = g.total;
        // A line the take missed would leave nothing to measure: the notes must cover the voice.
        EXPECT_GT ((double) m.errors.size(), 0.85 * m.voicedFrames);
        EXPECT_GT (m.bendMessages, 0);
        EXPECT_LT (percentile (m.errors, 50), 10.0) << "median cents";
        EXPECT_LT (percentile (m.errors, 95), 25.0) << "95th percentile cents";
    }
    if (HasFailure())
        print ("Each curve", each);
}
