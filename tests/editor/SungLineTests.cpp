// The sung line the roll draws over each note while the take bends: where the cents put it, none
// with pitch bend off or without points, none for points outside every note, the editor's
// snapshot reaching the roll; and the README's before/after pictures of a take sung through the
// real processor (written when $LUM_PITCH_BEND_PICTURES names a folder).

#include "EditorHarness.h"
#include "PianoRoll.h"
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace edtest;

namespace
{
constexpr double twoPi = 6.283185307179586;

lum::TakeNote note (int pitch, double start, double length)
{
    return { pitch, 0.8f, start, length };
}

// The rows of column `x` of the grid that show the line's own colour, fully covered.
std::vector<int> lineRowsAt (const juce::Image& image, const RollGeometry& geo, int x)
{
    std::vector<int> rows;
    for (auto y = geo.gridTop; y < geo.gridTop + geo.gridHeight; ++y)
        if (near (image.getPixelAt (x, y), colours::plum, 3))
            rows.push_back (y);
    return rows;
}

int linePixels (const juce::Image& image, const RollGeometry& geo)
{
    auto count = 0;
    for (auto x = geo.gridX; x < geo.gridX + geo.gridWidth; ++x)
        count += (int) lineRowsAt (image, geo, x).size();
    return count;
}

::testing::AssertionResult samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";

    for (auto y = 0; y < a.getHeight(); ++y)
        for (auto x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return ::testing::AssertionFailure()
                       << "first difference at " << x << "," << y << ": " << a.getPixelAt (x, y).toDisplayString (true)
                       << " / " << b.getPixelAt (x, y).toDisplayString (true);

    return ::testing::AssertionSuccess();
}

// Three notes 16 beats into view, bent inside the first two; one point in the gap after the first
// note and one after the last, which bend no note.
lum::TakeSnapshot bentTake (int bendRange)
{
    lum::TakeSnapshot take;
    take.notes = { note (60, 0.0, 2.0), note (64, 3.0, 2.0), note (62, 6.0, 2.0) };
    take.bends = { { 0.5, 150.0f }, { 1.25, -40.0f }, { 2.5, 300.0f }, { 3.5, -250.0f }, { 9.0, 200.0f } };
    take.lengthBeats = 16.0;
    take.bendRange = bendRange;
    return take;
}

// The roll on its own at the editor's size, drawing `take`.
juce::Image draw (const lum::TakeSnapshot& take)
{
    lumui::PianoRoll roll (take);
    roll.setSize (860, 322);
    return roll.createComponentSnapshot (roll.getLocalBounds(), true, 1.0f);
}

// A short phrase as a singer might give it: a held D with vibrato that grows, a scoop up into E
// that glides on to G, an A with vibrato that falls away at its end, and a high C scooped into.
double phraseMidi (double t)
{
    // Vibrato that swells in over 0.4 s from `from`.
    auto vibrato = [] (double from, double at, double cents, double hz)
    { return cents / 100.0 * std::min (std::max ((at - from) / 0.4, 0.0), 1.0) * std::sin (twoPi * hz * at); };

    if (t < 1.6) // D4
        return 62.0 + vibrato (0.4, t, 45.0, 5.5);
    if (t < 1.85)
        return -1.0;
    if (t < 4.25) // E4 scooped into, gliding to G4
    {
        const auto u = t - 1.85;
        const auto glide = u < 1.0 ? 0.0 : (u < 1.35 ? 1.5 - 1.5 * std::cos (twoPi * 0.5 * (u - 1.0) / 0.35) : 3.0);
        return 64.0 - 0.9 * std::exp (-u / 0.07) + glide + vibrato (2.3, u + 1.85, 30.0, 5.0);
    }
    if (t < 4.5)
        return -1.0;
    if (t < 6.3) // A4 falling away
    {
        const auto u = t - 4.5;
        return 69.0 + vibrato (4.9, t, 35.0, 5.8) - (u > 1.55 ? 0.8 * (u - 1.55) / 0.25 : 0.0);
    }
    if (t < 6.6)
        return -1.0;
    if (t < 7.4) // C5
        return 72.0 - 1.1 * std::exp (-(t - 6.6) / 0.05);
    return -1.0;
}

std::vector<float> phrase (double rate)
{
    auto signal = lumtest::silence (rate, 0.1);
    auto start = 0.0;

    // Each sung stretch is one phase-continuous tone; the rests between are silence.
    while (start < 7.4)
    {
        auto end = start;
        while (end < 7.4 && phraseMidi (end) >= 0.0)
            end += 0.001;
        if (end > start)
            lumtest::append (signal, lumtest::pitchCurve ([start] (double t) { return phraseMidi (start + t); },
                                                          end - start, rate));
        auto next = end;
        while (next < 7.4 && phraseMidi (next) < 0.0)
            next += 0.001;
        lumtest::append (signal, lumtest::silence (rate, next - end));
        start = next;
    }

    lumtest::append (signal, lumtest::silence (rate, 0.3));
    return signal;
}
} // namespace

