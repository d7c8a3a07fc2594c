/*
 * Draws a take as a piano roll with a keyboard, a beat ruler, note bars, the sung pitch line and
 * the playhead. A paint first settles which beats and pitches are visible, puts them into one Grid
 * and one PitchRange, and hands these to the drawing steps, so that the layers line up. The steps
 * run from back to front, with the activity or instruction text last. scrollBeat joins the wheel
 * handler and the view: a negative value means that no position is chosen, and the editor sets it
 * back to -1 when the take changes.
 */
#include "PianoRoll.h"

#include "EditorLook.h"

#include <algorithm>
#include <cmath>

namespace lumui
{

// The editor overwrites its snapshot on a timer and then only asks for a repaint, so the roll
// reads the caller's object, which has to outlive it.
PianoRoll::PianoRoll (const Snapshot& take) : take_ (take)
{
    setTitle ("Recorded melody");
    setTooltip ("Shows the MIDI notes captured from your voice. For a take longer than 16 beats, scroll here "
                "after stopping to inspect earlier or later notes. The live keyboard follows detected pitch.");
    setDescription ("Live piano roll. Notes appear as you sing. Scroll horizontally to inspect a longer take.");
    setAccessible (true);
    setWantsKeyboardFocus (false);
}

// Both wheel axes scroll in time, and a delta of 1 moves by one whole view. Nothing scrolls while
// the view follows the playhead or when the take fits into one view.
void PianoRoll::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (following() || take_.lengthBeats <= followBeats)
        return;

    // From the view of the whole take (scrollBeat below 0) scrolling starts at beat 0. The result
    // is never negative, so viewLength() changes to the shorter, scrollable view.
    const auto start = std::max (scrollBeat, 0.0);
    const auto target = start - followBeats * (double) (wheel.deltaX + wheel.deltaY);
    scrollBeat = target < 0.0 ? 0.0 : std::min (target, std::max (take_.lengthBeats - followBeats, 0.0));
    repaint();
}

void PianoRoll::paint (juce::Graphics& g)
{
    surface (g, getLocalBounds().toFloat().reduced (3.0f), canvas, 12.0f);

    auto area = getLocalBounds().reduced (15, 12);
    const auto header = area.removeFromTop (24);
    area.removeFromTop (5);

    text (g, "Melody", header, 12.0f, muted, centredLeft);
    text (g, take_.notes.empty() ? juce::String ("Piano roll") : juce::String ((int) take_.notes.size()) + " notes",
          header, 11.0f, muted, centredRight);

    // At least 28 pixels leave 11 for the grid under the 17 of the ruler, so the row height below
    // is above zero.
    if (area.getHeight() < 28)
        return;

    // Taken before the ruler is cut off, as the text painters choose their compact form by this
    // height.
    const auto spaceUnderHeader = area.getHeight();
    const auto ruler = area.removeFromTop (17);
    const Grid grid { area.getX(),
                      ruler.getBottom(),
                      area.getX() + keyboardWidth,
                      std::max (area.getWidth() - keyboardWidth, 0),
                      area.getHeight(),
                      viewStart(),
                      viewLength() };
    const auto range = pitchRange();
    const auto rowHeight = (float) grid.height / (float) (range.high - range.low + 1);

    paintRowsAndKeys (g, grid, range, rowHeight);
    paintBeatLines (g, grid, ruler, getWidth() - 3);
    paintScanLines (g, grid);
    paintNotesAndPlayhead (g, grid, range, rowHeight);

    // Work on a new take shows over the take it may replace, so that the roll never looks idle.
    if (activity.isNotEmpty())
        paintActivity (g, grid, spaceUnderHeader);
    else if (take_.notes.empty())
        paintInstructions (g, grid, spaceUnderHeader);
}

// A long take that is neither followed nor scrolled is shown whole, rounded up to full bars of
// four beats: 18.5 beats would give a view of 20.
double PianoRoll::viewLength() const
{
    if (take_.lengthBeats > followBeats && ! following() && scrollBeat < 0.0)
        return std::ceil (take_.lengthBeats / 4.0) * 4.0;

    return followBeats;
}

