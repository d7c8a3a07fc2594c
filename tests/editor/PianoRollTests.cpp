// The piano roll as a user sees it: the fitted pitch rows and keyboard, the beat grid of each view
// mode, the notes, the playhead, the instructions of an empty take and wheel scrolling.

#include "EditorHarness.h"

#include <algorithm>
#include <cmath>

using namespace edtest;

namespace
{
bool isBlack (int pitch)
{
    const auto pc = pitch % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// Checks every keyboard row between `low` and `high`: white keys reach 37 px, black keys 28 px,
// and only `lit` is green.
::testing::AssertionResult keyboardShows (const juce::Image& image, const RollGeometry& geo, int low, int high,
                                          int lit = -1)
{
    for (auto p = low; p <= high; ++p)
    {
        const auto y = geo.rowCentre (low, high, p);
        const auto key = image.getPixelAt (geo.keysX + 25, y);
        const auto tail = image.getPixelAt (geo.keysX + 32, y);
        const auto expectedKey = p == lit ? colours::green : (isBlack (p) ? colours::blackKey : colours::whiteKey);
        const auto expectedTail = isBlack (p) ? colours::canvas : (p == lit ? colours::green : colours::whiteKey);

        if (! near (key, expectedKey, 3) || ! near (tail, expectedTail, 3))
            return ::testing::AssertionFailure() << "row of pitch " << p << " at y " << y << " shows "
                                                 << key.toDisplayString (false) << "/" << tail.toDisplayString (false);
    }

    // Nothing of the keyboard above the top row: the ruler is there.
    if (! near (image.getPixelAt (geo.keysX + 25, geo.gridTop - 3), colours::canvas, 3))
        return ::testing::AssertionFailure() << "keys above the top row";

    return ::testing::AssertionSuccess();
}

enum class Line
{
    none,
    beat,
    bar
};

// The grid lines crossing row `y` of a white-key row without notes, as (x, kind) pairs.
std::vector<std::pair<int, Line>> linesAcross (const juce::Image& image, const RollGeometry& geo, int y)
{
    // The line on the grid's right edge lies just outside the row band, over the bare canvas.
    const juce::Colour barLine { 0xff365045 }, beatLine { 0xff25362e };
    std::vector<std::pair<int, Line>> found;

    for (auto x = geo.gridX; x <= geo.gridX + geo.gridWidth && x < image.getWidth(); ++x)
    {
        const auto c = image.getPixelAt (x, y);
        const auto under = x < geo.gridX + geo.gridWidth ? colours::whiteRow : colours::canvas;
        if (near (c, under.overlaidWith (barLine.withAlpha (0.8f)), 3))
            found.emplace_back (x, Line::bar);
        else if (near (c, under.overlaidWith (beatLine.withAlpha (0.8f)), 3))
            found.emplace_back (x, Line::beat);
    }
    return found;
}

std::vector<std::pair<int, Line>> expectedLines (const RollGeometry& geo, double start, double length, int step)
{
    std::vector<std::pair<int, Line>> lines;
    for (auto b = (int) std::floor (start); b <= (int) std::ceil (start + length); b += step)
    {
        const auto x = geo.xOf (b, start, length);
        if (x >= geo.gridX && x <= geo.gridX + geo.gridWidth)
            lines.emplace_back (x, b % 4 == 0 ? Line::bar : Line::beat);
    }
    return lines;
}

// A row clear of scan lines (they fall every 4 px from the grid top).
int clearRow (const RollGeometry& geo, int y)
{
    return (y - geo.gridTop) % 4 == 0 ? y + 1 : y;
}

bool brightPixelIn (const juce::Image& image, juce::Rectangle<int> area, float brightness = 0.5f)
{
    for (auto y = area.getY(); y < area.getBottom(); ++y)
        for (auto x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > brightness)
                return true;
    return false;
}
} // namespace

class PianoRollView : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
    }

    RollGeometry geometry() { return RollGeometry::of (roll().getWidth(), roll().getHeight()); }

    void showPitch (float pitch, float confidence = 1.0f)
    {
        processor->detectedPitch = pitch;
        processor->confidence = confidence;
        tick();
    }

    // Loads a take whose notes sit at pitch 60 and above, leaving the row of pitch 79 clear.
    void loadLongTake (double lengthBeats, int notes = 8)
    {
        loadTake (*processor, evenNotes (notes, lengthBeats, { 60, 62, 64 }), lengthBeats);
        tick();
    }

    // The lines across the clear row of pitch 79 (the range of such a take is 57 to 80).
    std::vector<std::pair<int, Line>> lines()
    {
        const auto geo = geometry();
        return linesAcross (renderRoll(), geo, clearRow (geo, geo.rowCentre (57, 80, 79)));
    }
};

