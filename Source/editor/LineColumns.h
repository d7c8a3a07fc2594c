#pragma once

// A line drawn at the resolution of the pixels that show it: each segment marks the pixel cells
// it covers (its width across it), and paint() fills each column's marked runs, under them the
// same runs one pixel longer at both ends as a dark edge. However many segments fall into one
// column, the column is drawn once: the piano roll draws a view's sung lines this way when the
// view holds more notes than pixel columns, where a path of every note's line would cost many
// times the notes themselves and show nothing more.
// Message thread only (the roll's paint); the cells are reused between paints.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace lumui
{

class LineColumns
{
public:
    // Starts a drawing over `area` (in the painting's pixels) with lines `lineWidth` thick.
    void reset (juce::Rectangle<int> area, float lineWidth);

    // A straight segment from (x0, y0) to (x1, y1) of the line, in the painting's coordinates.
    void segment (float x0, float y0, float x1, float y1) noexcept;

    void paint (juce::Graphics& g, juce::Colour edge, juce::Colour line) const;

private:
    int column (float x) const noexcept;
    int row (float y) const noexcept;

    juce::Rectangle<int> area_;
    float halfWidth_ = 0.5f;
    std::vector<std::uint8_t> cells_; // column by column, area_.getHeight() cells each
};

} // namespace lumui