double PianoRoll::viewStart() const
{
    // While following, the view moves on by whole bars instead of sliding. A playhead at 21.5
    // gives floor(9.5 / 4) * 4 = 8, so it stands 13.5 beats into the view; before beat 16 the
    // start stays 0.
    const auto start = following() ? std::floor ((take_.playheadBeat - 12.0) / 4.0) * 4.0 : scrollBeat;
    return std::max (start, 0.0);
}

// The pitches to show, both ends included: at least 24 rows, within MIDI's 0 to 127, with three
// spare rows beyond the lowest and highest note where there is room.
PianoRoll::PitchRange PianoRoll::pitchRange() const
{
    if (take_.notes.empty())
        return { 48, 71 };

    // The limits start crossed over, so that the first note sets both.
    auto lo = 127;
    auto hi = 0;

    for (const auto& note : take_.notes)
    {
        lo = std::min (lo, note.pitch);
        hi = std::max (hi, note.pitch);
    }

    if (drawsSungLines())
        widenToSungLines (lo, hi);

    // The cap of 104 leaves room for 24 rows below the top. A lone note 60 gives 57 to 80; a lone
    // note 125 gives 104 to 127.
    const auto low = lo < 3 ? 0 : std::min (lo - 3, 104);
    return { low, std::min (std::max (hi + 3, low + 23), 127) };
}

// The bend points from the note's start up to, but not including, its end; a point exactly on the
// end belongs to a note that starts there. The binary searches need the bends sorted by beat.
PianoRoll::Points PianoRoll::pointsOf (const lum::TakeNote& note) const
{
    const auto& bends = take_.bends;
    const auto before = [] (const lum::TakeBend& b, double beat) { return b.beat < beat; };
    const auto first = std::lower_bound (bends.begin(), bends.end(), note.startBeat, before);
    return { first, std::lower_bound (first, bends.end(), note.startBeat + note.lengthBeats, before) };
}

// Extends the limits to the rows the sung lines reach, so that a wide bend is not cut off. Limits
// already found from the notes are never narrowed.
void PianoRoll::widenToSungLines (int& lo, int& hi) const
{
    for (const auto& note : take_.notes)
    {
        const auto [first, last] = pointsOf (note);

        if (first == last)
            continue;

        // A point's row grows with its cents, so the note's lowest and highest cents give its
        // lowest and highest rows.
        auto least = first->cents, most = first->cents;
        for (auto point = first; point != last; ++point)
        {
            least = std::min (least, point->cents);
            most = std::max (most, point->cents);
        }

        // Rounds to the nearest row: pitch 60 with 160 cents is 61.6 and counts as row 62.
        const auto rowOf = [&] (float cents) { return (int) std::lround ((float) note.pitch + cents / 100.0f); };
        lo = std::min (lo, std::max (rowOf (least), 0));
        hi = std::max (hi, std::min (rowOf (most), 127));
    }
}

void PianoRoll::paintRowsAndKeys (juce::Graphics& g, const Grid& grid, PitchRange range, float rowHeight) const
{
    // -1 matches no row, so without a detected pitch no key lights up.
    const auto lit = detected >= 0.0f ? juce::roundToInt (detected) : -1;

    for (auto p = range.low; p <= range.high; ++p)
    {
        const auto top = rowTop (grid, range, p, rowHeight);
        // The position within the octave, where 0 is C: 60 % 12 = 0.
        const auto pc = p % 12;
        const auto black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;

        g.setColour (juce::Colour (black ? 0xff0f1715 : 0xff13201b));
        g.fillRect (juce::Rectangle<float> ((float) grid.x, top, (float) grid.width, rowHeight));

        g.setColour (p == lit ? green : juce::Colour (black ? 0xff25322e : 0xff45534e));
        g.fillRoundedRectangle ((float) grid.keysX, top + 0.5f, black ? 28.0f : 37.0f,
                                std::max (rowHeight - 1.0f, 1.0f), 1.0f);

        // Only the Cs are named, and only while rows are tall enough for the names not to crowd.
        if (pc == 0 && rowHeight >= 5.0f)
            text (g, noteName (p), { grid.keysX + 3, (int) top, 32, std::max ((int) rowHeight, 8) }, 9.0f,
                  p == lit ? background : ink, centredLeft);
    }
}

