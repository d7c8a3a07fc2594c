/*
 * Assembles audio files in memory as byte vectors, either whole (WAV, RF64, AIFF, AIFF-C) or by
 * patching an encoded FLAC or Ogg file, and lets a caller put false values in chosen size and
 * count fields. ByteBuilder appends to one growing vector, and the file builders nest it: fields
 * become a chunk, chunks become a body, and the outer header is written last because it holds the
 * body's size. The Ogg code computes a fresh checksum for each page it changes or adds, so that a
 * reader meets the false field and not a checksum error.
 */
#include "HostileAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace rendertest
{

// Copies exactly four bytes and no terminator, so a shorter id has to be padded with spaces, as in
// "fmt ".
ByteBuilder& ByteBuilder::text (const char* fourCharacters)
{
    bytes.insert (bytes.end(), fourCharacters, fourCharacters + 4);
    return *this;
}

ByteBuilder& ByteBuilder::u16 (std::uint32_t v)
{
    bytes.push_back ((std::uint8_t) v);
    bytes.push_back ((std::uint8_t) (v >> 8));
    return *this;
}

ByteBuilder& ByteBuilder::u32 (std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((std::uint8_t) (v >> (8 * i)));
    return *this;
}

ByteBuilder& ByteBuilder::u64 (std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back ((std::uint8_t) (v >> (8 * i)));
    return *this;
}

ByteBuilder& ByteBuilder::u16be (std::uint32_t v)
{
    bytes.push_back ((std::uint8_t) (v >> 8));
    bytes.push_back ((std::uint8_t) v);
    return *this;
}

ByteBuilder& ByteBuilder::u32be (std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        bytes.push_back ((std::uint8_t) (v >> (8 * i)));
    return *this;
}

ByteBuilder& ByteBuilder::extended80 (double rate)
{
    // Sign and a 15-bit exponent biased by 16383, then a 64-bit mantissa with an explicit 1.
    const auto whole = (std::uint64_t) rate;
    // Finds the highest set bit of the whole part; a fraction of the rate is dropped. For 48000
    // that is bit 15, so the exponent field becomes 16383 + 15 = 16398.
    int exponent = 63;
    while (exponent > 0 && (whole >> exponent) == 0)
        --exponent;
    u16be ((std::uint32_t) (16383 + exponent));
    // Shifts the highest set bit up to bit 63, where the format wants its explicit 1. 48000
    // (0xBB80) moves left by 48, which gives the bytes BB 80 and six zeros.
    const auto mantissa = whole << (63 - exponent);
    for (int i = 7; i >= 0; --i)
        bytes.push_back ((std::uint8_t) (mantissa >> (8 * i)));
    return *this;
}

ByteBuilder& ByteBuilder::raw (const Bytes& more)
{
    bytes.insert (bytes.end(), more.begin(), more.end());
    return *this;
}

Bytes integerPcm (const std::vector<float>& samples, int channels, int bits, bool bigEndian, int voiceChannel)
{
    const int bytesPerSample = bits / 8;
    Bytes data;
    data.reserve (samples.size() * (size_t) (channels * bytesPerSample));
    for (const auto x : samples)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const double value = ch == voiceChannel ? std::clamp ((double) x, -1.0, 1.0) : 0.0;
            // The largest positive value, used for both signs: 32767 at 16 bits, so -1.0 becomes
            // -32767 and -32768 is not produced. At 8 bits it is 127, and with the offset below
            // the range is 1 to 255 with silence at 128.
            const auto full = std::ldexp (1.0, bits - 1) - 1.0;
            auto integer = (std::int64_t) std::lround (value * full);
            if (bits == 8)
                integer += 128; // 8-bit WAV samples are unsigned
            for (int b = 0; b < bytesPerSample; ++b)
            {
                // Picks which byte goes out next. At 24 bits the shifts run 0, 8, 16 for
                // little-endian and 16, 8, 0 for big-endian.
                const int shift = 8 * (bigEndian ? bytesPerSample - 1 - b : b);
                data.push_back ((std::uint8_t) ((std::uint64_t) integer >> shift));
            }
        }
    }
    return data;
}

Bytes floatPcm (const std::vector<float>& samples)
{
    // Takes the samples' bytes as they lie in memory, so the order is the host's; a little-endian
    // host gives what WAV expects. Nothing is clamped here, unlike in integerPcm.
    Bytes data (samples.size() * 4);
    std::memcpy (data.data(), samples.data(), data.size());
    return data;
}

