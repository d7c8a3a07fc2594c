/*
 * Decides from a format chunk whether samples can be read as they are, need converting or cannot
 * be read, and does the converting. wavEncoding() and aiffcEncoding() turn the chunk's bytes into
 * a SampleConversion or a readable name for the refusal. That conversion then selects the sample
 * sizes and the branch in convertSamples(), so a new conversion has to be added in those places
 * together. Companded 8-bit codes grow to 16-bit integers and 64-bit floats shrink to 32-bit ones,
 * with the file's byte order kept.
 */
#include "SampleEncoding.h"

#include "FileBytes.h"

#include <cstdio>
#include <cstring>

namespace lum::transcription
{
namespace
{
using namespace bytes;

// ITU-T G.711, as its reference decoder expands them to 16-bit linear samples.
std::int16_t fromALaw (std::uint8_t code) noexcept
{
    // Undoes the inversion of alternate bits that A-law applies for transmission; sign, segment
    // and step are readable after it.
    code ^= 0x55;
    auto magnitude = (int) (code & 0x0f) << 4;
    const auto segment = (code & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return (std::int16_t) ((code & 0x80) != 0 ? magnitude : -magnitude);
}

std::int16_t fromMuLaw (std::uint8_t code) noexcept
{
    code = (std::uint8_t) ~code;
    const auto magnitude = (((int) (code & 0x0f) << 3) + 0x84) << ((code & 0x70) >> 4);
    // The bias 0x84 added above comes off again here. After the complement a set top bit means
    // negative, the reverse of A-law: code 0x00 gives 132 - 32256 = -32124, and 0xFF gives 0.
    return (std::int16_t) ((code & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

void put16 (std::uint8_t* p, std::int16_t value, bool bigEndian) noexcept
{
    const auto v = (std::uint16_t) value;
    p[bigEndian ? 0 : 1] = (std::uint8_t) (v >> 8);
    p[bigEndian ? 1 : 0] = (std::uint8_t) v;
}

float fromFloat64 (const std::uint8_t* p, bool bigEndian) noexcept
{
    std::uint64_t bits = 0;
    // Builds the value by shifts, so the result does not depend on the byte order of the machine.
    for (int i = 0; i < 8; ++i)
        bits |= (std::uint64_t) p[bigEndian ? 7 - i : i] << (8 * i);
    double value = 0.0;
    std::memcpy (&value, &bits, sizeof (value));
    return (float) value;
}

void putFloat32 (std::uint8_t* p, float value, bool bigEndian) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = (std::uint8_t) (bits >> (8 * i));
}

std::string wavFormatName (std::uint32_t tag)
{
    const char* name = tag == 0x0002   ? "Microsoft ADPCM"
                       : tag == 0x0011 ? "IMA ADPCM"
                       : tag == 0x0031 ? "GSM 6.10"
                       : tag == 0x0050 ? "MPEG"
                       : tag == 0x0055 ? "MPEG Layer 3"
                       : tag == 0x00ff ? "AAC"
                                       : "an encoding";
    char text[64];
    std::snprintf (text, sizeof (text), "%s (WAV format 0x%04X)", name, (unsigned) tag);
    return text;
}
} // namespace

// Meaningful for a real conversion: none also lands in the one-byte branch, whatever the width of
// the file's samples.
int sourceSampleBytes (SampleConversion conversion) noexcept
{
    return conversion == SampleConversion::float64 ? 8 : 1;
}

int viewSampleBytes (SampleConversion conversion) noexcept
{
    return conversion == SampleConversion::float64 ? 4 : 2;
}

void convertSamples (SampleConversion conversion, bool bigEndian, const std::uint8_t* source, std::uint8_t* destination,
                     std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        switch (conversion)
        {
            case SampleConversion::aLaw: put16 (destination + 2 * i, fromALaw (source[i]), bigEndian); break;
            case SampleConversion::muLaw: put16 (destination + 2 * i, fromMuLaw (source[i]), bigEndian); break;
            case SampleConversion::float64:
                putFloat32 (destination + 4 * i, fromFloat64 (source + 8 * i, bigEndian), bigEndian);
                break;
            // Nothing is written, so the destination keeps what it held.
            case SampleConversion::none: break;
        }
    }
}

SampleEncoding wavEncoding (const std::uint8_t* body, std::size_t size)
{
    SampleEncoding encoding;
    // The bit depth read below ends at byte 16, so a shorter body cannot be examined.
    if (size < 16)
        return encoding; // the reader refuses it
    auto tag = le16 (body);
    if (tag == 0xfffe && size >= 28)
        tag = le16 (body + 24); // the sub-format GUID's first field
    const auto bits = le16 (body + 14);
    if (tag == 1 || (tag == 3 && bits == 32))
        return encoding;
    // The order matters: the exact widths come first, so the later tests for 3, 6 and 7 catch the
    // remaining depths, such as 16-bit float.
    if (tag == 3 && bits == 64)
        encoding.conversion = SampleConversion::float64;
    else if (tag == 6 && bits == 8)
        encoding.conversion = SampleConversion::aLaw;
    else if (tag == 7 && bits == 8)
        encoding.conversion = SampleConversion::muLaw;
    else if (tag == 3)
        encoding.unsupported = std::to_string (bits) + "-bit float";
    else if (tag == 6 || tag == 7)
        encoding.unsupported =
            std::string (tag == 6 ? "A-law" : "µ-law") + " in " + std::to_string (bits) + "-bit samples";
    else if (tag != 0xfffe)
        encoding.unsupported = wavFormatName (tag);
    return encoding;
}

SampleEncoding aiffcEncoding (const std::uint8_t* body, std::size_t size)
{
    SampleEncoding encoding;
    // The compression type fills bytes 18 to 21.
    if (size < 22)
        return encoding; // plain AIFF, or too short for the reader
    const auto is = [body] (const char* type) { return std::memcmp (body + 18, type, 4) == 0; };
    if (is ("NONE") || is ("twos") || is ("sowt") || is ("fl32") || is ("FL32"))
        return encoding;
    if (is ("fl64") || is ("FL64"))
        encoding.conversion = SampleConversion::float64;
    else if (is ("alaw") || is ("ALAW"))
        encoding.conversion = SampleConversion::aLaw;
    else if (is ("ulaw") || is ("ULAW"))
        encoding.conversion = SampleConversion::muLaw;
    else
    {
        std::string type (reinterpret_cast<const char*> (body + 18), 4);
        // The type comes from the file and goes into a message, so bytes outside printable ASCII
        // become '?'. Where char is signed, bytes from 0x80 up are negative and the first test
        // catches them.
        for (auto& c : type)
            if (c < 0x20 || c > 0x7e)
                c = '?';
        encoding.unsupported = "the AIFF-C compression '" + type + "'";
    }
    return encoding;
}

} // namespace lum::transcription
