#pragma once

#include <cstdint>
#include <vector>

namespace lumtest
{

double hzFromMidi (double midi);

// A pure sine of `seconds` length.
std::vector<float> sine (double hz, double rate, double seconds, float amplitude = 0.5f);

// A voice-like tone: a few harmonics, light vibrato and a 10 ms fade in and out.
std::vector<float> sungTone (double hz, double rate, double seconds, float amplitude = 0.4f);

std::vector<float> silence (double rate, double seconds);

std::vector<float> whiteNoise (double rate, double seconds, float amplitude = 0.5f, std::uint32_t seed = 1);

struct MelodyNote
{
    int pitch = 60;        // MIDI note, or -1 for a rest
    double seconds = 0.5;
};

// Sung-like notes back to back (rests are silence).
std::vector<float> melody (const std::vector<MelodyNote>& notes, double rate, float amplitude = 0.4f);

void append (std::vector<float>& target, const std::vector<float>& tail);

} // namespace lumtest
