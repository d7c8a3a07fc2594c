#pragma once

#include <array>
#include <cstdint>

namespace lum
{

// Small numeric helpers shared by the pitch tracker and the note engine. Everything here is a
// pure function of its arguments, safe on any thread, and never allocates.
struct PitchMath
{
    // Allowed degrees above the key root, bit n = n semitones: chromatic, major, natural minor,
    // major pentatonic, dorian. Index 5 is the caller's custom mask.
    static constexpr std::uint16_t scaleMasks[5] { 0x0FFF, 0x0AB5, 0x05AD, 0x0295, 0x06AD };
    static constexpr std::uint16_t allPitchClasses = 0x0FFF;

    static constexpr int midiNotes = 128;
    using NoteTable = std::array<int, midiNotes>;

    // Infinite or NaN becomes the fallback; anything else is clamped to [lo, hi].
    static float finiteClamp (float x, float lo, float hi, float fallback) noexcept;

    // Key root reduced into 0..11.
    static int wrapKey (int key) noexcept;

    // Degree of a note above a root, 0..11 whatever the signs.
    static int degreeAbove (int note, int root) noexcept;

    // Fractional MIDI note number of a frequency, 69 = 440 Hz (double precision).
    static double midiFromHz (double hz) noexcept;

    // The tracker's acceptance threshold on the normalised difference for a tracking amount.
    static float detectionThreshold (float tracking) noexcept;

    // The tracker's scale snap: nearest note of the mask above the root. A full mask rounds
    // halves away from zero; any other mask breaks ties towards the lower note; an empty mask
    // leaves the pitch alone.
    static float nearestInScale (float pitch, std::uint16_t mask, int root) noexcept;

    // Builds the note engine's snapping tables: for every note the highest allowed note at or
    // below it, and the lowest allowed note at or above it (-1 where there is none). A note is
    // allowed when it lies in [minMidi, maxMidi] and its degree above the root is in the mask.
    static void buildAllowedNotes (std::uint16_t mask, int root, int minMidi, int maxMidi, NoteTable& below,
                                   NoteTable& above) noexcept;

    // The note engine's snap over those tables: the nearer neighbour, the lower one on a tie;
    // -1 when no note is allowed at all.
    static int snapToAllowed (float pitch, const NoteTable& below, const NoteTable& above) noexcept;

    // Median of the first `count` values (1..5); for an even count the upper of the two middle
    // values. The values themselves are left in place.
    static float upperMedian (const float* values, int count) noexcept;

    // Hysteresis of the note engine in cents: the base amount plus a share of the stability.
    static float holdCents (float hysteresisCents, float stability) noexcept;

    // True when a sounding note should be kept against a different target: the decision pitch
    // has not passed the midpoint between the two notes by more than holdCents.
    static bool holdsSoundingNote (float decision, int sounding, int target, float holdCents) noexcept;

    // How long, in ms, a different note must persist before it replaces the sounding one.
    static float changeTimeMs (float stability, float confidence, int semitones) noexcept;

    // Note-on velocity 1..127 from the level above the threshold.
    static int velocityFor (float levelDb, float thresholdDb, float sensitivity) noexcept;
};

} // namespace lum
