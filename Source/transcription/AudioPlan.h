#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lum::transcription
{

// Sample encodings that JUCE's WAV and AIFF readers do not read and the view turns, sample by
// sample as the reader reads, into ones they do: A-law and µ-law (ITU-T G.711, one byte a
// sample) into 16-bit integers, 64-bit floats into 32-bit ones, in the file's byte order.
enum class SampleConversion
{
    none,
    aLaw,
    muLaw,
    float64
};

// Reads bytes of an audio file at any position. Implemented over a file for the tools and the
// window; plain C++ so that the walks below need nothing else.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // True when all `count` bytes were read.
    virtual bool readAt (std::int64_t position, std::uint8_t* destination, std::size_t count) = 0;
};

// What an audio reader is allowed to see of a file, worked out by walking the file's structure
// before any reader parses it. JUCE's readers (and the FLAC and Vorbis libraries behind them)
// trust the sizes and counts in the metadata a file carries: a cue list, a loop list, a
// broadcast-wave header or a comment block claiming gigabytes or billions of entries in a few
// bytes makes them allocate that much or loop that many times. The walk keeps only what the
// audio needs, each piece checked against the file's real size, and the reader is handed a view
// made of these pieces (PlannedAudioStream), so no metadata reaches it.
//
// Plain data, any thread.
struct AudioPlan
{
    // A piece of the view: bytes made by the walk (`bytes` not empty), or `length` bytes of the
    // file from `fileOffset`.
    struct Piece
    {
        std::vector<std::uint8_t> bytes;
        std::int64_t fileOffset = 0;
        std::int64_t length = 0; // in the view
        // A range of the file whose samples the view converts: `length` is their converted size.
        SampleConversion conversion = SampleConversion::none;
        bool bigEndian = false;
    };

    // The format the walk recognised from the file's first bytes. Only that format's reader is
    // given the view: the FLAC and Vorbis libraries search a stream for their own signature, and
    // would otherwise find one inside another format's audio or behind a header of garbage.
    enum class Format
    {
        unknown,
        wav,
        aiff,
        flac,
        oggVorbis
    };

    Format format = Format::unknown;
    std::vector<Piece> pieces; // empty: the file as it is
    std::string error;         // why the file cannot be read at all ("the 'cue ' chunk runs past...")
    std::string skipped;       // metadata that lies and was left out, for a warning; empty when none
    // The channel count a WAV format chunk declares, -1 when the walk found none. JUCE's WAV
    // reader builds a channel layout one channel at a time, whatever the count, so a count too
    // large to read is refused before the reader is made.
    int declaredChannels = -1;
    // The sample encoding the format chunk declares when no reader here reads it ("MPEG Layer 3
    // (WAV format 0x0055)"), for the refusal; empty when there is none or it is converted.
    std::string unsupportedEncoding;

    void addBytes (std::vector<std::uint8_t> bytes);
    void addFileRange (std::int64_t offset, std::int64_t length);
    // `sourceLength` bytes of the file from `offset`, their whole samples converted.
    void addConvertedRange (std::int64_t offset, std::int64_t sourceLength, SampleConversion conversion,
                            bool bigEndian);
    std::int64_t viewSize() const;
};

// Recognises the file by its first bytes and walks it with the walk of its format (WAV and RF64,
// AIFF and AIFC, FLAC, Ogg Vorbis). Any other file gets Format::unknown: no reader is given it.
AudioPlan planAudioFile (ByteSource& file);

} // namespace lum::transcription
