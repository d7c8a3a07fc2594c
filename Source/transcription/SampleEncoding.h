#pragma once

#include "AudioPlan.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lum::transcription
{

// The sample encodings of WAV and AIFF-C files, as their format chunks declare them, and the
// conversions the view makes of those JUCE's readers do not read (see SampleConversion).
// Plain functions, any thread.

// Bytes of one sample in the file, and in the view.
int sourceSampleBytes (SampleConversion conversion) noexcept;
int viewSampleBytes (SampleConversion conversion) noexcept;

// Converts `count` samples from `source` to `destination` (viewSampleBytes each), both in the
// byte order of the file.
void convertSamples (SampleConversion conversion, bool bigEndian, const std::uint8_t* source, std::uint8_t* destination,
                     std::size_t count) noexcept;

// What a format chunk says of its samples: the conversion that makes them readable, or the name
// of an encoding nothing here reads (both empty for the encodings JUCE reads as they are).
struct SampleEncoding
{
    SampleConversion conversion = SampleConversion::none;
    std::string unsupported; // "MPEG Layer 3 (WAV format 0x0055)"
};

// The body of a WAV 'fmt ' chunk (`size` bytes), WAVE_FORMAT_EXTENSIBLE's sub-format included.
SampleEncoding wavEncoding (const std::uint8_t* body, std::size_t size);

// The body of an AIFF-C 'COMM' chunk: its compression type.
SampleEncoding aiffcEncoding (const std::uint8_t* body, std::size_t size);

} // namespace lum::transcription