void PianoRoll::paintBeatLines (juce::Graphics& g, const Grid& grid, juce::Rectangle<int> ruler, int labelRight)
{
    // Longer views get fewer lines: a view of 40 beats draws one every 4 beats. A view of the
    // whole take starts at beat 0, so these wider steps fall on bar lines.
    const auto step = grid.length > 64.0 ? 8.0 : (grid.length > 32.0 ? 4.0 : 1.0);
    const auto last = std::ceil (grid.start + grid.length);
    const auto right = (float) (grid.x + grid.width);
    const auto labelEvery = barLinesPerLabel (grid, step, last);

    for (auto b = std::floor (grid.start); b <= last; b += step)
    {
        const auto x = grid.xOf (b);

        // The loop starts at or before the view's start and may end after it, so lines outside the
        // grid are skipped.
        if (x < (float) grid.x || x > right)
            continue;

        const auto bar = std::fmod (b, 4.0) == 0.0;
        g.setColour (juce::Colour (bar ? 0xff365045 : 0xff25362e).withAlpha (0.8f));
        g.drawVerticalLine ((int) x, (float) grid.top, (float) grid.bottom());

        const auto barLine = (long long) b / (long long) std::max (step, 4.0);

        if (bar && barLine % labelEvery == 0)
        {
            const auto label = juce::String ((long long) b / 4 + 1);
            const auto labelX = (int) x + 4;

            // A label that would run past the roll's right border is left out rather than cut.
            if ((float) labelX + font (10.0f).getStringWidthFloat (label) <= (float) labelRight)
                text (g, label, { labelX, ruler.getY(), 40, 15 }, 10.0f, muted, centredLeft);
        }
    }
}

// How many bar lines share one label, doubled until the widest expected label and a 10 pixel gap
// fit. With 40 pixels per bar line and 50 needed, the answer is 2.
long long PianoRoll::barLinesPerLabel (const Grid& grid, double step, double lastBeat)
{
    const auto beatsPerBarLine = std::max (step, 4.0);
    const auto pixelsPerBarLine = beatsPerBarLine * (double) grid.width / grid.length;
    const auto widest = font (10.0f).getStringWidthFloat (juce::String ((long long) lastBeat / 4 + 1)) + 10.0f;
    long long every = 1;

    // A grid without width has 0 pixels per bar line, and no doubling would ever be enough; the
    // upper bound ends the loop then.
    while ((double) every * pixelsPerBarLine < (double) widest && every < (1LL << 40))
        every *= 2;

    return every;
}

void PianoRoll::paintScanLines (juce::Graphics& g, const Grid& grid)
{
    g.setColour (green.withAlpha (0.025f));

    for (auto y = grid.top; y < grid.bottom(); y += 4)
        g.drawHorizontalLine (y, (float) grid.x, (float) (grid.x + grid.width));
}

void PianoRoll::paintNotesAndPlayhead (juce::Graphics& g, const Grid& grid, PitchRange range, float rowHeight) const
{
    // Notes that begin before the view would otherwise run over the keyboard. The saved state
    // lifts the clip again for the text painted afterwards.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (grid.bounds());

    const auto viewEnd = grid.start + grid.length;
    const auto height = std::max (rowHeight - 1.0f, 2.0f);
    const auto corner = std::min (rowHeight * 0.25f, 3.0f);
    // All visible bars go into one reused path and are filled in one call, so bars that overlap do
    // not add up their transparency.
    notePath.clear();
    notePath.preallocateSpace ((int) take_.notes.size() * 36);

    for (const auto& note : take_.notes)
    {
        const auto end = note.startBeat + note.lengthBeats;

        if (note.startBeat > viewEnd || end < grid.start)
            continue;

        const auto x1 = grid.xOf (note.startBeat);
        const auto x2 = grid.xOf (end);
        // A pixel is taken off the width to keep neighbours apart: a note from x = 100 to 120 is
        // drawn from 100.5 to 119.5. Very short notes keep 3 pixels so that they stay visible.
        notePath.addRoundedRectangle (x1 + 0.5f, rowTop (grid, range, note.pitch, rowHeight) + 0.5f,
                                      std::max (x2 - x1 - 1.0f, 3.0f), height, corner);
    }

    g.setColour (green.withAlpha (0.88f));
    g.fillPath (notePath);

    if (drawsSungLines())
        paintSungLines (g, grid, range, rowHeight);

    if (following())
    {
        g.setColour (green);
        g.fillRect (juce::Rectangle<float> (grid.xOf (take_.playheadBeat), (float) grid.top, 1.5f,
                                            (float) grid.height));
    }
}