Bytes chunk (const char* id, const Bytes& body, long long sizeField, bool bigEndian)
{
    ByteBuilder b;
    b.text (id);
    // The size field counts the body alone, without the 8 header bytes or the pad byte.
    const auto size = (std::uint32_t) (sizeField >= 0 ? sizeField : (long long) body.size());
    bigEndian ? b.u32be (size) : b.u32 (size);
    b.raw (body);
    // Padding follows the real body, not the claimed size: a 3-byte body gives 8 + 3 + 1 = 12
    // bytes and a size field of 3.
    if (body.size() % 2 == 1)
        b.bytes.push_back (0);
    return b.bytes;
}

Bytes wavFile (const WavLayout& layout, const Bytes& data)
{
    const auto blockAlign = layout.channels * (layout.bits / 8);
    ByteBuilder fmt;
    fmt.u16 (layout.format)
        .u16 (layout.channels)
        .u32 (layout.rate)
        .u32 (layout.rate * blockAlign)
        .u16 (blockAlign)
        .u16 (layout.bits);

    ByteBuilder chunks;
    chunks.raw (chunk ("fmt ", fmt.bytes));
    chunks.raw (layout.chunkBeforeData);
    // RF64 takes precedence over dataSizeField: the 32-bit field holds 0xFFFFFFFF and the size is
    // looked up in ds64.
    chunks.raw (chunk ("data", data, layout.rf64 ? 0xffffffffLL : layout.dataSizeField));
    chunks.raw (layout.chunkAfterData);

    ByteBuilder body;
    body.text ("WAVE");
    if (layout.rf64)
    {
        // The 64-bit RIFF size (everything after the size field), data size, sample count and
        // an empty table.
        constexpr std::uint64_t ds64ChunkBytes = 8 + 28;
        ByteBuilder ds64;
        // The chunks have to be complete before this point, since their total goes in here. The 4
        // is "WAVE", which also lies after the size field.
        ds64.u64 (4 + ds64ChunkBytes + chunks.bytes.size())
            .u64 (layout.ds64DataSize > 0 ? layout.ds64DataSize : data.size());
        ds64.u64 (0).u32 (0);
        body.raw (chunk ("ds64", ds64.bytes));
    }
    body.raw (chunks.bytes);

    ByteBuilder file;
    file.text (layout.rf64 ? "RF64" : "RIFF");
    file.u32 (layout.rf64
                  ? 0xffffffffu
                  : (std::uint32_t) (layout.riffSizeField >= 0 ? layout.riffSizeField : (long long) body.bytes.size()));
    file.raw (body.bytes);
    return file.bytes;
}

Bytes aiffFile (const std::vector<float>& samples, double rate, long long framesField, long long ssndSizeField,
                const Bytes& chunksBeforeSound, const Bytes& chunksAfterSound)
{
    ByteBuilder comm;
    comm.u16be (1)
        .u32be ((std::uint32_t) (framesField >= 0 ? framesField : (long long) samples.size()))
        .u16be (16)
        .extended80 (rate);

    const auto pcm = integerPcm (samples, 1, 16, true);
    ByteBuilder ssnd;
    // SSND opens with two 32-bit fields, offset and block size, both 0 here. They are part of the
    // chunk's body, so its real size is 8 more than the sample bytes.
    ssnd.u32be (0).u32be (0).raw (pcm);

    ByteBuilder body;
    body.text ("AIFF");
    body.raw (chunk ("COMM", comm.bytes, -1, true));
    body.raw (chunksBeforeSound);
    body.raw (chunk ("SSND", ssnd.bytes, ssndSizeField, true));
    body.raw (chunksAfterSound);

    ByteBuilder file;
    // FORM's size is the true one even when a chunk inside claims more, which keeps the false
    // value in one place.
    file.text ("FORM").u32be ((std::uint32_t) body.bytes.size()).raw (body.bytes);
    return file.bytes;
}

