// How files with one, two or more channels feed the processor's two inputs.

#include "InputAudio.h"
#include "LumMIDIProcessor.h"

#include <gtest/gtest.h>

namespace
{
constexpr int analysisChunk = LumMIDIProcessor::chunkSamples;
using lum::transcription::mapToStereo;

// A file block whose channel c holds the constant value levels[c] over each chunk-sized part
// k (levels[k][c]).
juce::AudioBuffer<float> blockOf (const std::vector<std::vector<float>>& levelsPerChunk, int samples)
{
    const auto channels = (int) levelsPerChunk[0].size();
    juce::AudioBuffer<float> block (channels, samples);
    for (int s = 0; s < samples; ++s)
        for (int c = 0; c < channels; ++c)
            block.setSample (c, s, levelsPerChunk[(size_t) (s / analysisChunk)][(size_t) c]);
    return block;
}

TEST (ChannelMap, MonoFeedsBothInputsAndStereoFeedsThemUnchanged)
{
    juce::AudioBuffer<float> stereo (2, 100);
    mapToStereo (blockOf ({ { 0.25f } }, 100), 0, 1, stereo, 100);
    EXPECT_EQ (stereo.getSample (0, 99), 0.25f);
    EXPECT_EQ (stereo.getSample (1, 99), 0.25f);

    // The quieter left channel stays on the left: the processor itself picks the louder input.
    mapToStereo (blockOf ({ { 0.1f, 0.5f } }, 100), 0, 2, stereo, 100);
    EXPECT_EQ (stereo.getSample (0, 0), 0.1f);
    EXPECT_EQ (stereo.getSample (1, 0), 0.5f);
}

TEST (ChannelMap, MoreChannelsFeedTheTwoLoudestOfEachAnalysisChunkInFileOrder)
{
    // Three chunks of a four-channel block (the last one short); the loudest channel moves.
    const auto samples = 2 * analysisChunk + 100;
    const auto block = blockOf ({ { 0.1f, 0.0f, 0.9f, 0.3f },   // loudest 2, then 3
                                  { -0.8f, 0.2f, 0.1f, 0.0f },  // loudest 0 (negative), then 1
                                  { 0.0f, 0.0f, 0.0f, 0.0f } }, // silence: the lowest two
                                samples);
    juce::AudioBuffer<float> stereo (2, samples);
    mapToStereo (block, 0, 4, stereo, samples);

    EXPECT_EQ (stereo.getSample (0, 0), 0.9f);
    EXPECT_EQ (stereo.getSample (1, 0), 0.3f);
    EXPECT_EQ (stereo.getSample (0, analysisChunk), -0.8f);
    EXPECT_EQ (stereo.getSample (1, analysisChunk), 0.2f);
    EXPECT_EQ (stereo.getSample (0, 2 * analysisChunk + 99), 0.0f);
}

TEST (ChannelMap, TiesInLoudnessGoToTheEarlierChannel)
{
    // Channels 1, 2 and 3 are equally loud; 1 and 2 feed the inputs, told apart by their signs.
    const auto block = blockOf ({ { 0.1f, 0.5f, -0.5f, 0.5f } }, 64);
    juce::AudioBuffer<float> stereo (2, 64);
    mapToStereo (block, 0, 4, stereo, 64);
    EXPECT_EQ (stereo.getSample (0, 0), 0.5f);
    EXPECT_EQ (stereo.getSample (1, 0), -0.5f);
}

TEST (ChannelMap, ChunksAreCountedFromTheStartOfTheBlockAsTheProcessorCountsThem)
{
    // The block starts 1000 samples into the read buffer; its first chunk still spans 2048 samples.
    const auto samples = 1000 + analysisChunk;
    juce::AudioBuffer<float> file (3, samples);
    file.clear();
    for (int s = 1000; s < samples; ++s)
    {
        file.setSample (0, s, s < samples - 200 ? 0.0f : 1.0f); // loud only at the end
        file.setSample (1, s, 0.2f);
        file.setSample (2, s, 0.3f);
    }
    juce::AudioBuffer<float> stereo (2, analysisChunk);
    mapToStereo (file, 1000, 3, stereo, analysisChunk);
    // Over the block's chunk: channel 0 has energy 200, channel 1 about 82, channel 2 about 184.
    // Chunks counted from the start of the read buffer would have picked channels 1 and 2.
    EXPECT_EQ (stereo.getSample (0, 0), 0.0f);
    EXPECT_EQ (stereo.getSample (0, analysisChunk - 1), 1.0f);
    EXPECT_EQ (stereo.getSample (1, 0), 0.3f);
}

TEST (ChannelMap, NonFiniteSamplesCountAsSilenceWhenChoosing)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto block = blockOf ({ { nan, 0.1f, 0.2f } }, 64);
    juce::AudioBuffer<float> stereo (2, 64);
    mapToStereo (block, 0, 3, stereo, 64);
    EXPECT_EQ (stereo.getSample (0, 0), 0.1f);
    EXPECT_EQ (stereo.getSample (1, 0), 0.2f);
}

} // namespace