TEST_F (PianoRollView, AnEmptyTakeShowsTwoOctavesFromC3AndTheInstructions)
{
    EXPECT_EQ (roll().getBounds(), juce::Rectangle<int> (20, 230, 860, 322));
    showPitch (50.0f);
    const auto image = renderRoll();
    keepScreenshot (image, "roll-empty");
    const auto geo = geometry();
    EXPECT_EQ (geo.gridTop, 58);
    EXPECT_EQ (geo.gridHeight, 252);

    EXPECT_TRUE (keyboardShows (image, geo, 48, 71, 50));
    EXPECT_TRUE (textShown (image, { 645, 12, 200, 24 }, "Piano roll", plainFont (11), colours::muted, colours::canvas,
                            juce::Justification::centredRight));
    EXPECT_TRUE (textShown (image, { 15, 12, 200, 24 }, "Melody", plainFont (12), colours::muted, colours::canvas,
                            juce::Justification::centredLeft));

    // Octave labels on the C rows only.
    for (const auto p : { 48, 60 })
        EXPECT_TRUE (brightPixelIn (image, { 18, geo.rowCentre (48, 71, p) - 3, 14, 6 }, 0.6f)) << p;
    for (const auto p : { 52, 55, 67 })
        EXPECT_FALSE (brightPixelIn (image, { 18, geo.rowCentre (48, 71, p) - 3, 14, 6 }, 0.6f)) << p;

    // The instruction box: its title in ink over the middle of the grid, no notes, and the line
    // below it (both centred, so a box narrowed evenly on both sides shows the same words).
    EXPECT_TRUE (brightPixelIn (image, { 300, 160, 260, 20 }, 0.8f));
    EXPECT_TRUE (textShown (image, { 87, 100, 728, 88 }, "Sing it. Keep the melody.",
                            juce::Font (15.0f, juce::Font::bold), colours::ink, colours::canvas,
                            juce::Justification::centredBottom));
    EXPECT_TRUE (textShown (image, { 87, 192, 728, 60 }, "Choose your mic on an FL Studio mixer track. Press Record.",
                            plainFont (12), colours::muted, colours::canvas, juce::Justification::centredTop));
}

TEST_F (PianoRollView, ThePitchRangeFitsTheNotes)
{
    const struct
    {
        std::vector<int> pitches;
        int low, high;
    } cases[] {
        { { 0, 1 }, 0, 23 },        { { 60 }, 57, 80 },  { { 127 }, 104, 127 },
        { { 120, 127 }, 104, 127 }, { { 2, 3 }, 0, 23 }, { { 50, 80 }, 47, 83 },
    };

    for (const auto& c : cases)
    {
        std::vector<TakeNote> notes;
        for (size_t i = 0; i < c.pitches.size(); ++i)
            notes.push_back ({ c.pitches[i], 2.0 * (double) i, 1.0 });
        loadTake (*processor, notes, 8.0);
        tick();

        const auto image = renderRoll();
        const auto geo = geometry();
        EXPECT_TRUE (keyboardShows (image, geo, c.low, c.high)) << c.low << "-" << c.high;
        EXPECT_TRUE (textShown (image, { 645, 12, 200, 24 }, juce::String ((int) notes.size()) + " notes",
                                plainFont (11), colours::muted, colours::canvas, juce::Justification::centredRight));

        // Each note is a green bar in its own row.
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto y = geo.rowCentre (c.low, c.high, notes[i].pitch);
            const auto x = geo.xOf (notes[i].start + 0.5, 0.0, 16.0);
            EXPECT_TRUE (near (image.getPixelAt (x, y), colours::green, 30)) << "note " << notes[i].pitch;
            EXPECT_FALSE (near (image.getPixelAt (x, geo.rowCentre (c.low, c.high,
                                                                    notes[i].pitch == c.high ? c.low : c.high)),
                                colours::green, 60));
        }
    }
}

TEST_F (PianoRollView, TheRollHeaderCountsNotesInThePlural)
{
    loadTake (*processor, { { 60, 0.0, 1.0 } }, 4.0);
    tick();
    EXPECT_TRUE (textShown (renderRoll(), { 645, 12, 200, 24 }, "1 notes", plainFont (11), colours::muted,
                            colours::canvas, juce::Justification::centredRight));
}

