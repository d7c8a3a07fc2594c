#pragma once

#include "TakeTypes.h"

#include <array>
#include <cmath>

namespace lum
{

// Where take playback stands in the take's notes, so that a chunk looks only at the notes that
// can start or end inside it instead of at every note of the take. For notes in start order
// (the way a take records them) with non-negative lengths, the notes before `first` ended
// before the playhead and those from `next` on start at or after the chunk's end; any other
// take is played through the whole list, as if there were no cursor. Either way, a chunk visits
// its notes in the take's order, which is the order their events are sent in.
//
// Threads: the audio thread only, as the take recorder that owns it.
class PlaybackCursor
{
public:
    struct Window
    {
        int first = 0;
        int last = 0; // one past
    };

    // Playback starts at the take's beginning; the take does not change until it stops.
    void start (const std::array<TakeNote, maxTakeNotes>& notes, int count) noexcept
    {
        first_ = next_ = 0;
        inOrder_ = isInStartOrder (notes, count);
    }

    // The notes a chunk that ends at `end` can start or end.
    Window chunkUntil (const std::array<TakeNote, maxTakeNotes>& notes, int count, double end) noexcept
    {
        if (! inOrder_)
            return { 0, count };

        while (next_ < count && notes[(size_t) next_].startBeat < end)
            ++next_;

        return { first_, next_ };
    }

    // The playhead moved to `beat`: notes that ended before it are behind the cursor.
    void passNotesEndedBefore (const std::array<TakeNote, maxTakeNotes>& notes, double beat) noexcept
    {
        if (! inOrder_)
            return;

        while (first_ < next_ && endOf (notes[(size_t) first_]) < beat)
            ++first_;
    }

    static double endOf (const TakeNote& note) noexcept { return note.startBeat + note.lengthBeats; }

private:
    // Not-a-number starts or lengths count as out of order: the whole list is played.
    static bool isInStartOrder (const std::array<TakeNote, maxTakeNotes>& notes, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& note = notes[(size_t) i];
            if (! (note.lengthBeats >= 0.0) || ! std::isfinite (note.startBeat))
                return false;
            if (i > 0 && ! (note.startBeat >= notes[(size_t) i - 1].startBeat))
                return false;
        }
        return true;
    }

    int first_ = 0;
    int next_ = 0;
    bool inOrder_ = false;
};

} // namespace lum
