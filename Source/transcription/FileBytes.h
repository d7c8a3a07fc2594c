/*
 * Builds and splits integers byte by byte with shifts, so the result depends on neither the host's
 * byte order nor the pointer's alignment. Nothing checks bounds: the caller must have the full
 * width at `p`.
 */
#pragma once

#include <cstdint>

namespace lum::transcription::bytes
{

// Integers as audio files store them.
inline std::uint32_t le16 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8;
}

inline std::uint32_t le32 (const std::uint8_t* p) noexcept
{
    // Each byte is widened before its shift: left as an int, a top byte of 0x80 or more would
    // reach the sign bit.
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
}

inline std::uint64_t le64 (const std::uint8_t* p) noexcept
{
    // Widened to 64 bits first, as shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t) le32 (p) | (std::uint64_t) le32 (p + 4) << 32;
}

inline std::uint32_t be16 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] << 8 | (std::uint32_t) p[1];
}

inline std::uint32_t be24 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] << 16 | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2];
}

inline std::uint32_t be32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3];
}

inline void putLe16 (std::uint8_t* p, std::uint32_t v) noexcept
{
    // Higher bits are dropped silently: 0x12345 is stored as 45 23.
    p[0] = (std::uint8_t) v;
    p[1] = (std::uint8_t) (v >> 8);
}

inline void putBe16 (std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = (std::uint8_t) (v >> 8);
    p[1] = (std::uint8_t) v;
}

inline void putLe32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

inline void putLe64 (std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

inline void putBe32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    // The shift runs 24, 16, 8, 0, so the highest byte comes first.
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * (3 - i)));
}

} // namespace lum::transcription::bytes