TEST_F (PianoRollView, AStoppedTakeShowsItsWholeLengthWithCoarserLines)
{
    const auto geo = geometry();
    const struct
    {
        double length;
        double view;
        int step;
    } cases[] {
        { 16.0, 16.0, 1 },
        { 17.0, 20.0, 1 },
        { 40.0, 40.0, 4 },
        { 70.0, 72.0, 8 },
    };

    for (const auto& c : cases)
    {
        loadLongTake (c.length);
        EXPECT_EQ (lines(), expectedLines (geo, 0.0, c.view, c.step)) << c.length;
    }

    // A 16-beat take: a line on every beat, bars numbered 1 to 5; the last sits on the right edge.
    loadLongTake (16.0);
    const auto image = renderRoll();
    keepScreenshot (image, "roll-16-beats");
    EXPECT_EQ (lines().back().first, geo.gridX + geo.gridWidth);
    for (auto bar = 0; bar <= 4; ++bar)
        EXPECT_TRUE (brightPixelIn (image, { geo.xOf (bar * 4, 0, 16) + 4, geo.rulerTop, 10, 15 }, 0.45f)) << bar;
    EXPECT_FALSE (brightPixelIn (image, { geo.xOf (2, 0, 16) + 4, geo.rulerTop, 10, 15 }, 0.45f));
}

TEST_F (PianoRollView, AFullTakeFitsTheWholeViewAndStaysInsideTheGrid)
{
    std::vector<TakeNote> notes;
    for (auto i = 0; i < LumMIDIProcessor::maxNotes; ++i)
        notes.push_back ({ 48 + (i * 7) % 25, i * 0.5, 0.4 });
    loadTake (*processor, notes, LumMIDIProcessor::maxNotes * 0.5);
    tick();

    const auto geo = geometry();
    const auto image = renderRoll();
    keepScreenshot (image, "roll-8192-notes");
    EXPECT_TRUE (textShown (image, { 645, 12, 200, 24 }, "8192 notes", plainFont (11), colours::muted, colours::canvas,
                            juce::Justification::centredRight));

    // 4096 beats: the first and the last note are drawn, and nothing spills past the grid.
    EXPECT_TRUE (near (image.getPixelAt (geo.gridX + 1, geo.rowCentre (45, 75, 48)), colours::green, 30));
    const auto last = notes.back();
    EXPECT_TRUE (near (image.getPixelAt (geo.gridX + geo.gridWidth - 2, geo.rowCentre (45, 75, last.pitch)),
                       colours::green, 30));
    for (auto y = geo.gridTop; y < geo.gridTop + geo.gridHeight; ++y)
        ASSERT_FALSE (near (image.getPixelAt (geo.gridX + geo.gridWidth + 3, y), colours::green, 60)) << y;

    // Bar lines 1.5 px apart: only every 32nd is numbered (1, 65, 129...), so the numbers stay apart.
    auto labelAt = [&] (double beat) {
        return brightPixelIn (image, { geo.xOf (beat, 0, 4096) + 4, geo.rulerTop, 8, 15 }, 0.45f);
    };
    EXPECT_TRUE (labelAt (0.0));
    EXPECT_TRUE (labelAt (256.0));
    EXPECT_TRUE (labelAt (512.0));
    for (const auto beat : { 64.0, 128.0, 192.0, 320.0 })
        EXPECT_FALSE (labelAt (beat)) << beat;
}

TEST_F (PianoRollView, ABarNumberTheEdgeWouldCutIsLeftOut)
{
    const auto geo = geometry();
    loadLongTake (64.0); // a line every 4 beats, bars 1 to 17
    EXPECT_EQ (lines(), expectedLines (geo, 0.0, 64.0, 4));
    const auto image = renderRoll();
    for (auto bar = 0; bar < 16; ++bar)
        EXPECT_TRUE (brightPixelIn (image, { geo.xOf (bar * 4, 0, 64) + 4, geo.rulerTop, 8, 15 }, 0.45f)) << bar + 1;
    // "17" would start at the grid's right edge and be cut by the roll's border.
    EXPECT_FALSE (brightPixelIn (image, { geo.gridX + geo.gridWidth + 4, geo.rulerTop, 10, 15 }, 0.45f));
}

TEST_F (PianoRollView, WhileRecordingTheViewFollowsThePlayheadBarByBar)
{
    driver->prepare (48000.0);
    ASSERT_TRUE (processor->startRecording());
    runSilence (15.0); // 30 beats at 120 BPM
    tick();

    const auto take = processor->snapshot();
    ASSERT_TRUE (take.recording);
    ASSERT_NEAR (take.playheadBeat, 30.0, 1e-6);

    const auto geo = geometry();
    const auto image = renderRoll();
    keepScreenshot (image, "roll-recording-30-beats");

    // An empty take: the lines show in the strip above the instruction box, except where the
    // playhead covers the line of beat 30.
    const auto playheadX = geo.xOf (30.0, 16.0, 16.0) + 1;
    auto lines = expectedLines (geo, 16.0, 16.0, 1);
    lines.erase (std::remove_if (lines.begin(), lines.end(),
                                 [&] (auto l) { return std::abs (l.first - playheadX) <= 1; }),
                 lines.end());
    EXPECT_EQ (linesAcross (image, geo, clearRow (geo, geo.gridTop + 5)), lines);
    EXPECT_TRUE (brightPixelIn (image, { geo.xOf (16, 16, 16) + 4, geo.rulerTop, 10, 15 }, 0.45f)) << "bar 5";

    // The playhead at beat 30.
    EXPECT_TRUE (near (image.getPixelAt (playheadX, geo.gridTop + 5), colours::green, 3));
    EXPECT_TRUE (near (image.getPixelAt (playheadX, geo.gridTop + geo.gridHeight - 3), colours::green, 3));
}

