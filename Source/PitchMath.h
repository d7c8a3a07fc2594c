#pragma once

#include <cstdint>

namespace lum
{

// Small numeric helpers shared by the pitch tracker and the note engine.
struct PitchMath
{
    // Allowed degrees above the key root, bit n = n semitones: chromatic, major, natural minor,
    // major pentatonic, dorian. Index 5 is the caller's custom mask.
    static constexpr std::uint16_t scaleMasks[5] { 0x0FFF, 0x0AB5, 0x05AD, 0x0295, 0x06AD };

    // Infinite or NaN becomes the fallback; anything else is clamped to [lo, hi].
    static float finiteClamp (float x, float lo, float hi, float fallback) noexcept;

    // Key root reduced into 0..11.
    static int wrapKey (int key) noexcept;

    // Fractional MIDI note number of a frequency, 69 = 440 Hz (double precision).
    static double midiFromHz (double hz) noexcept;
};

} // namespace lum
