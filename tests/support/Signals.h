#pragma once

#include <cstdint>
#include <functional>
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
    int pitch = 60; // MIDI note, or -1 for a rest
    double seconds = 0.5;
};

// Sung-like notes back to back (rests are silence).
std::vector<float> melody (const std::vector<MelodyNote>& notes, double rate, float amplitude = 0.4f);

void append (std::vector<float>& target, const std::vector<float>& tail);

// A sung line with known note boundaries. Notes that follow each other without a rest are
// legato: the pitch glides from one to the next around their boundary and the level stays.
// A note after a rest starts with an attack ramp that begins at its boundary; a note before a
// rest ends with a release ramp that ends at its boundary.
struct SungNote
{
    double midi = 60.0; // fractional MIDI note, or < 0 for a rest
    double seconds = 0.5;
};

struct VoiceStyle
{
    double vibratoCents = 20.0; // peak deviation
    double vibratoHz = 5.5;
    double attackSeconds = 0.005;
    double releaseSeconds = 0.01;
    double glideSeconds = 0.03; // legato pitch glide, centred on the boundary
    float amplitude = 0.3f;
    float noise = 0.001f; // white noise over everything, rests included
    std::uint32_t seed = 1;
};

std::vector<float> sungPhrase (const std::vector<SungNote>& notes, const VoiceStyle& style, double rate);

// A voice-like tone (the harmonics of sungTone) whose pitch follows `midiAt (seconds)` exactly,
// phase-continuous, with 10 ms fades: a sung line with a known pitch curve.
std::vector<float> pitchCurve (const std::function<double (double)>& midiAt, double seconds, double rate,
                               float amplitude = 0.3f);

// A steady tone: no vibrato, noise or glide, 1 ms edges.
VoiceStyle plainTone();

// A singing voice with the given vibrato depth; `seed` picks its noise.
VoiceStyle sungVoice (double vibratoCents = 20.0, std::uint32_t seed = 1);

} // namespace lumtest
