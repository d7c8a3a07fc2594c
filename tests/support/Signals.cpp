#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace lumtest
{
namespace
{
constexpr double twoPi = 6.283185307179586;
}

double hzFromMidi (double midi)
{
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

std::vector<float> sine (double hz, double rate, double seconds, float amplitude)
{
    const auto n = (size_t) std::llround (seconds * rate);
    std::vector<float> out (n);
    for (size_t i = 0; i < n; ++i)
        out[i] = (float) (amplitude * std::sin (twoPi * hz * (double) i / rate));
    return out;
}

std::vector<float> sungTone (double hz, double rate, double seconds, float amplitude)
{
    const auto n = (size_t) std::llround (seconds * rate);
    const auto fade = std::max (1.0, 0.01 * rate);
    std::vector<float> out (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / rate;
        const auto vibrato = 1.0 + 0.003 * std::sin (twoPi * 5.0 * t);
        phase += twoPi * hz * vibrato / rate;
        const auto edge = std::min ({ 1.0, (double) i / fade, (double) (n - i) / fade });
        const auto v = std::sin (phase) + 0.35 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase);
        out[i] = (float) (amplitude * edge * v / 1.5);
    }
    return out;
}

std::vector<float> silence (double rate, double seconds)
{
    return std::vector<float> ((size_t) std::llround (seconds * rate), 0.0f);
}

std::vector<float> whiteNoise (double rate, double seconds, float amplitude, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> out ((size_t) std::llround (seconds * rate));
    for (auto& x : out)
        x = uniform (random);
    return out;
}

std::vector<float> melody (const std::vector<MelodyNote>& notes, double rate, float amplitude)
{
    std::vector<float> out;
    for (const auto& note : notes)
        append (out, note.pitch < 0 ? silence (rate, note.seconds)
                                    : sungTone (hzFromMidi (note.pitch), rate, note.seconds, amplitude));
    return out;
}

void append (std::vector<float>& target, const std::vector<float>& tail)
{
    target.insert (target.end(), tail.begin(), tail.end());
}

} // namespace lumtest
