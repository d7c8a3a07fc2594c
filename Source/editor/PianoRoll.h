#pragma once

// The editor's piano roll: the take as green bars over pitch rows, a keyboard that lights the live
// sung pitch, a beat grid with bar numbers and a playhead. While the take bends (pitch bend on and
// points recorded), each note also carries the line of the pitch that was sung over it.
// Message thread only: the editor owns the take snapshot the roll draws and updates it, and
// `detected`, on its timer; the roll only reads them.

#include "LineColumns.h"
#include "TakeTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace lumui
{

using Snapshot = lum::TakeSnapshot;

class PianoRoll final : public juce::Component, public juce::SettableTooltipClient
{
public:
    // `take` is the editor's snapshot of the take, which outlives the roll.
    explicit PianoRoll (const Snapshot& take);
    ~PianoRoll() override = default;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    float detected = -1.0f;
    double scrollBeat = -1.0;
    // What the window is busy with instead of recording ("Transcribing vocal.wav... 42%"); shown
    // in place of the instructions while the take is empty.
    juce::String activity;

private:
    static constexpr int keyboardWidth = 42;
    static constexpr double followBeats = 16.0;

    const Snapshot& take_;

    struct Grid
    {
        int keysX, top, x, width, height;
        double start, length;

        int bottom() const { return top + height; }
        juce::Rectangle<int> bounds() const { return { x, top, width, height }; }
        float xOf (double beat) const { return (float) ((double) x + (beat - start) * (double) width / length); }
    };

    struct PitchRange
    {
        int low, high;
    };

    // Reused between paints so that a long take does not allocate its outline every frame.
    mutable juce::Path notePath;
    mutable juce::Path sungPath;
    mutable LineColumns sungColumns;

    bool following() const { return take_.recording || take_.playing; }

    double viewLength() const;

    // While recording or playing the view pages forward one bar at a time behind the playhead.
    double viewStart() const;

    // The rows of every note, with a margin, and of every pitch the sung line reaches while it is
    // drawn: a fall-off under the lowest note or a scoop from below it is not cut at the grid's edge.
    PitchRange pitchRange() const;

    bool drawsSungLines() const { return take_.bendRange > 0 && ! take_.bends.empty(); }
    void widenToSungLines (int& lo, int& hi) const;

    // The points that bend `note`: those from its start up to (not including) its end.
    using Points = std::pair<std::vector<lum::TakeBend>::const_iterator, std::vector<lum::TakeBend>::const_iterator>;
    Points pointsOf (const lum::TakeNote& note) const;

    static float rowTop (const Grid& grid, const PitchRange& range, int pitch, float rowHeight)
    {
        return (float) grid.top + (float) (range.high - pitch) * rowHeight;
    }

    void paintRowsAndKeys (juce::Graphics& g, const Grid& grid, PitchRange range, float rowHeight) const;

    // Bar numbers stand right of their lines; one that the roll's edge would cut (`labelRight`) is
    // left out, as a cut "17" would read as bar 1.
    static void paintBeatLines (juce::Graphics& g, const Grid& grid, juce::Rectangle<int> ruler, int labelRight);

    // Every bar line is numbered while the numbers fit between the lines. A very long take puts
    // its bar lines closer together than the numbers are wide; then only every 2nd, 4th, 8th...
    // bar line is numbered, so that the ruler stays readable instead of a smear of digits.
    static long long barLinesPerLabel (const Grid& grid, double step, double lastBeat);

    static void paintScanLines (juce::Graphics& g, const Grid& grid);

    void paintNotesAndPlayhead (juce::Graphics& g, const Grid& grid, PitchRange range, float rowHeight) const;

    // The sung pitch over each note in view: from the note's start on its centre line, stepping to
    // the note plus each point's cents where the point lies, held to the note's end. Points
    // outside a note bend nothing there, so they draw nothing.
    // A view with more notes than pixel columns draws them column by column (see LineColumns).
    void paintSungLines (juce::Graphics& g, const Grid& grid, PitchRange range, float rowHeight) const;
    int notesInView (const Grid& grid) const;

    // Every note's line in view as straight segments given to `pen` (startAt (x, y) at each
    // note's start, line (x0, y0, x1, y1) for each segment).
    template <typename Pen>
    void traceSungLines (const Grid& grid, PitchRange range, float rowHeight, Pen& pen) const;

    void paintInstructions (juce::Graphics& g, const Grid& grid, int spaceUnderHeader) const;
    void paintActivity (juce::Graphics& g, const Grid& grid, int spaceUnderHeader) const;
};

} // namespace lumui
