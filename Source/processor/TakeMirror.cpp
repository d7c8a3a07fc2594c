/*
 * Moves a take's header into and out of the mirror's atomics and copies whole takes out for
 * readers. Nothing here touches the version: storeHeader belongs between beginWrite and endWrite,
 * and a reader compares version() around a copy, discarding it if the version was odd or changed.
 */
#include "TakeMirror.h"

#include <algorithm>

namespace lum
{

namespace
{
constexpr auto release = std::memory_order_release;
constexpr auto acquire = std::memory_order_acquire;
} // namespace

void TakeMirror::storeHeader (const Header& header) noexcept
{
    count_.store (header.count, release);
    bendCount_.store (header.bendCount, release);
    length_.store (header.length, release);
    playhead_.store (header.playhead, release);
    tempo_.store (header.tempo, release);
    recording_.store (header.recording, release);
    playing_.store (header.playing, release);
    overflow_.store (header.overflow, release);
}

TakeMirror::Header TakeMirror::header() const noexcept
{
    Header h;
    h.count = clampedCount();
    h.bendCount = clampedBendCount();
    h.length = length_.load (acquire);
    h.playhead = playhead_.load (acquire);
    h.tempo = tempo_.load (acquire);
    h.recording = recording_.load (acquire);
    h.playing = playing_.load (acquire);
    h.overflow = overflow_.load (acquire);
    return h;
}

// Keeps the copy loops inside the arrays whatever was stored: -1 gives 0, maxTakeNotes + 1 gives
// maxTakeNotes.
int TakeMirror::clampedCount() const noexcept
{
    return std::clamp (count_.load (acquire), 0, maxTakeNotes);
}

int TakeMirror::clampedBendCount() const noexcept
{
    return std::clamp (bendCount_.load (acquire), 0, maxTakeBends);
}

// `bends` needs room for maxTakeBends points; entries past the returned counts keep their old
// contents.
TakeMirror::Header TakeMirror::copyTo (std::array<TakeNote, maxTakeNotes>& notes, TakeBend* bends) const noexcept
{
    const auto n = clampedCount();
    const auto b = clampedBendCount();

    for (int i = 0; i < n; ++i)
        notes[(size_t) i] = note (i);
    for (int i = 0; i < b; ++i)
        bends[(size_t) i] = bend (i);

    // header() loads the counts again, and the writer may have moved on: with 5 notes copied and 6
    // now stored, the result must still say 5.
    auto h = header();
    h.count = n;
    h.bendCount = b;
    return h;
}

void TakeMirror::copyTo (TakeSnapshot& snapshot) const
{
    const auto n = clampedCount();
    snapshot.notes.resize ((size_t) n);

    for (int i = 0; i < n; ++i)
        snapshot.notes[(size_t) i] = note (i);

    const auto b = clampedBendCount();
    snapshot.bends.resize ((size_t) b);

    for (int i = 0; i < b; ++i)
        snapshot.bends[(size_t) i] = bend (i);

    // The header's counts go unused here: the vectors' sizes, set before the loops, tell how much
    // was copied.
    const auto h = header();
    snapshot.tempo = h.tempo;
    snapshot.lengthBeats = h.length;
    snapshot.playheadBeat = h.playhead;
    snapshot.recording = h.recording;
    snapshot.playing = h.playing;
    snapshot.overflow = h.overflow;
}

} // namespace lum