class SungLine : public EditorTest
{
protected:
    void setParameter (const char* id, float value)
    {
        auto* parameter = processor->parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
};

TEST_F (SungLine, StepsToEachPointsCentsAndHoldsItToTheNotesEnd)
{
    const auto image = draw (bentTake (2));
    keepScreenshot (image, "roll-sung-line");
    const auto geo = RollGeometry::of (860, 322);
    const auto rowHeight = geo.rowHeight (57, 80);

    // pitch -1: no note there, and no line in the whole column.
    const struct
    {
        double beat;
        int pitch;
        float cents;
    } cases[] {
        { 0.25, 60, 0.0f },   // a note starts unbent
        { 0.9, 60, 150.0f },  // above the bar
        { 1.6, 60, -40.0f },  // inside the bar, below its middle, held to the note's end
        { 2.75, -1, 0.0f },   // a point between notes draws nothing
        { 3.25, 64, 0.0f },   // and does not bend the next note
        { 4.5, 64, -250.0f }, // below the bar
        { 7.0, 62, 0.0f },    // a note without points: its own pitch
        { 9.5, -1, 0.0f },    // a point after the last note draws nothing
        { 12.0, -1, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto x = geo.xOf (c.beat, 0.0, 16.0);
        const auto rows = lineRowsAt (image, geo, x);

        if (c.pitch < 0)
        {
            EXPECT_TRUE (rows.empty()) << "beat " << c.beat << ": line at y " << rows.front();
            continue;
        }

        const auto rowTop = (float) geo.gridTop + (float) (80 - c.pitch) * rowHeight;
        const auto expected = rowTop + 0.5f * rowHeight - c.cents / 100.0f * rowHeight;
        ASSERT_FALSE (rows.empty()) << "beat " << c.beat;

        for (const auto y : rows)
        {
            EXPECT_NEAR ((float) y + 0.5f, expected, 1.5f) << "beat " << c.beat;
            if (c.cents >= 100.0f)
                EXPECT_LT ((float) y, rowTop) << "beat " << c.beat << ": above the bar";
            else if (c.cents <= -100.0f)
                EXPECT_GT ((float) y, rowTop + rowHeight) << "beat " << c.beat << ": below the bar";
            else
                EXPECT_TRUE ((float) y > rowTop && (float) y < rowTop + rowHeight) << "beat " << c.beat;
        }
    }

    // The line keeps to its notes' spans: nothing of it in the gaps, ends included.
    for (const auto& [from, to] : { std::pair { 2.0, 3.0 }, { 5.0, 6.0 }, { 8.0, 16.0 } })
        for (auto x = geo.xOf (from, 0.0, 16.0) + 2; x < geo.xOf (to, 0.0, 16.0) - 1; ++x)
            ASSERT_TRUE (lineRowsAt (image, geo, x).empty()) << "x " << x;
}

TEST_F (SungLine, ReachesPastEveryNoteWithoutBeingCutAtTheGridsEdge)
{
    // A fall-off under the only note, and a rise over the top note of a wide take: the grid shows
    // the rows the line reaches, with the usual margin of three.
    const struct
    {
        std::vector<lum::TakeNote> notes;
        lum::TakeBend point;
        int sung, low, high;
    } cases[] {
        { { note (60, 0.0, 4.0) }, { 3.0, -700.0f }, 53, 50, 73 },
        { { note (48, 0.0, 2.0), note (72, 2.0, 2.0) }, { 3.0, 600.0f }, 78, 45, 81 },
    };
    const auto geo = RollGeometry::of (860, 322);

    for (const auto& c : cases)
    {
        lum::TakeSnapshot take;
        take.notes = c.notes;
        take.bends = { c.point };
        take.lengthBeats = 16.0;
        take.bendRange = 12;

        // The line's pixels in one column, partly covered ones too: where a row's centre falls
        // between two pixels, no pixel is the line's colour to the last bit.
        const auto rowsOfLine = [&] (const juce::Image& image)
        {
            std::vector<int> rows;
            const auto x = geo.xOf (3.5, 0.0, 16.0);
            for (auto y = geo.gridTop; y < geo.gridTop + geo.gridHeight; ++y)
                if (near (image.getPixelAt (x, y), colours::plum, 48))
                    rows.push_back (y);
            return rows;
        };

        const auto rows = rowsOfLine (draw (take));
        ASSERT_FALSE (rows.empty()) << "sung " << c.sung << ": the line is cut";
        for (const auto y : rows)
            EXPECT_NEAR (y, geo.rowCentre (c.low, c.high, c.sung), 2) << "sung " << c.sung;

        // The loose match finds nothing where no line is drawn.
        take.bendRange = 0;
        EXPECT_TRUE (rowsOfLine (draw (take)).empty());
    }
}

TEST_F (SungLine, IsDrawnTheSameAtEveryRangeAndNotAtAllWithPitchBendOffOrWithoutPoints)
{
    auto plain = bentTake (0);
    plain.bends.clear();
    const auto reference = draw (plain);
    const auto geo = RollGeometry::of (860, 322);

    EXPECT_TRUE (samePixels (draw (bentTake (0)), reference)) << "pitch bend off";
    plain.bendRange = 2;
    EXPECT_TRUE (samePixels (draw (plain), reference)) << "pitch bend on, no points";

    const auto bent = draw (bentTake (2));
    EXPECT_GT (linePixels (bent, geo), 300);
    EXPECT_EQ (linePixels (reference, geo), 0);
    for (const auto range : { 12, 24, 48 })
        EXPECT_TRUE (samePixels (draw (bentTake (range)), bent)) << range << " semitones";
}

TEST_F (SungLine, AViewOfMoreNotesThanPixelColumnsDrawsEachColumnsLinesWhereTheirNotesLie)
{
    // 2000 notes in about 800 columns, every other one an octave up, each with a point that keeps
    // it at its own pitch: the lines run along the two rows, and nothing of them lies between.
    lum::TakeSnapshot take;
    for (auto i = 0; i < 2000; ++i)
    {
        take.notes.push_back (note (i % 2 == 0 ? 60 : 72, i * 0.5, 0.4));
        take.bends.push_back ({ i * 0.5 + 0.1, 0.0f });
    }
    take.lengthBeats = 1000.0;
    take.bendRange = 2;
    const auto image = draw (take);
    const auto geo = RollGeometry::of (860, 322);
    ASSERT_GT (2000, 2 * geo.gridWidth);

    for (auto x = geo.gridX + 2; x < geo.xOf (999.5, 0.0, 1000.0) - 2; x += 7)
    {
        auto onRow = [&] (int pitch, int y) { return std::abs (y - geo.rowCentre (57, 80, pitch)) <= 2; };
        const auto rows = lineRowsAt (image, geo, x);
        ASSERT_FALSE (rows.empty()) << "x " << x;
        for (const auto y : rows)
            EXPECT_TRUE (onRow (60, y) || onRow (72, y)) << "x " << x << ": line at y " << y;
        EXPECT_TRUE (std::any_of (rows.begin(), rows.end(), [&] (int y) { return onRow (60, y); })) << "x " << x;
        EXPECT_TRUE (std::any_of (rows.begin(), rows.end(), [&] (int y) { return onRow (72, y); })) << "x " << x;
    }
}

TEST_F (SungLine, TheEditorDrawsTheTakesLineWhilePitchBendIsOn)
{
    openEditor();
    const std::vector<TakeNote> notes { { 60, 0.0, 2.0 }, { 64, 3.0, 2.0 } };
    loadTake (*processor, notes, 16.0);
    tick();
    const auto reference = renderRoll();

    loadTake (*processor, notes, 16.0, 120.0, false, { { 0.5, 150.0f }, { 3.5, -250.0f } });
    tick();
    EXPECT_TRUE (samePixels (renderRoll(), reference)) << "pitch bend is off";

    // Switched on, the roll repaints and shows the line; switched off, it is gone again.
    auto& recorder = recordRepaints();
    const auto rollRepainted = [&]
    { return std::find (recorder.areas.begin(), recorder.areas.end(), roll().getBounds()) != recorder.areas.end(); };
    setParameter ("pitchBend", 1.0f);
    tick();
    EXPECT_TRUE (rollRepainted());
    const auto geo = RollGeometry::of (roll().getWidth(), roll().getHeight());
    const auto rows = lineRowsAt (renderRoll(), geo, geo.xOf (1.0, 0.0, 16.0));
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_NEAR ((float) rows[0] + 0.5f, (float) geo.gridTop + (80 - 60 + 0.5f - 1.5f) * geo.rowHeight (57, 80), 1.5f);

    recorder.areas.clear();
    setParameter ("bendRange", 3.0f);
    tick();
    EXPECT_FALSE (rollRepainted()) << "the same line at another range";

    setParameter ("pitchBend", 0.0f);
    tick();
    EXPECT_TRUE (rollRepainted());
    EXPECT_TRUE (samePixels (renderRoll(), reference));
}

// The README's pictures: one take, sung through the real processor with pitch bend on, drawn with
// pitch bend off and on.
TEST_F (SungLine, ATakeSungThroughTheProcessorShowsItsLine)
{
    openEditor();
    setParameter ("pitchBend", 1.0f);
    ASSERT_TRUE (processor->startRecording());
    driver->run (phrase (48000.0));
    processor->stopRecording();
    runSilence (0.05);
    tick();

    const auto take = processor->snapshot();
    ASSERT_FALSE (take.recording);
    EXPECT_GE (take.notes.size(), 4u);
    EXPECT_GT (take.bends.size(), 50u);
    EXPECT_LE (take.lengthBeats, 16.0) << "the whole take in one view";

    auto& r = roll();
    r.setSize (800, 300);
    const auto geo = RollGeometry::of (800, 300);
    const auto on = renderRoll();
    setParameter ("pitchBend", 0.0f);
    tick();
    const auto off = renderRoll();

    EXPECT_GT (linePixels (on, geo), 300);
    EXPECT_EQ (linePixels (off, geo), 0);

    if (const auto* folder = std::getenv ("LUM_PITCH_BEND_PICTURES"))
    {
        const juce::File out { juce::String (folder) };
        ASSERT_TRUE (out.createDirectory());
        for (const auto& [name, image] : { std::pair { "pitch-bend-off.png", &off }, { "pitch-bend-on.png", &on } })
        {
            const auto file = out.getChildFile (name);
            file.deleteFile();
            juce::FileOutputStream stream (file);
            ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (*image, stream));
        }
    }
}