// Uses the same overlap test as traceSungLines(), so the count is the number of lines it would
// trace. The two tests have to change together.
int PianoRoll::notesInView (const Grid& grid) const
{
    const auto viewEnd = grid.start + grid.length;
    return (int) std::count_if (take_.notes.begin(), take_.notes.end(),
                                [&] (const lum::TakeNote& note) {
                                    return note.startBeat <= viewEnd && note.startBeat + note.lengthBeats >= grid.start;
                                });
}

// Walks the sung line of each visible note and hands it to the pen as straight pieces, startAt()
// once per note and then line() with both ends. A pitch is held until the next point, so the
// pieces run straight across or straight up and down, which LineColumns relies on.
template <typename Pen>
void PianoRoll::traceSungLines (const Grid& grid, PitchRange range, float rowHeight, Pen& pen) const
{
    const auto viewEnd = grid.start + grid.length;

    for (const auto& note : take_.notes)
    {
        const auto end = note.startBeat + note.lengthBeats;

        if (note.startBeat > viewEnd || end < grid.start)
            continue;

        // The bar's own extent, so that the line never pokes out of the note's ends.
        const auto left = grid.xOf (note.startBeat) + 0.5f;
        const auto right = left + std::max (grid.xOf (end) - grid.xOf (note.startBeat) - 1.0f, 3.0f);
        const auto centre = rowTop (grid, range, note.pitch, rowHeight) + 0.5f * rowHeight;
        const auto [first, last] = pointsOf (note);

        // Points closer together than half a pixel share one column, drawn as the span their
        // pitches reached there: a long take in one view stays a few segments per pixel.
        auto penX = left, penY = centre; // where the pen is
        auto y = centre;                 // the pitch held from the last point on
        auto low = y, high = y;          // how far the points of the pen's column reached
        pen.startAt (penX, penY);

        // Moves the pen and leaves out pieces without length.
        const auto to = [&] (float x, float toY)
        {
            if (x != penX || toY != penY)
                pen.line (penX, penY, x, toY);
            penX = x;
            penY = toY;
        };
        // Finishes the pen's column: draws the span reached there and leaves the pen at the pitch
        // held last. From 100 with points at 90, 110 and 105 the pen goes to 90, 110 and then 105.
        const auto settle = [&]
        {
            if (low < high)
            {
                // When the held pitch is the low end, going there first would only be retraced, so
                // the pen visits the high end and comes back.
                if (y != low)
                    to (penX, low);
                to (penX, high);
            }
            to (penX, y);
        };

        for (auto point = first; point != last; ++point)
        {
            const auto x = juce::jlimit (left, right, grid.xOf (point->beat));

            // The point lies in a new column: the old one is finished and its last pitch held up
            // to here, before this point's own pitch is taken over below.
            if (x - penX >= 0.5f)
            {
                settle();
                to (x, y);
                low = high = y;
            }

            // y grows downwards, so a higher pitch has a smaller y: with a centre at 100 and rows
            // of 10 pixels, +50 cents gives 95.
            y = centre - point->cents / 100.0f * rowHeight;
            low = std::min (low, y);
            high = std::max (high, y);
        }

        // Finishes the last column and holds its pitch to the bar's end. A note without points
        // gets a straight line through its centre.
        settle();
        to (right, y);
    }
}

