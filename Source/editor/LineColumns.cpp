/*
 * Collects line segments in a byte mask with one cell per pixel, then draws the mask as rectangles
 * one pixel wide. reset() has to come first, since it sets the mask's size, the origin and the
 * thickness that the later calls work with. segment() may then run any number of times, and
 * marking a cell twice changes nothing. paint() only reads the mask, so its cost follows the area
 * and the marked runs, not the number of segments.
 */
#include "LineColumns.h"

#include <algorithm>
#include <cmath>

namespace lumui
{

void LineColumns::reset (juce::Rectangle<int> area, float lineWidth)
{
    area_ = area;
    halfWidth_ = 0.5f * lineWidth;
    cells_.assign ((size_t) std::max (area.getWidth(), 0) * (size_t) std::max (area.getHeight(), 0), 0);
}

int LineColumns::column (float x) const noexcept
{
    // Clamping keeps the index inside cells_; segment() has already returned for an area without
    // cells, where the upper limit would be -1.
    return juce::jlimit (0, area_.getWidth() - 1, (int) std::floor (x) - area_.getX());
}

int LineColumns::row (float y) const noexcept
{
    return juce::jlimit (0, area_.getHeight() - 1, (int) std::floor (y) - area_.getY());
}

void LineColumns::segment (float x0, float y0, float x1, float y1) noexcept
{
    if (cells_.empty())
        return;

    // The segment's box, as wide across it as the line: the roll's lines run straight across or
    // straight up and down, for which that is the line itself.
    const auto horizontal = std::abs (x1 - x0) >= std::abs (y1 - y0);
    const auto across = horizontal ? 0.0f : halfWidth_;
    const auto along = horizontal ? halfWidth_ : 0.0f;
    const auto firstColumn = column (std::min (x0, x1) - across);
    const auto lastColumn = column (std::nextafter (std::max (x0, x1) + across, -1.0e9f));
    const auto firstRow = row (std::min (y0, y1) - along);
    const auto lastRow = row (std::nextafter (std::max (y0, y1) + along, -1.0e9f));
    const auto height = (size_t) area_.getHeight();

    for (auto c = firstColumn; c <= lastColumn; ++c)
    {
        auto* cells = cells_.data() + (size_t) c * height;
        std::fill (cells + firstRow, cells + lastRow + 1, (std::uint8_t) 1);
    }
}

void LineColumns::paint (juce::Graphics& g, juce::Colour edge, juce::Colour line) const
{
    const auto height = area_.getHeight();
    juce::RectangleList<int> edges, lines;

    for (auto c = 0; c < area_.getWidth(); ++c)
    {
        const auto* cells = cells_.data() + (size_t) c * (size_t) height;
        const auto x = area_.getX() + c;
        auto edgeTop = -1, edgeBottom = -1; // the edge run being grown, one past its end

        for (auto r = 0; r < height;)
        {
            if (cells[r] == 0)
            {
                ++r;
                continue;
            }

            const auto top = r;
            while (r < height && cells[r] != 0)
                ++r;

            lines.addWithoutMerging ({ x, area_.getY() + top, 1, r - top });

            // Runs whose edges touch share one edge, so that no pixel is darkened twice.
            const auto from = std::max (top - 1, 0), to = std::min (r + 1, height);
            // Marked rows 3-4 and 6-7 want edges over rows 2-5 and 5-8; these overlap, so they
            // become one edge over rows 2-8.
            if (edgeBottom >= from)
            {
                edgeBottom = to;
                continue;
            }
            if (edgeTop >= 0)
                edges.addWithoutMerging ({ x, area_.getY() + edgeTop, 1, edgeBottom - edgeTop });
            edgeTop = from;
            edgeBottom = to;
        }

        if (edgeTop >= 0)
            edges.addWithoutMerging ({ x, area_.getY() + edgeTop, 1, edgeBottom - edgeTop });
    }

    g.setColour (edge);
    g.fillRectList (edges);
    g.setColour (line);
    g.fillRectList (lines);
}

} // namespace lumui