Bytes aifcFile (const std::vector<float>& samples, double rate, const char* compression, const Bytes& chunksBeforeSound,
                const Bytes& chunksAfterSound)
{
    // Only the sample bytes change order under "sowt"; chunk headers and COMM's fields stay
    // big-endian. The comparison reads four characters, so `compression` must have at least that
    // many.
    const bool littleEndian = std::memcmp (compression, "sowt", 4) == 0;
    ByteBuilder comm;
    comm.u16be (1).u32be ((std::uint32_t) samples.size()).u16be (16).extended80 (rate).text (compression);
    const std::string name = "not compressed"; // a Pascal string, padded to an even length
    comm.bytes.push_back ((std::uint8_t) name.size());
    comm.bytes.insert (comm.bytes.end(), name.begin(), name.end());
    // The count byte and the 14 characters make 15 bytes, so one zero makes it even. A name of odd
    // length would need no pad.
    comm.bytes.push_back (0);

    ByteBuilder ssnd;
    ssnd.u32be (0).u32be (0).raw (integerPcm (samples, 1, 16, ! littleEndian));

    ByteBuilder body;
    body.text ("AIFC");
    body.raw (chunk ("FVER", ByteBuilder().u32be (0xa2805140u).bytes, -1, true));
    body.raw (chunk ("COMM", comm.bytes, -1, true));
    body.raw (chunksBeforeSound);
    body.raw (chunk ("SSND", ssnd.bytes, -1, true));
    body.raw (chunksAfterSound);

    ByteBuilder file;
    file.text ("FORM").u32be ((std::uint32_t) body.bytes.size()).raw (body.bytes);
    return file.bytes;
}

Bytes randomAfter (const Bytes& magic, size_t size, unsigned seed)
{
    // The standard fixes mt19937's output for a seed, so a case has the same bytes on every
    // platform and a failure can be repeated.
    std::mt19937 random (seed);
    Bytes bytes = magic;
    for (size_t i = 0; i < size; ++i)
        bytes.push_back ((std::uint8_t) random());
    return bytes;
}

Bytes bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    const auto* begin = static_cast<const std::uint8_t*> (block.getData());
    return { begin, begin + block.getSize() };
}

void writeBytes (const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << file.getFullPathName();
}