void PianoRoll::paintSungLines (juce::Graphics& g, const Grid& grid, PitchRange range, float rowHeight) const
{
    // A dark edge under a light line: it reads over the green bars and over the empty rows alike.
    const auto edge = canvas.withAlpha (0.8f);
    constexpr auto lineWidth = 1.5f;

    // More notes than pixel columns: the lines are drawn column by column, each column once,
    // however many notes' lines cross it.
    if (notesInView (grid) > grid.width)
    {
        // Each piece brings both of its ends, so this pen has nothing to do at a note's start.
        struct ColumnPen
        {
            LineColumns& columns;
            void startAt (float, float) {}
            void line (float x0, float y0, float x1, float y1) { columns.segment (x0, y0, x1, y1); }
        } pen { sungColumns };

        sungColumns.reset (grid.bounds(), lineWidth);
        traceSungLines (grid, range, rowHeight, pen);
        sungColumns.paint (g, edge, plum);
        return;
    }

    // The path remembers where it stands, so only the end of a piece is needed; the new sub-path
    // keeps one note's line from being joined to the next.
    struct PathPen
    {
        juce::Path& path;
        void startAt (float x, float y) { path.startNewSubPath (x, y); }
        void line (float, float, float x1, float y1) { path.lineTo (x1, y1); }
    } pen { sungPath };

    sungPath.clear();
    traceSungLines (grid, range, rowHeight, pen);
    g.setColour (edge);
    // 3 pixels of edge under 1.5 of line leave 0.75 dark on either side.
    g.strokePath (sungPath, juce::PathStrokeType (2.0f * lineWidth));
    g.setColour (plum);
    g.strokePath (sungPath, juce::PathStrokeType (lineWidth));
}

void PianoRoll::paintInstructions (juce::Graphics& g, const Grid& grid, int spaceUnderHeader) const
{
    if (spaceUnderHeader <= 80)
    {
        text (g,
              take_.recording ? "Sing one clear note at a time..." : "Select your mic input in FL Studio, then sing.",
              grid.bounds(), 12.0f, muted, centred);
        return;
    }

    auto box = grid.bounds().reduced (10);
    g.setColour (canvas.withAlpha (0.94f));
    g.fillRoundedRectangle (box.toFloat(), 8.0f);

    // The title sits at the bottom of the upper half and the second line starts 4 pixels under it:
    // a box 100 high gives the title 54 and the text below it 38.
    const auto titleHeight = std::min (box.getHeight(), box.getHeight() / 2 + 4);
    const auto title = box.withHeight (titleHeight);
    g.setFont (font (15.0f, true));
    g.setColour (ink);
    g.drawText (take_.recording ? "Sing a clear melody..." : "Sing it. Keep the melody.", title,
                juce::Justification (centredBottom), true);

    const juce::Rectangle<int> sub { box.getX(), title.getBottom() + 4, box.getWidth(),
                                     std::max (box.getHeight() - titleHeight - 8, 0) };
    g.setFont (font (12.0f));
    g.setColour (muted);
    g.drawText (take_.recording ? "Hold one note at a time. Notes appear here."
                                : "Choose your mic on an FL Studio mixer track. Press Record.",
                sub, juce::Justification (centredTop), true);
}

// Has the same layout as paintInstructions(), but may lie over the notes of an earlier take, which
// the nearly opaque box dims so that the text stays readable.
void PianoRoll::paintActivity (juce::Graphics& g, const Grid& grid, int spaceUnderHeader) const
{
    if (spaceUnderHeader <= 80)
    {
        text (g, activity, grid.bounds(), 12.0f, muted, centred);
        return;
    }

    auto box = grid.bounds().reduced (10);
    g.setColour (canvas.withAlpha (0.94f));
    g.fillRoundedRectangle (box.toFloat(), 8.0f);

    const auto titleHeight = std::min (box.getHeight(), box.getHeight() / 2 + 4);
    g.setFont (font (15.0f, true));
    g.setColour (ink);
    g.drawText (activity, box.withHeight (titleHeight), juce::Justification (centredBottom), true);

    const juce::Rectangle<int> sub { box.getX(), box.getY() + titleHeight + 4, box.getWidth(),
                                     std::max (box.getHeight() - titleHeight - 8, 0) };
    g.setFont (font (12.0f));
    g.setColour (muted);
    g.drawText ("The notes appear here when it is done. Escape cancels.", sub, juce::Justification (centredTop), true);
}

} // namespace lumui
