#pragma once

#include "Signals.h"

#include <random>
#include <vector>

namespace lumbench
{

// `seconds` of sung notes of random pitch (E3 to E5) and length (0.25 to 0.9 s), with short
// breaths between some of them; `seed` picks the melody.
inline std::vector<float> sungVocal (unsigned seed, double seconds, double rate)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> pitch (52, 76);
    std::uniform_real_distribution<double> length (0.25, 0.9);
    std::vector<float> signal;
    while ((double) signal.size() < seconds * rate)
    {
        lumtest::append (signal, lumtest::sungTone (lumtest::hzFromMidi (pitch (random)), rate, length (random)));
        if (random() % 3 == 0)
            lumtest::append (signal, lumtest::silence (rate, 0.15));
    }
    signal.resize ((size_t) (seconds * rate));
    return signal;
}

} // namespace lumbench