void setFlacTotalSamples (Bytes& flac, std::uint64_t total)
{
    // "fLaC", the metadata block header, then STREAMINFO: block sizes (4 bytes), frame sizes
    // (6), then 20 bits of rate, 3 of channels, 5 of sample size and 36 of total samples.
    ASSERT_LT (total, 1ULL << 36);
    // Bytes 21 to 25 are written below, so 26 must exist. The checks come before the first write,
    // so a failed one leaves `flac` as it was.
    ASSERT_GE (flac.size(), 26u);
    ASSERT_EQ (std::memcmp (flac.data(), "fLaC", 4), 0);
    // The 28 bits of rate, channels and sample size start at byte 18 and end halfway through byte
    // 21. Its high nibble belongs to the sample size and is kept; the low nibble takes the top 4
    // of the 36 bits.
    flac[21] = (std::uint8_t) ((flac[21] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        flac[(size_t) (22 + i)] = (std::uint8_t) (total >> (8 * (3 - i)));
}

Bytes withFlacBlock (const Bytes& flac, int type, const Bytes& body, long long lengthField)
{
    // "fLaC", then STREAMINFO: a header byte (last-block flag and type), 3 bytes of length, 34
    // bytes. The new block takes over STREAMINFO's last-block flag.
    EXPECT_GE (flac.size(), 42u);
    EXPECT_EQ (std::memcmp (flac.data(), "fLaC", 4), 0);
    EXPECT_EQ (flac[4] & 0x7f, 0);
    Bytes out (flac.begin(), flac.begin() + 42);
    const bool wasLast = (out[4] & 0x80) != 0;
    // Cleared in any case: a reader that still saw the flag here would stop before the inserted
    // block.
    out[4] &= 0x7f;
    const auto length = (std::uint32_t) (lengthField >= 0 ? lengthField : (long long) body.size());
    out.push_back ((std::uint8_t) ((wasLast ? 0x80 : 0) | type));
    out.push_back ((std::uint8_t) (length >> 16));
    out.push_back ((std::uint8_t) (length >> 8));
    out.push_back ((std::uint8_t) length);
    out.insert (out.end(), body.begin(), body.end());
    out.insert (out.end(), flac.begin() + 42, flac.end());
    return out;
}

namespace
{
// Ogg's page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, starting at 0, over the
// page with its checksum field zeroed.
std::uint32_t oggChecksum (const std::uint8_t* bytes, size_t size)
{
    std::uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // Works from the top bit down, so each byte enters at the top of the register.
        crc ^= (std::uint32_t) bytes[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

std::uint32_t le32At (const Bytes& bytes, size_t at)
{
    // The casts come before the shifts, because a byte of 0x80 or more shifted by 24 as a signed
    // int would reach the sign bit. Four bytes must exist from `at`.
    return (std::uint32_t) bytes[at] | (std::uint32_t) bytes[at + 1] << 8 | (std::uint32_t) bytes[at + 2] << 16
           | (std::uint32_t) bytes[at + 3] << 24;
}

void putLe32At (Bytes& bytes, size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (std::uint8_t) (value >> (8 * i));
}
} // namespace

Bytes withVorbisCommentField (const Bytes& ogg, VorbisCommentField field, std::uint32_t value)
{
    static const std::string marker ("\x03vorbis");
    const auto found = std::search (ogg.begin(), ogg.end(), marker.begin(), marker.end());
    EXPECT_NE (found, ogg.end());
    const auto packet = (size_t) (found - ogg.begin());
    // Read from the unchanged input, since the later offsets depend on the true vendor length.
    // With a 3-byte vendor string the count lies at packet + 14 and the first comment's length at
    // packet + 18.
    const auto vendor = le32At (ogg, packet + 7);
    size_t at = packet + 7;
    if (field == VorbisCommentField::commentCount)
        at = packet + 11 + vendor;
    else if (field == VorbisCommentField::firstCommentLength)
        at = packet + 15 + vendor;

    auto out = ogg;
    putLe32At (out, at, value);

    // The page holding the field: pages are "OggS", 22 more bytes, a segment count and the
    // segment table, then the segments.
    for (size_t page = 0; page + 27 <= out.size();)
    {
        const auto segments = out[page + 26];
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            length += out[page + 27 + i];
        if (at >= page && at < page + length)
        {
            // The checksum covers its own field as zeros, so the old value has to go before the
            // new one is computed.
            putLe32At (out, page + 22, 0);
            putLe32At (out, page + 22, oggChecksum (out.data() + page, length));
            return out;
        }
        page += length;
    }
    ADD_FAILURE() << "no page holds the comment header";
    return out;
}

namespace
{
// One page holding `packet` whole (at most 255 * 255 bytes): "OggS", version 0, the header type,
// the granule position, serial number, sequence number, checksum, the segment table.
Bytes oggPage (std::uint8_t headerType, std::uint32_t serial, std::uint32_t sequence, const Bytes& packet)
{
    ByteBuilder page;
    page.text ("OggS");
    page.bytes.push_back (0);
    page.bytes.push_back (headerType);
    page.u64 (0).u32 (serial).u32 (sequence).u32 (0);
    // A segment below 255 ends the packet, hence the + 1: 64 bytes take one segment of 64, 510
    // bytes take 255, 255 and 0, and an empty packet takes a single 0.
    const auto segments = packet.size() / 255 + 1;
    page.bytes.push_back ((std::uint8_t) segments);
    for (size_t i = 0; i + 1 < segments; ++i)
        page.bytes.push_back (255);
    page.bytes.push_back ((std::uint8_t) (packet.size() % 255));
    page.raw (packet);
    // Has to come last, once the packet is in; byte 22 is where the zero checksum was written
    // above.
    putLe32At (page.bytes, 22, oggChecksum (page.bytes.data(), page.bytes.size()));
    return page.bytes;
}

size_t oggPageLength (const Bytes& ogg, size_t page)
{
    const auto segments = ogg[page + 26];
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += ogg[page + 27 + i];
    return length;
}
} // namespace

Bytes withSecondOggStream (const Bytes& ogg)
{
    EXPECT_GE (ogg.size(), 27u);
    EXPECT_EQ (std::memcmp (ogg.data(), "OggS", 4), 0);
    // XOR with a nonzero constant guarantees a serial number that differs from the first stream's,
    // read from byte 14 of its page.
    const auto serial = le32At (ogg, 14) ^ 0x5a5a5a5au;
    Bytes head (64, 0);
    std::memcpy (head.data(), "fishead", 8);

    const auto first = oggPageLength (ogg, 0);
    Bytes out (ogg.begin(), ogg.begin() + (std::ptrdiff_t) first);
    // Header type 0x02 marks a stream's first page and 0x04, below, its last. Ogg wants the first
    // pages of all streams ahead of any other page, so this one goes straight after the existing
    // first page. The original pages are copied unchanged and keep their checksums.
    const auto begin = oggPage (0x02, serial, 0, head);
    out.insert (out.end(), begin.begin(), begin.end());
    out.insert (out.end(), ogg.begin() + (std::ptrdiff_t) first, ogg.end());
    const auto end = oggPage (0x04, serial, 1, {});
    out.insert (out.end(), end.begin(), end.end());
    return out;
}

} // namespace rendertest
