// Audio read as it is, through the binary: BW64 read like RF64 and WAV, and a header that lies
// by less than a second said in samples. Each file is built here byte by byte from the samples
// of one melody, and must give the notes of the plain WAV of those samples.

#include "LumMIDIProcessor.h"
#include "RenderSupport.h"
#include "Signals.h"
#include "Transcription.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
using namespace rendertest;

// Samples per second of the audio built here. aiffcOf spells this rate out as ten fixed bytes and
// the FLAC test has 16000 in its expected messages, so a new value must be changed there too.
constexpr int rate = 16000;

// Three sung notes between rests, 0.2 + 3 * 0.5 + 0.3 = 2 s in all. The tests that use these
// samples count on exactly three notes being found, and on a length that prints as 0:00:02.
std::vector<std::int16_t> melodySamples()
{
    const auto samples =
        lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 64, 0.5 }, { 67, 0.5 }, { -1, 0.3 } }, (double) rate);
    std::vector<std::int16_t> pcm;
    // The clamp comes before the scaling so that a peak beyond full scale stays at 32767 or -32767
    // and does not overflow the 16-bit cast.
    for (const auto s : samples)
        pcm.push_back ((std::int16_t) std::lround (juce::jlimit (-1.0f, 1.0f, s) * 32767.0f));
    return pcm;
}

// A growing byte buffer for building files. Each appending method returns the object itself, so a
// chunk can be written as one chain in file order; nothing computes chunk sizes, the callers pass
// them in.
struct Bytes
{
    std::vector<std::uint8_t> data;

