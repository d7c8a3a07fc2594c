// Audio read as it is, through the binary: BW64 read like RF64 and WAV, and a header that lies
// by less than a second said in samples. Each file is built here byte by byte from the samples
// of one melody, and must give the notes of the plain WAV of those samples.

#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>

namespace
{
using namespace rendertest;

constexpr int rate = 16000;

std::vector<std::int16_t> melodySamples()
{
    const auto samples =
        lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 64, 0.5 }, { 67, 0.5 }, { -1, 0.3 } }, (double) rate);
    std::vector<std::int16_t> pcm;
    for (const auto s : samples)
        pcm.push_back ((std::int16_t) std::lround (juce::jlimit (-1.0f, 1.0f, s) * 32767.0f));
    return pcm;
}

struct Bytes
{
    std::vector<std::uint8_t> data;

    Bytes& text (const char* fourCC)
    {
        data.insert (data.end(), fourCC, fourCC + 4);
        return *this;
    }
    Bytes& le (std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            data.push_back ((std::uint8_t) (value >> (8 * i)));
        return *this;
    }
    Bytes& samples (const std::vector<std::int16_t>& pcm)
    {
        for (const auto s : pcm)
            le ((std::uint16_t) s, 2);
        return *this;
    }
    void writeTo (const juce::File& file) const { file.replaceWithData (data.data(), data.size()); }
};

Bytes formatChunk()
{
    Bytes fmt;
    fmt.text ("fmt ").le (16, 4).le (1, 2).le (1, 2).le (rate, 4).le (rate * 2, 4).le (2, 2).le (16, 2);
    return fmt;
}

// A 64-bit WAV (RF64 layout) under `magic`.
Bytes wav64 (const char* magic, const std::vector<std::int16_t>& pcm)
{
    const auto dataSize = (std::uint64_t) pcm.size() * 2;
    Bytes file;
    file.text (magic).le (0xffffffffu, 4).text ("WAVE");
    file.text ("ds64").le (28, 4).le (4 + 36 + 24 + 8 + dataSize, 8).le (dataSize, 8).le (pcm.size(), 8).le (0, 4);
    const auto fmt = formatChunk();
    file.data.insert (file.data.end(), fmt.data.begin(), fmt.data.end());
    file.text ("data").le (0xffffffffu, 4).samples (pcm);
    return file;
}

// A plain WAV whose data chunk claims `extraSamples` more than it holds.
Bytes wav (const std::vector<std::int16_t>& pcm, int extraSamples = 0)
{
    const auto dataSize = (std::uint32_t) (pcm.size() + (size_t) extraSamples) * 2;
    Bytes file;
    file.text ("RIFF").le (4 + 24 + 8 + pcm.size() * 2, 4).text ("WAVE");
    const auto fmt = formatChunk();
    file.data.insert (file.data.end(), fmt.data.begin(), fmt.data.end());
    file.text ("data").le (dataSize, 4).samples (pcm);
    return file;
}

class AudioRead : public testing::Test
{
protected:
    // The --notes listing of `file`, with its standard error.
    RunResult notesOf (const Bytes& bytes, const juce::String& name)
    {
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
    ASSERT_EQ (parseNotes (reference.out).size(), 3u) << reference.out;
    for (const auto* magic : { "RF64", "BW64" })
    {
        SCOPED_TRACE (magic);
        const auto run = notesOf (wav64 (magic, pcm), juce::String (magic) + ".wav");
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, reference.out);
    }
}

TEST_F (AudioRead, AHeaderThatLiesByLessThanASecondIsSaidInSamples)
{
    const auto pcm = melodySamples(); // 2 s
    const auto run = notesOf (wav (pcm, 160), "short.wav");
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("header says 0:00:02 (" + std::to_string (pcm.size() + 160)
                             + " samples) of audio, the file holds 0:00:02 (" + std::to_string (pcm.size())
                             + " samples); reading what is there"),
               std::string::npos)
        << run.err;
}

} // namespace