TEST_F (PianoRollView, TheKeyOfTheLivePitchLightsUp)
{
    showPitch (61.0f);
    auto image = renderRoll();
    EXPECT_TRUE (keyboardShows (image, geometry(), 48, 71, 61)) << "C#4";

    showPitch (-1.0f);
    image = renderRoll();
    EXPECT_TRUE (keyboardShows (image, geometry(), 48, 71, -1));
}

TEST_F (PianoRollView, TheWheelScrollsAStoppedLongTakeWithinItsLength)
{
    const auto geo = geometry();
    auto wheel = [&] (float delta) { turnWheel (roll(), delta); };

    loadLongTake (40.0);
    EXPECT_EQ (lines(), expectedLines (geo, 0.0, 40.0, 4));

    wheel (-1.0f);
    EXPECT_EQ (lines(), expectedLines (geo, 16.0, 16.0, 1)) << "16 beats later";
    wheel (-1.0f);
    EXPECT_EQ (lines(), expectedLines (geo, 24.0, 16.0, 1)) << "stops at the end";
    wheel (0.25f);
    EXPECT_EQ (lines(), expectedLines (geo, 20.0, 16.0, 1));
    wheel (5.0f);
    EXPECT_EQ (lines(), expectedLines (geo, 0.0, 16.0, 1)) << "stops at the start";

    // Notes that begin before the view are cut at the grid's left edge.
    loadTake (*processor, { { 60, 14.0, 4.0 }, { 62, 30.0, 2.0 } }, 40.0);
    tick();
    wheel (-1.0f);
    const auto image = renderRoll();
    const auto y = geo.rowCentre (57, 80, 60);
    EXPECT_TRUE (near (image.getPixelAt (geo.gridX + 3, y), colours::green, 30));
    EXPECT_TRUE (near (image.getPixelAt (geo.gridX - 3, y), colours::canvas, 3));
}

TEST_F (PianoRollView, TheWheelDoesNothingForAShortTakeOrDuringPlayback)
{
    const auto geo = geometry();
    auto wheel = [&] (float delta) { turnWheel (roll(), delta); };

    loadLongTake (16.0);
    wheel (-0.5f);
    EXPECT_EQ (lines(), expectedLines (geo, 0.0, 16.0, 1));

    loadLongTake (40.0);
    driver->prepare (48000.0);
    processor->setPlaying (true);
    runSilence (0.05);
    tick();
    ASSERT_TRUE (processor->snapshot().playing);
    wheel (-1.0f);
    processor->setPlaying (false);
    runSilence (0.05);
    tick();
    ASSERT_FALSE (processor->snapshot().playing);
    EXPECT_EQ (lines(), expectedLines (geo, 0.0, 40.0, 4)) << "still the whole take: the wheel was ignored";
}

TEST_F (PianoRollView, AVeryShortRollDrawsOnlyItsSurfaceAndHeader)
{
    auto& r = roll();
    r.setBounds (r.getX(), r.getY(), 860, 80); // 27 px under the header
    auto image = renderRoll();
    EXPECT_TRUE (textShown (image, { 645, 12, 200, 24 }, "Piano roll", plainFont (11), colours::muted, colours::canvas,
                            juce::Justification::centredRight));
    for (auto y = 41; y < 68; ++y)
        for (const auto x : { 40, 300, 700 })
            ASSERT_TRUE (near (image.getPixelAt (x, y), colours::canvas, 3)) << x << "," << y;

    r.setBounds (r.getX(), r.getY(), 860, 81); // 28 px: the grid appears
    image = renderRoll();
    EXPECT_FALSE (near (image.getPixelAt (300, 60), colours::canvas, 1));
}

TEST_F (PianoRollView, ALowRollShowsTheInstructionsOnOneLine)
{
    click (button ("Settings"));
    ASSERT_EQ (roll().getHeight(), 110);
    const auto geo = geometry();
    const auto image = renderRoll();
    keepScreenshot (image, "roll-110-empty");
    // A one-line hint across the middle of the grid, no box.
    EXPECT_TRUE (brightPixelIn (image, { geo.gridX + 200, geo.gridTop + geo.gridHeight / 2 - 6, 300, 12 }, 0.5f));
}
