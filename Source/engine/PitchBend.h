#pragma once

#include "MidiEngine.h"

#include <array>
#include <cmath>

// Pitch bend as LumMIDI sends it: 14-bit values on the notes' channel, centred at 8192, spanning
// the bend range (in semitones) that the registered-parameter messages announce to the receiver.
// The take keeps bends in cents, so that it plays, draws and exports the same sung line whatever
// range the output uses. Plain functions, allocation-free, for every thread.
namespace lum::bend
{

constexpr int centre = 8192;
constexpr int maxValue = 16383;
constexpr int status = 0xE0;

// The ranges a user can choose, in semitones; the widest is what a take's cents are held to.
constexpr std::array<int, 4> ranges { 2, 12, 24, 48 };
constexpr int widestRange = 48;
constexpr float widestCents = 100.0f * (float) widestRange;

// The range with `index` in `ranges`; indices outside it take the nearest end.
constexpr int rangeAt (int index) noexcept
{
    return ranges[(std::size_t) (index < 0 ? 0 : (index >= (int) ranges.size() ? (int) ranges.size() - 1 : index))];
}

// The 14-bit value for `cents` off the note at `range` semitones, clamped to the range. Every
// value a receiver can get back to cents exactly (the step is a power-of-two fraction of 100).
inline int valueFor (double cents, int range) noexcept
{
    const auto steps = std::isfinite (cents) ? std::round (cents * (double) centre / (100.0 * (double) range)) : 0.0;
    const auto value = (double) centre + steps;
    return value < 0.0 ? 0 : (value > (double) maxValue ? maxValue : (int) value);
}

inline double centsFor (int value, int range) noexcept
{
    return (double) (value - centre) * 100.0 * (double) range / (double) centre;
}

inline bool isPitchBend (const MidiEvent& e) noexcept
{
    return (e.status & 0xF0) == status;
}

inline int valueOf (const MidiEvent& e) noexcept
{
    return (e.data1 & 0x7F) | ((e.data2 & 0x7F) << 7);
}

inline MidiEvent message (int channel, int value, int offset = 0) noexcept
{
    const auto v = value < 0 ? 0 : (value > maxValue ? maxValue : value);
    return { offset, (std::uint8_t) (status | ((channel - 1) & 0x0F)), (std::uint8_t) (v & 0x7F),
             (std::uint8_t) (v >> 7) };
}

// The registered-parameter messages that set a receiver's bend range: RPN 0 (pitch-bend
// sensitivity) selected, the semitones and 0 cents entered, then the null RPN, so that a later
// data entry changes nothing. Controller numbers and values, in order.
struct Controller
{
    int number;
    int value;
};

inline std::array<Controller, 6> rangeAnnouncement (int range) noexcept
{
    return { { { 101, 0 }, { 100, 0 }, { 6, range }, { 38, 0 }, { 101, 127 }, { 100, 127 } } };
}

} // namespace lum::bend
