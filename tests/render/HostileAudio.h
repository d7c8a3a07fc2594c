#pragma once

// Audio files built byte by byte, for the ways a file can lie about itself: headers that claim
// more audio than the file holds (or claim nothing), chunks that point past the end, channel
// counts and sample sizes no reader handles, damaged compressed streams and random bytes behind
// each format's magic. The well-formed parts follow each format's published layout, so a case
// differs from a good file only where it means to.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rendertest
{

using Bytes = std::vector<std::uint8_t>;

// Little- and big-endian writers for building headers.
class ByteBuilder
{
public:
    ByteBuilder& text (const char* fourCharacters);
    ByteBuilder& u16 (std::uint32_t v);
    ByteBuilder& u32 (std::uint32_t v);
    ByteBuilder& u64 (std::uint64_t v);
    ByteBuilder& u16be (std::uint32_t v);
    ByteBuilder& u32be (std::uint32_t v);
    ByteBuilder& extended80 (double rate); // AIFF's 80-bit sample rate
    ByteBuilder& raw (const Bytes& bytes);

    Bytes bytes;
};

// Samples (-1..1) as little-endian (or big-endian) integer PCM of `bits` bits, interleaved;
// every channel but `voiceChannel` silent.
Bytes integerPcm (const std::vector<float>& samples, int channels, int bits, bool bigEndian = false,
                  int voiceChannel = 0);
Bytes floatPcm (const std::vector<float>& samples);

struct WavLayout
{
    std::uint16_t format = 1; // 1 integer PCM, 3 float
    std::uint32_t channels = 1;
    std::uint32_t rate = 48000;
    std::uint32_t bits = 16;
    long long dataSizeField = -1;   // the data chunk's size as written; -1: the real size
    long long riffSizeField = -1;   // the RIFF size as written; -1: the real size
    bool rf64 = false;              // RF64 with a ds64 chunk; the 32-bit sizes say 0xFFFFFFFF
    std::uint64_t ds64DataSize = 0; // 0: the real size
    Bytes chunkBeforeData {};       // whole chunks (header included) between fmt and data
    Bytes chunkAfterData {};
};

Bytes wavFile (const WavLayout& layout, const Bytes& data);

// A chunk header and body; `sizeField` -1 writes the real size.
Bytes chunk (const char* id, const Bytes& body, long long sizeField = -1, bool bigEndian = false);

// AIFF with 16-bit big-endian samples; COMM's frame count and SSND's size as given (-1: real),
// whole chunks (header included) before and after SSND.
Bytes aiffFile (const std::vector<float>& samples, double rate, long long framesField = -1,
                long long ssndSizeField = -1, const Bytes& chunksBeforeSound = {}, const Bytes& chunksAfterSound = {});

// AIFF-C with 16-bit samples, big-endian under `compression` "NONE" and little-endian under
// "sowt", with its FVER chunk; whole chunks (header included) before and after SSND.
Bytes aifcFile (const std::vector<float>& samples, double rate, const char* compression,
                const Bytes& chunksBeforeSound = {}, const Bytes& chunksAfterSound = {});

// `magic` followed by `size` random bytes of the given seed.
Bytes randomAfter (const Bytes& magic, size_t size, unsigned seed);

// A file's bytes; writes them.
Bytes bytesOf (const juce::File& file);
void writeBytes (const juce::File& file, const Bytes& bytes);

// FLAC's STREAMINFO total sample count (36 bits) set to `total`.
void setFlacTotalSamples (Bytes& flac, std::uint64_t total);

// `flac` with a metadata block of `type` inserted right after STREAMINFO; its 24-bit length
// field as given (-1: the body's size).
Bytes withFlacBlock (const Bytes& flac, int type, const Bytes& body, long long lengthField = -1);

// The fields of an Ogg Vorbis comment header, as offsets from the packet's start.
enum class VorbisCommentField
{
    vendorLength,
    commentCount,
    firstCommentLength
};

// `ogg` with one 32-bit field of its comment header (the packet starting "\x03vorbis", which
// must lie in one page) set to `value`, and that page's checksum made right again.
Bytes withVorbisCommentField (const Bytes& ogg, VorbisCommentField field, std::uint32_t value);

// `ogg` multiplexed with a second logical stream (another serial number, not Vorbis): its first
// page right after the Vorbis stream's first page, as a group of streams begins, and its last
// page at the end.
Bytes withSecondOggStream (const Bytes& ogg);

} // namespace rendertest
