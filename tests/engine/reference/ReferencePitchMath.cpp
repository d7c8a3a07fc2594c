// Frozen copy of the detection engine as it stood before note-on and note-off events carried
// the position where the voice began or ended the note. The event-stream test runs it beside the
// live engine to prove that the live engine's events did not change. Never edit it.

#include "ReferencePitchMath.h"

#include <algorithm>
#include <cmath>

namespace lumref
{
namespace
{
bool inMask (std::uint16_t mask, int degree) noexcept
{
    return ((unsigned) mask & (1u << degree)) != 0u;
}

// Note index for a table lookup; anything outside 0..127 (or NaN) lands on the nearest end.
int tableIndex (float note) noexcept
{
    // The negated test is also true for NaN, which would otherwise reach the cast to int, where
    // its result is undefined.
    if (! (note >= 0.0f))
        return 0;
    if (note > 127.0f)
        return 127;
    return (int) note;
}
} // namespace

float PitchMath::finiteClamp (float x, float lo, float hi, float fallback) noexcept
{
    // Infinities take the fallback too, not the nearer limit.
    if (! std::isfinite (x))
        return fallback;
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

int PitchMath::wrapKey (int key) noexcept
{
    // The remainder keeps the sign of key, so -1 gives -1 here and becomes 11 below.
    const auto r = key % 12;
    return r < 0 ? r + 12 : r;
}

int PitchMath::degreeAbove (int note, int root) noexcept
{
    // Wrapping both first keeps the subtraction within -11..11, so it cannot overflow. Note 60
    // over root 2 gives -2, hence degree 10.
    return wrapKey (wrapKey (note) - wrapKey (root));
}

double PitchMath::midiFromHz (double hz) noexcept
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

float PitchMath::detectionThreshold (float tracking) noexcept
{
    return tracking * 0.16f + 0.1f;
}

float PitchMath::nearestInScale (float pitch, std::uint16_t mask, int root) noexcept
{
    // The size limit also keeps the int casts below in range.
    if (mask == 0 || ! std::isfinite (pitch) || std::fabs (pitch) > 1.0e6f)
        return pitch;
    if (mask == allPitchClasses)
        return std::round (pitch);

    // Six semitones each way cover a whole octave, so a mask with any of bits 0 to 11 set finds a
    // note. One with only higher bits set falls through to plain rounding.
    const auto first = (int) std::floor (pitch) - 6;
    const auto last = (int) std::ceil (pitch) + 6;
    auto bestDistance = 100.0f;
    auto best = -1;
    auto found = false;

    for (auto note = first; note <= last; ++note)
    {
        if (! inMask (mask, degreeAbove (note, root)))
            continue;

        const auto distance = std::fabs ((float) note - pitch);
        // Strictly less, so a tie keeps the lower note.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = note;
            found = true;
        }
    }

    return found ? (float) best : (float) std::lround (pitch);
}

void PitchMath::buildAllowedNotes (std::uint16_t mask, int root, int minMidi, int maxMidi, NoteTable& below,
                                   NoteTable& above) noexcept
{
    std::array<bool, midiNotes> allowed {};
    for (int note = 0, degree = degreeAbove (0, root); note < midiNotes; ++note, degree = degree == 11 ? 0 : degree + 1)
        allowed[(size_t) note] = note >= minMidi && note <= maxMidi && inMask (mask, degree);

    auto highest = -1;
    for (int note = 0; note < midiNotes; ++note)
    {
        if (allowed[(size_t) note])
            highest = note;
        // Stays -1 until the first allowed note, which marks that nothing allowed lies at or below
        // this index.
        below[(size_t) note] = highest;
    }

    auto lowest = -1;
    for (int note = midiNotes - 1; note >= 0; --note)
    {
        if (allowed[(size_t) note])
            lowest = note;
        above[(size_t) note] = lowest;
    }
}

int PitchMath::snapToAllowed (float pitch, const NoteTable& below, const NoteTable& above) noexcept
{
    const auto lower = below[(size_t) tableIndex (std::floor (pitch))];
    const auto upper = above[(size_t) tableIndex (std::ceil (pitch))];

    // If both are -1, no note is allowed and the caller gets -1.
    if (lower < 0)
        return upper;
    if (upper < 0)
        return lower;

    // A tie goes to the lower note: 61 between 60 and 62 snaps to 60.
    return std::fabs (pitch - (float) upper) >= std::fabs (pitch - (float) lower) ? lower : upper;
}

float PitchMath::upperMedian (const float* values, int count) noexcept
{
    constexpr int most = 5;
    // At least one value is read even for a count of zero, so values must point to one.
    count = count < 1 ? 1 : (count > most ? most : count);
    std::array<float, most> sorted {};
    std::copy_n (values, count, sorted.begin());
    std::sort (sorted.begin(), sorted.begin() + count);
    // An even count takes the upper of the two middle values: index 2 of 4.
    return sorted[(size_t) (count / 2)];
}

float PitchMath::holdCents (float hysteresisCents, float stability) noexcept
{
    return std::min (hysteresisCents + 0.2f * stability, 100.0f);
}

bool PitchMath::holdsSoundingNote (float decision, int sounding, int target, float holdCents) noexcept
{
    // Between the two notes this difference grows by 2 per semitone, hence 0.02 per cent. From 60
    // to 61 with 20 cents, the limit is 0.4, so 60 holds up to 60.7, 20 cents past the midpoint.
    const auto towardsTarget = std::fabs (decision - (float) sounding) - std::fabs (decision - (float) target);
    return towardsTarget <= 0.02f * holdCents;
}

float PitchMath::changeTimeMs (float stability, float confidence, int semitones) noexcept
{
    auto base = 15.0f + 0.6f * stability;
    if (std::abs (semitones) >= 11)
        base += 0.3f * stability;
    // Low confidence lengthens the wait by up to half: stability 50 and confidence 0.5 give 45 *
    // 1.25 = 56.25 ms.
    return base * (1.0f + 0.5f * (1.0f - confidence));
}

int PitchMath::velocityFor (float levelDb, float thresholdDb, float sensitivity) noexcept
{
    // The 12 dB floor keeps the divisor positive when the threshold is near or above 0 dB.
    auto dynamic = (levelDb - thresholdDb) / std::fmax (-thresholdDb, 12.0f);
    if (! (dynamic >= 0.0f))
        dynamic = 0.0f;
    if (dynamic > 1.0f)
        dynamic = 1.0f;

    // Sensitivity 0 gives a fixed 100. The lower clamp matters because MIDI reads a note-on with
    // velocity 0 as a note-off.
    const auto velocity = std::lround (100.0f * (1.0f - sensitivity) + 127.0f * sensitivity * dynamic);
    return (int) std::min (std::max (velocity, 1L), 127L);
}

} // namespace lumref