    Bytes& text (const char* fourCC)
    {
        // Copies exactly four characters with no length check, so short identifiers need their
        // padding, as in "fmt " with its space.
        data.insert (data.end(), fourCC, fourCC + 4);
        return *this;
    }
    Bytes& le (std::uint64_t value, int size)
    {
        // Lowest byte first: le (0x0055, 2) appends 55 00. Bits above `size` bytes are dropped,
        // and `size` may be 8 at most, since a wider shift of a 64-bit value is undefined.
        for (int i = 0; i < size; ++i)
            data.push_back ((std::uint8_t) (value >> (8 * i)));
        return *this;
    }
    Bytes& be (std::uint64_t value, int size)
    {
        // The same bytes in the opposite order, for AIFF: be (4, 4) appends 00 00 00 04.
        for (int i = size - 1; i >= 0; --i)
            data.push_back ((std::uint8_t) (value >> (8 * i)));
        return *this;
    }
    Bytes& raw (const std::vector<std::uint8_t>& bytes)
    {
        data.insert (data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes& samples (const std::vector<std::int16_t>& pcm)
    {
        // The cast keeps the two's complement pattern, so -2 becomes 0xfffe and is stored as fe
        // ff.
        for (const auto s : pcm)
            le ((std::uint16_t) s, 2);
        return *this;
    }
    // Replaces whatever the file held, which lets a loop write case after case under one name.
    void writeTo (const juce::File& file) const { file.replaceWithData (data.data(), data.size()); }
};

Bytes formatChunk()
{
    Bytes fmt;
    // PCM (format 1), one channel, the rate, the bytes per second, 2 bytes a frame, 16 bits. With
    // its 8-byte header the chunk takes 24 bytes, the 24 that wav and wav64 add into their outer
    // sizes.
    fmt.text ("fmt ").le (16, 4).le (1, 2).le (1, 2).le (rate, 4).le (rate * 2, 4).le (2, 2).le (16, 2);
    return fmt;
}

// A 64-bit WAV (RF64 layout) under `magic`.
Bytes wav64 (const char* magic, const std::vector<std::int16_t>& pcm)
{
    const auto dataSize = (std::uint64_t) pcm.size() * 2;
    Bytes file;
    // All ones in a 32-bit size field tells the reader to take the real size from the ds64 chunk;
    // the data chunk below does the same.
    file.text (magic).le (0xffffffffu, 4).text ("WAVE");
    // The ds64 body is 8 + 8 + 8 + 4 = 28 bytes: outer size, data size, sample count and an empty
    // table. The outer size adds up "WAVE" (4), this chunk with its header (36), the format chunk
    // (24), the data header (8) and the data, so 32000 samples give 64000 + 72 = 64072.
    file.text ("ds64").le (28, 4).le (4 + 36 + 24 + 8 + dataSize, 8).le (dataSize, 8).le (pcm.size(), 8).le (0, 4);
    const auto fmt = formatChunk();
    file.data.insert (file.data.end(), fmt.data.begin(), fmt.data.end());
    file.text ("data").le (0xffffffffu, 4).samples (pcm);
    return file;
}

// A plain WAV whose data chunk claims `extraSamples` more than it holds.
Bytes wav (const std::vector<std::int16_t>& pcm, int extraSamples = 0)
{
    // Only this size carries the lie. With 32000 samples and 160 extra it claims 64320 bytes where
    // 64000 follow.
    const auto dataSize = (std::uint32_t) (pcm.size() + (size_t) extraSamples) * 2;
    Bytes file;
    // The outer size counts the samples really present, so it stays true even when the data chunk
    // claims more.
    file.text ("RIFF").le (4 + 24 + 8 + pcm.size() * 2, 4).text ("WAVE");
    const auto fmt = formatChunk();
    file.data.insert (file.data.end(), fmt.data.begin(), fmt.data.end());
    file.text ("data").le (dataSize, 4).samples (pcm);
    return file;
}

// A WAV of `samples` (already encoded, `bits` each) under the format chunk of `tag` (with
// WAVE_FORMAT_EXTENSIBLE carrying `tag` as its sub-format when `extensible`).
Bytes wavOf (std::uint32_t tag, int bits, const std::vector<std::uint8_t>& samples, bool extensible = false)
{
    // Bytes per frame of one channel, by integer division: 64 bits give 8 and 8 bits give 1. The
    // 4-bit and 0-bit headers of the unsupported encodings give 0, so these declare a frame size
    // and byte rate of 0.
    const auto frame = (std::uint32_t) bits / 8;
    Bytes fmt;
    if (extensible)
    {
        // A 40-byte body: the 16 common bytes, the 2-byte extension size, and the 22 bytes of
        // extension it announces. The format field holds 0xfffe, which sends the reader to the
        // sub-format for the real encoding.
        fmt.text ("fmt ").le (40, 4).le (0xfffe, 2).le (1, 2).le (rate, 4).le (rate * frame, 4).le (frame, 2);
        fmt.le ((std::uint32_t) bits, 2).le (22, 2).le ((std::uint32_t) bits, 2).le (4, 4); // valid bits, mask
        // The sub-format is a 16-byte GUID that starts with the ordinary format tag; the other
        // bytes are the fixed tail shared by the wave formats. Together with the valid bits (2)
        // and the mask (4) it makes up the 22 bytes.
        fmt.le (tag, 4).le (0x0000, 2).le (0x0010, 2).raw ({ 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 });
    }
    else
        fmt.text ("fmt ")
            .le (18, 4)
            .le (tag, 2)
            .le (1, 2)
            .le (rate, 4)
            .le (rate * frame, 4)
            .le (frame, 2)
            .le ((std::uint32_t) bits, 2)
            .le (0, 2);
    Bytes file;
    // The format chunk is 26 or 48 bytes with its header, so its size is taken from the buffer and
    // not written as a constant.
    file.text ("RIFF").le (4 + fmt.data.size() + 8 + samples.size(), 4).text ("WAVE").raw (fmt.data);
    file.text ("data").le (samples.size(), 4).raw (samples);
    return file;
}

// An AIFF-C of `samples` (already encoded, big-endian) with the compression `type`.
Bytes aiffcOf (const char* type, int bits, std::size_t frames, const std::vector<std::uint8_t>& samples)
{
    Bytes common;
    // One channel, the frame count and the bits, all big-endian. With the rate (10), the type (4)
    // and the padded empty name (2) the body comes to 24 bytes.
    common.be (1, 2).be (frames, 4).be ((std::uint32_t) bits, 2);
    common.raw ({ 0x40, 0x0c, 0xfa, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }); // 16000 Hz, 80-bit
    common.text (type).raw ({ 0 }).raw ({ 0 });                                  // an empty name, padded
    Bytes file;
    // "AIFC" (4), the FVER chunk (8 + 4), the COMM header (8) and body, then the SSND header with
    // its two leading fields (8 + 8) and the samples. For 32000 one-byte codes that is 4 + 12 + 8
    // + 24 + 16 + 32000 = 32064.
    const auto size = 4 + 12 + 8 + common.data.size() + 16 + samples.size();
    file.text ("FORM").be (size, 4).text ("AIFC").text ("FVER").be (4, 4).be (0xa2805140u, 4);
    file.text ("COMM").be (common.data.size(), 4).raw (common.data);
    // The chunk size includes 8 bytes for the offset and block size fields. Both are zero, so the
    // samples start right after them.
    file.text ("SSND").be (8 + samples.size(), 4).be (0, 4).be (0, 4).raw (samples);
    return file;
}

// `pcm` through Python's audioop (an independent G.711 codec): the codes of `law` ("alaw" or
// "ulaw") and the 16-bit samples they decode to.
std::pair<std::vector<std::uint8_t>, std::vector<std::int16_t>>
g711 (const std::vector<std::int16_t>& pcm, const std::string& law, const TemporaryFolder& folder)
{
    // Raw samples without a header, in the machine's own byte order, which is what audioop expects
    // for width 2.
    juce::File (folder.path ("linear.raw")).replaceWithData (pcm.data(), pcm.size() * 2);
    // The law's name is spliced into both function names: "alaw" gives lin2alaw and alaw2lin. The
    // codes are decoded again because G.711 loses precision, so a fair reference has to hold the
    // decoded samples and not the original `pcm`.
    const auto script = "import audioop, sys, warnings\n"
                        "warnings.simplefilter('ignore')\n"
                        "pcm = open(sys.argv[1], 'rb').read()\n"
                        "codes = audioop.lin2"
                        + law + "(pcm, 2)\nopen(sys.argv[2], 'wb').write(codes)\nopen(sys.argv[3], 'wb').write(audioop."
                        + law + "2lin(codes, 2))\n";
    juce::File (folder.path ("g711.py")).replaceWithText (script);
    const auto command = "/usr/bin/python3 -W ignore " + folder.path ("g711.py") + " " + folder.path ("linear.raw")
                         + " " + folder.path ("codes.raw") + " " + folder.path ("decoded.raw");
    // An ASSERT cannot be used in a function that returns a value, so a failed run is only
    // recorded here and the function goes on. The size check on the A-law codes in the test then
    // stops it if they did not come out.
    EXPECT_EQ (std::system (command.c_str()), 0);
    juce::MemoryBlock codes, decoded;
    juce::File (folder.path ("codes.raw")).loadFileAsData (codes);
    juce::File (folder.path ("decoded.raw")).loadFileAsData (decoded);
    std::vector<std::int16_t> samples (decoded.getSize() / 2);
    std::memcpy (samples.data(), decoded.getData(), samples.size() * 2);
    const auto* first = static_cast<const std::uint8_t*> (codes.getData());
    return { std::vector<std::uint8_t> (first, first + codes.getSize()), samples };
}

std::vector<std::uint8_t> floatBytes (const std::vector<std::int16_t>& pcm, bool doubles, bool bigEndian)
{
    std::vector<std::uint8_t> bytes;
    for (const auto s : pcm)
    {
        // Dividing a 16-bit value by a power of two is exact in a float: 16384 gives 0.5 and
        // -32768 gives -1.0. The double is widened from that float, so 32-bit and 64-bit files
        // hold equal values and must give equal notes.
        const float value = (float) s / 32768.0f;
        std::uint64_t bits = 0;
        if (doubles)
        {
            const double wide = value;
            std::memcpy (&bits, &wide, 8);
        }
        else
            std::memcpy (&bits, &value, 4);
        // The pattern now sits in an integer and is cut into bytes by shifts. The 4-byte copy
        // above fills the low half of `bits` on a little-endian host, which these shifts rely on.
        const int size = doubles ? 8 : 4;
        for (int i = 0; i < size; ++i)
            bytes.push_back ((std::uint8_t) (bits >> (8 * (bigEndian ? size - 1 - i : i))));
    }
    return bytes;
}

// The Ogg pages of `bytes`: the offset of each page's header and its size.
std::vector<std::pair<std::size_t, std::size_t>> oggPages (const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::pair<std::size_t, std::size_t>> pages;
    // A page header has 27 fixed bytes, so the walk goes on only while that many remain and the
    // capture pattern matches. Each page is at least 27 bytes long, so `at` always advances.
    for (std::size_t at = 0; at + 27 <= bytes.size() && std::memcmp (bytes.data() + at, "OggS", 4) == 0;)
    {
        const auto segments = bytes[at + 26];
        // Byte 26 counts the segments, and one length byte for each follows the fixed header.
        // Three segments of 255, 255 and 10 bytes make a page of 27 + 3 + 520 = 550 bytes.
        std::size_t size = 27 + segments;
        for (int i = 0; i < segments; ++i)
            size += bytes[at + 27 + (std::size_t) i];
        pages.emplace_back (at, size);
        at += size;
    }
    return pages;
}

// Gives the page at `page` the granule position `granule`, with its checksum made again (CRC-32,
// polynomial 0x04C11DB7, as Ogg computes it), so that only the position lies.
void setGranule (std::vector<std::uint8_t>& bytes, std::pair<std::size_t, std::size_t> page, std::uint64_t granule)
{
    // The granule position takes bytes 6 to 13 of the header, lowest byte first. `page` has to
    // come from oggPages on the same bytes, because its size sets the range that the checksum
    // covers.
    auto* header = bytes.data() + page.first;
    for (int i = 0; i < 8; ++i)
        header[6 + i] = (std::uint8_t) (granule >> (8 * i));
    // Ogg computes the checksum with its own field set to zero, so the old value must be cleared
    // first. With a wrong checksum a decoder would drop the page, and the false position would
    // never be seen.
    std::memset (header + 22, 0, 4);
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.second; ++i)
    {
        // Highest bit first, starting from zero and with no final inversion, unlike the reflected
        // CRC-32 of zip, so a common library routine would not give this value.
        crc ^= (std::uint32_t) header[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        header[22 + i] = (std::uint8_t) (crc >> (8 * i));
}

// GoogleTest makes a new fixture for each test, so each has its own folder and file names may
// repeat between tests.
class AudioRead : public testing::Test
{
protected:
    // The --notes listing of `file`, with its standard error.
    RunResult notesOf (const Bytes& bytes, const juce::String& name)
    {
        // The exit code is left to the caller, since some tests first check the run they use as a
        // reference.
        bytes.writeTo (folder.file (name));
        return runRender ({ folder.path (name), "--notes" });
    }

    TemporaryFolder folder;
};

TEST_F (AudioRead, Bw64AndRf64AreReadLikeTheWavOfTheirSamples)
{
    const auto pcm = melodySamples();
    const auto reference = notesOf (wav (pcm), "plain.wav");
    ASSERT_EQ (reference.exitCode, 0) << reference.err;
    // Without this count, two equally empty listings would pass the comparisons below.
    ASSERT_EQ (parseNotes (reference.out).size(), 3u) << reference.out;
    for (const auto* magic : { "RF64", "BW64" })
    {
        SCOPED_TRACE (magic);
        const auto run = notesOf (wav64 (magic, pcm), juce::String (magic) + ".wav");
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, reference.out);
    }
}

TEST_F (AudioRead, FloatALawAndMuLawSamplesAreReadInWavExtensibleAndAiffc)
{
    const auto pcm = melodySamples();
    // Each call overwrites the files of the one before, but the results are copied into vectors,
    // so the A-law set survives the mu-law run.
    const auto [aLaw, fromALaw] = g711 (pcm, "alaw", folder);
    const auto [muLaw, fromMuLaw] = g711 (pcm, "ulaw", folder);
    ASSERT_EQ (aLaw.size(), pcm.size());
    const auto floats = wavOf (3, 32, floatBytes (pcm, false, false));
    struct Case
    {
        const char* name;
        Bytes file;
        Bytes reference; // the same samples as JUCE reads them anyway
    };
    // The float cases share one 32-bit float reference, and the companded ones are compared with
    // 16-bit WAVs of their decoded samples. The AIFF-C alaw and ulaw files declare 16 bits,
    // although each code takes one byte.
    const std::vector<Case> cases {
        { "64-bit float WAV", wavOf (3, 64, floatBytes (pcm, true, false)), floats },
        { "64-bit float WAVE_FORMAT_EXTENSIBLE", wavOf (3, 64, floatBytes (pcm, true, false), true), floats },
        { "A-law WAV", wavOf (6, 8, aLaw), wav (fromALaw) },
        { "A-law WAVE_FORMAT_EXTENSIBLE", wavOf (6, 8, aLaw, true), wav (fromALaw) },
        { "mu-law WAV", wavOf (7, 8, muLaw), wav (fromMuLaw) },
        { "mu-law WAVE_FORMAT_EXTENSIBLE", wavOf (7, 8, muLaw, true), wav (fromMuLaw) },
        { "AIFF-C fl64", aiffcOf ("fl64", 64, pcm.size(), floatBytes (pcm, true, true)), floats },
        { "AIFF-C alaw", aiffcOf ("alaw", 16, pcm.size(), aLaw), wav (fromALaw) },
        { "AIFF-C ulaw", aiffcOf ("ulaw", 16, pcm.size(), muLaw), wav (fromMuLaw) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reference = notesOf (c.reference, "reference.wav");
        ASSERT_EQ (reference.exitCode, 0) << reference.err;
        ASSERT_EQ (parseNotes (reference.out).size(), 3u) << reference.out;
        // WAV and AIFF-C cases alike go under this .aif name, so the extension must not decide how
        // a file is read.
        const auto run = notesOf (c.file, "case.aif");
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, reference.out);
        EXPECT_EQ (run.err.find ("warning"), std::string::npos) << run.err; // every sample is there
    }
}

TEST_F (AudioRead, AnEncodingStillNotReadIsNamed)
{
    // Filler that is no valid stream of any of these encodings. The refusal has to come from what
    // the headers declare.
    const std::vector<std::uint8_t> someBytes (4000, 0x5a);
    struct Case
    {
        const char* name;
        Bytes file;
        std::string encoding;
    };
    const std::vector<Case> cases {
        { "MPEG in WAV", wavOf (0x55, 0, someBytes), "MPEG Layer 3 (WAV format 0x0055)" },
        { "IMA ADPCM in WAV", wavOf (0x11, 4, someBytes), "IMA ADPCM (WAV format 0x0011)" },
        { "16-bit float WAV", wavOf (3, 16, someBytes), "16-bit float" },
        { "AIFF-C ima4", aiffcOf ("ima4", 16, 100, someBytes), "the AIFF-C compression 'ima4'" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.file.writeTo (folder.file ("case.wav"));
        const auto run = runRender ({ folder.path ("case.wav"), "--notes" });
        EXPECT_EQ (run.exitCode, 3);
        // The whole line is compared, so any change of wording breaks this test. The two escaped
        // bytes are the UTF-8 form of the micro sign.
        EXPECT_EQ (errorLine (run.err), "cannot read '" + folder.path ("case.wav") + "': its samples are " + c.encoding
                                            + ", which are not supported (LumMIDI reads integer, float, A-law and "
                                              "\xc2\xb5-law samples)");
    }
}

TEST_F (AudioRead, OggVorbisIsDecodedToItsEndWhateverItsPagesPositionsClaim)
{
    std::vector<lumtest::MelodyNote> notes { { -1, 0.2 } };
    // The pitches run 55, 60, 65, 70, 58 and so on, within 55 to 71. Neighbours always differ,
    // because a step of 5 is never a multiple of 17, so no two notes merge into a repeated pitch.
    for (int i = 0; i < 40; ++i) // 20 s
        notes.push_back ({ 55 + (i * 5) % 17, 0.5 });
    notes.push_back ({ -1, 0.3 });
    writeAudio (folder.file ("truthful.ogg"), { lumtest::melody (notes, (double) rate) }, (double) rate, 16);
    const auto truthful = runRender ({ folder.path ("truthful.ogg"), "--notes" });
    ASSERT_EQ (truthful.exitCode, 0) << truthful.err;
    ASSERT_GE (parseNotes (truthful.out).size(), 30u) << truthful.out;
    // The untouched file must give no warning, so that the warnings below can only come from the
    // changed position.
    EXPECT_EQ (truthful.err.find ("warning"), std::string::npos) << truthful.err;

    juce::MemoryBlock block;
    folder.file ("truthful.ogg").loadFileAsData (block);
    const auto* first = static_cast<const std::uint8_t*> (block.getData());
    const std::vector<std::uint8_t> original (first, first + block.getSize());
    const auto pages = oggPages (original);
    ASSERT_GE (pages.size(), 5u); // two header pages, then three audio pages at least
    struct Case
    {
        const char* name;
        std::size_t page;
        std::uint64_t granule;
        const char* claim;
    };
    // At 16000 samples a second 2^40 is about 68719476 s, or 19088 hours and some minutes. A
    // negative position is reported as no audio at all. In the last case the final page still
    // tells the truth, 0:00:20, yet the warning is expected all the same.
    const std::vector<Case> cases {
        { "the last page at 2^40", pages.size() - 1, 1ull << 40, "the last one claims 19088:" },
        { "the last page at 2^62", pages.size() - 1, 1ull << 62, "the last one claims " },
        { "the last page negative", pages.size() - 1, (std::uint64_t) -5, "the last one claims 0:00:00 of audio" },
        { "a middle page at 2^40", pages.size() - 2, 1ull << 40, "the last one claims 0:00:20 of audio" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts from the untouched bytes each time, so every case holds exactly one false
        // position.
        auto bytes = original;
        setGranule (bytes, pages[c.page], c.granule);
        folder.file ("lying.ogg").replaceWithData (bytes.data(), bytes.size());
        const auto run = runRender ({ folder.path ("lying.ogg"), "--notes" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, truthful.out); // every note, to the end
        EXPECT_NE (run.err.find ("the Ogg pages' positions are wrong ("), std::string::npos) << run.err;
        EXPECT_NE (run.err.find (c.claim), std::string::npos) << run.err;
        EXPECT_NE (run.err.find ("; the stream decodes to 0:00:20, all of it read"), std::string::npos) << run.err;
    }
}

// The bytes of a FLAC file, and where its frames start (after the last metadata block).
std::pair<std::vector<std::uint8_t>, std::size_t> flacOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* first = static_cast<const std::uint8_t*> (block.getData());
    std::vector<std::uint8_t> bytes (first, first + block.getSize());
    // Skips the 4-byte "fLaC" marker that stands before the metadata blocks.
    std::size_t at = 4;
    for (bool last = false; ! last && at + 4 <= bytes.size();)
    {
        last = (bytes[at] & 0x80) != 0;
        // The top bit of a block's first byte marks the last block, and the next three bytes give
        // its length, highest first. A STREAMINFO of 34 bytes moves `at` from 4 to 4 + 4 + 34 =
        // 42.
        at += 4 + ((std::size_t) bytes[at + 1] << 16 | (std::size_t) bytes[at + 2] << 8 | bytes[at + 3]);
    }
    return { bytes, at };
}

TEST_F (AudioRead, FlacFramesThatContradictTheirStreamInfoAreReadUpToTheChangeOrRefused)
{
    const auto line = lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 64, 0.5 }, { -1, 0.3 } }, (double) rate);
    writeAudio (folder.file ("stereo.flac"), { line, line }, (double) rate, 16);
    writeAudio (folder.file ("mono.flac"), { line }, (double) rate, 16);
    const auto [stereo, stereoFrames] = flacOf (folder.file ("stereo.flac"));
    const auto [mono, monoFrames] = flacOf (folder.file ("mono.flac"));
    const auto reference = runRender ({ folder.path ("stereo.flac"), "--notes" });
    ASSERT_EQ (reference.exitCode, 0) << reference.err;

    // The stereo file, then the mono file's frames: read up to the change.
    auto changing = stereo;
    // Only the frames are appended, without the mono file's marker and metadata, so the one stream
    // info in the file still declares stereo.
    changing.insert (changing.end(), mono.begin() + (std::ptrdiff_t) monoFrames, mono.end());
    folder.file ("changing.flac").replaceWithData (changing.data(), changing.size());
    const auto changed = runRender ({ folder.path ("changing.flac"), "--notes" });
    EXPECT_EQ (changed.exitCode, 0) << changed.err;
    EXPECT_EQ (changed.out, reference.out);
    // The stereo part lasts 0.2 + 0.5 + 0.5 + 0.3 = 1.5 s, which prints as 0:00:01 because the
    // fraction is cut off.
    EXPECT_NE (changed.err.find ("the audio data is damaged after 0:00:01 (its frames change from 2 channels of 16 "
                                 "bits at 16000 samples a second to 1 channel of 16 bits at 16000 samples a second); "
                                 "reading stops there"),
               std::string::npos)
        << changed.err;

    // Mono frames under a STREAMINFO that declares 8 channels: nothing to read as declared.
    auto contradicting = mono;
    // The stream info body starts at byte 8, after the marker and the block header. Its byte 12
    // holds the low four bits of the rate, three bits of channels minus one, and the top bit of
    // the sample size. Only the middle three are replaced: 7 stands for 8 channels.
    contradicting[8 + 12] = (std::uint8_t) ((contradicting[8 + 12] & ~0x0e) | (7 << 1));
    folder.file ("eight.flac").replaceWithData (contradicting.data(), contradicting.size());
    const auto refused = runRender ({ folder.path ("eight.flac"), "--notes" });
    EXPECT_EQ (refused.exitCode, 3);
    EXPECT_EQ (errorLine (refused.err), "cannot read '" + folder.path ("eight.flac")
                                            + "': its frames hold 1 channel of 16 bits at 16000 samples a second, "
                                              "not the 8 channels of 16 bits at 16000 samples a second its stream "
                                              "info declares");
    // The binding has to name both parts of the pair, but only the mono file's frame offset is
    // needed.
    juce::ignoreUnused (stereoFrames);
}

TEST_F (AudioRead, AFileThatShrinksWhileItIsReadSaysSo)
{
    writeAudio (folder.file ("long.wav"), { lumtest::melody ({ { 60, 10.0 } }, (double) rate) }, (double) rate, 16);
    // Opened through the library and not the binary, because the file must shrink after its header
    // has been read and before its samples are.
    auto opened = lum::transcription::InputAudio::open (folder.file ("long.wav"));
    ASSERT_NE (opened.audio, nullptr) << opened.error;
    // Keeps 44 + 16000 * 2 * 3 = 96044 bytes: the header and 3 s of 16-bit mono.
    ASSERT_EQ (::truncate (folder.path ("long.wav").c_str(), 44 + rate * 2 * 3), 0); // 3 s left

    LumMIDIProcessor processor;
    const auto result = lum::transcription::transcribe (*opened.audio, processor, {});
    EXPECT_LT (result.audioSeconds, 5.0); // read ahead by 2 s at most, not the 10 s the file had
    const auto warnings = result.readingWarnings.joinIntoString ("|");
    // The last digit of the time is left open, since the exact second at which reading stops
    // depends on how the blocks fall.
    EXPECT_TRUE (warnings.contains ("the file shrank while it was read: it ended before 0:00:0")) << warnings;
    EXPECT_TRUE (warnings.contains (", where reading stopped; the notes before it are kept")) << warnings;
}

TEST_F (AudioRead, AnAiffWhoseCommonChunkClaimsMoreSaysHowMuch)
{
    // Two seconds of silence are enough, as only the warning about the length is checked and not
    // the notes.
    std::vector<float> line (2 * rate, 0.0f);
    writeAudio (folder.file ("claims.aiff"), { line }, (double) rate, 16);
    juce::MemoryBlock block;
    folder.file ("claims.aiff").loadFileAsData (block);
    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    // Chunks start after "FORM", the size and the form type. The walk below steps from chunk to
    // chunk until it stands on COMM, or leaves the file and fails the assertion.
    std::size_t at = 12;
    while (at + 8 <= block.getSize() && std::memcmp (bytes + at, "COMM", 4) != 0)
        at += 8
              + ((std::size_t) bytes[at + 4] << 24 | (std::size_t) bytes[at + 5] << 16
                 | (std::size_t) bytes[at + 6] << 8 | bytes[at + 7]);
    // The frame count lies at bytes 10 to 13 from the chunk's start, after the 8-byte header and
    // the 2-byte channel count, so all four must be inside the file.
    ASSERT_LT (at + 14, block.getSize());
    // 320000 frames, written highest byte first as 00 04 e2 00, where the file holds 32000.
    const std::uint32_t frames = 20 * rate; // 20 s
    for (int i = 0; i < 4; ++i)
        bytes[at + 10 + (std::size_t) i] = (std::uint8_t) (frames >> (8 * (3 - i)));
    folder.file ("claims.aiff").replaceWithData (block.getData(), block.getSize());
    const auto run = runRender ({ folder.path ("claims.aiff"), "--notes" });
    EXPECT_NE (run.err.find ("header says 0:00:20 of audio, the file holds 0:00:02; reading what is there"),
               std::string::npos)
        << run.err;
}

TEST_F (AudioRead, AHeaderThatLiesByLessThanASecondIsSaidInSamples)
{
    const auto pcm = melodySamples(); // 2 s
    // 160 samples are 10 ms, so the claimed and the real length both print as 0:00:02, and only
    // the sample counts, 32160 against 32000, show the difference.
    const auto run = notesOf (wav (pcm, 160), "short.wav");
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("header says 0:00:02 (" + std::to_string (pcm.size() + 160)
                             + " samples) of audio, the file holds 0:00:02 (" + std::to_string (pcm.size())
                             + " samples); reading what is there"),
               std::string::npos)
        << run.err;
}

} // namespace
