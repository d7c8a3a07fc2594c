// Real files for the readers, committed in tests/fixtures/reader-files: AIFF-C without compression
// and in little-endian "sowt", WAVs whose chunks have odd sizes and pad bytes, an Ogg Vorbis
// stream multiplexed with another logical stream, and a FLAC with a CUESHEET that exactly fits
// its one track. Each must give its exact sample count and warning when opened, and its three
// sung notes through lummidi-render.
//
// The files are made by readerFiles() below; run this test with LUM_WRITE_READER_FILES=1 to write
// them again. The ones made of plain bytes must stay exactly what it makes; the FLAC and Ogg ones
// come from the encoders of the machine that wrote them, which is why they are committed.

#include "HostileAudio.h"
#include "InputAudio.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace rendertest;

constexpr double rate = 8000.0;
constexpr juce::int64 frames = 12000; // 1.5 s

const std::vector<int> sungPitches { 60, 64, 67 };

std::vector<float> voice()
{
    const auto signal = lumtest::melody ({ { -1, 0.1 }, { 60, 0.4 }, { 64, 0.4 }, { 67, 0.4 }, { -1, 0.2 } }, rate);
    EXPECT_EQ ((juce::int64) signal.size(), frames);
    return signal;
}

juce::File folder()
{
    return juce::File (LUM_FIXTURES_DIR).getChildFile ("reader-files");
}

// A WAV of the voice whose format chunk has 17 bytes (the 16 of PCM and one more) and a pad byte,
// with an odd chunk before the audio and one after it; the data chunk's size as given (-1: real).
Bytes oddChunksWav (long long dataSizeField, bool chunkAfter)
{
    auto format =
        ByteBuilder().u16 (1).u16 (1).u32 ((std::uint32_t) rate).u32 ((std::uint32_t) rate * 2).u16 (2).u16 (16).bytes;
    format.push_back (0);
    ByteBuilder riff;
    riff.text ("WAVE").raw (chunk ("fmt ", format)).raw (chunk ("junk", Bytes (5, 'j')));
    riff.raw (chunk ("data", integerPcm (voice(), 1, 16), dataSizeField));
    if (chunkAfter)
        riff.raw (chunk ("note", Bytes (3, 'n')));
    return ByteBuilder().text ("RIFF").u32 ((std::uint32_t) riff.bytes.size()).raw (riff.bytes).bytes;
}

// The voice through JUCE's own writer for `name`'s format.
Bytes written (const char* name)
{
    TemporaryFolder scratch;
    const auto file = scratch.file (name);
    writeAudio (file, { voice() }, rate, 16);
    return bytesOf (file);
}

// A CUESHEET block of a recording that is no CD, holding only its lead-out track (number 255, at
// the end of the audio, without index points): 396 bytes of header and 36 of the track.
Bytes leadOutCueSheet()
{
    Bytes block (396, 0);
    block[395] = 1; // tracks
    ByteBuilder track;
    for (int shift = 56; shift >= 0; shift -= 8)
        track.bytes.push_back ((std::uint8_t) ((std::uint64_t) frames >> shift));
    track.bytes.push_back (255);
    track.raw (Bytes (12 + 1 + 13, 0)); // ISRC, type and pre-emphasis, reserved
    track.bytes.push_back (0);          // index points
    block.insert (block.end(), track.bytes.begin(), track.bytes.end());
    return block;
}

struct ReaderFile
{
    const char* name;
    bool plainBytes; // made here byte for byte (not by an encoder)
    Bytes (*make)();
    std::string warning; // what opening it says; empty: nothing
};

const std::vector<ReaderFile>& readerFiles()
{
    static const std::vector<ReaderFile> files {
        { "odd-chunks.wav", true, [] { return oddChunksWav (-1, true); }, "" },
        { "odd-chunks-claiming-ten-minutes.wav", true, [] { return oddChunksWav (8000LL * 2 * 600, false); },
          "header says 0:10:00 of audio, the file holds 0:00:01; reading what is there" },
        { "none.aifc", true, [] { return aifcFile (voice(), rate, "NONE"); }, "" },
        { "sowt.aifc", true, [] { return aifcFile (voice(), rate, "sowt"); }, "" },
        { "two-streams.ogg", false, [] { return withSecondOggStream (written ("voice.ogg")); }, "" },
        { "cuesheet.flac", false, [] { return withFlacBlock (written ("voice.flac"), 5, leadOutCueSheet()); }, "" },
    };
    return files;
}

TEST (ReaderFiles, EachGivesItsSampleCountWarningAndNotes)
{
    if (std::getenv ("LUM_WRITE_READER_FILES") != nullptr)
    {
        ASSERT_TRUE (folder().createDirectory());
        for (const auto& f : readerFiles())
            writeBytes (folder().getChildFile (f.name), f.make());
    }

    for (const auto& f : readerFiles())
    {
        SCOPED_TRACE (f.name);
        const auto file = folder().getChildFile (f.name);
        ASSERT_TRUE (file.existsAsFile());
        if (f.plainBytes)
        {
            EXPECT_TRUE (bytesOf (file) == f.make()) << "the committed file is not what readerFiles() makes";
        }

        const auto opened = lum::transcription::InputAudio::open (file);
        ASSERT_NE (opened.audio, nullptr) << opened.error;
        EXPECT_EQ (opened.audio->length(), frames);
        EXPECT_EQ (opened.audio->channels(), 1);
        EXPECT_EQ (opened.audio->sampleRate(), rate);
        EXPECT_EQ (opened.audio->warning(), juce::String (f.warning));

        const auto run = runRender ({ file.getFullPathName().toStdString(), "--notes" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        std::vector<int> pitches;
        for (const auto& n : parseNotes (run.out))
            pitches.push_back (n.pitch);
        EXPECT_EQ (pitches, sungPitches) << run.err;
        const auto warningLine =
            "lummidi-render: warning: '" + file.getFullPathName().toStdString() + "': " + f.warning + "\n";
        EXPECT_EQ (run.err.find ("warning:") != std::string::npos, ! f.warning.empty()) << run.err;
        if (! f.warning.empty())
        {
            EXPECT_EQ (run.err.rfind (warningLine, 0), 0u) << run.err;
        }
    }
}
} // namespace
