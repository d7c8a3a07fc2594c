// The audio watch on its own, against a real processor driven as a device drives it: when audio
// counts as running, the two seconds a silent device is given, and the text shown without audio.

#include "AudioWatch.h"
#include "LumMIDIProcessor.h"
#include "ProcessorDriver.h"

#include <gtest/gtest.h>

using lumui::AudioWatch;

namespace
{
class AudioWatchTest : public ::testing::Test
{
protected:
    LumMIDIProcessor processor;
    lumtest::ProcessorDriver driver { processor };
    AudioWatch watch { processor };

    // Ticks until the watch reports a change; returns how many it took (0: none within `limit`).
    int ticksUntilChange (int limit)
    {
        for (auto i = 1; i <= limit; ++i)
            if (watch.tick())
                return i;
        return 0;
    }
};
} // namespace

TEST_F (AudioWatchTest, AStoppedProcessorIsNotRunningFromTheFirstTick)
{
    EXPECT_TRUE (watch.tick());
    EXPECT_FALSE (watch.isRunning());
    EXPECT_FALSE (watch.tick());
}

TEST_F (AudioWatchTest, BlocksThatStopComingCountAsStoppedAfterTwoSeconds)
{
    driver.prepare (48000.0);
    driver.runSilence (512);
    EXPECT_FALSE (watch.tick());
    EXPECT_TRUE (watch.isRunning());

    // A block on every tick keeps it running however long it goes on.
    for (auto i = 0; i < 3 * AudioWatch::silentTicksForStopped; ++i)
    {
        driver.runSilence (512);
        ASSERT_FALSE (watch.tick()) << i;
    }

    EXPECT_EQ (ticksUntilChange (100), AudioWatch::silentTicksForStopped);
    EXPECT_FALSE (watch.isRunning());

    // The next block brings it back at once.
    driver.runSilence (512);
    EXPECT_TRUE (watch.tick());
    EXPECT_TRUE (watch.isRunning());
}

TEST_F (AudioWatchTest, AReleasedDeviceStopsItAtTheNextTick)
{
    driver.prepare (48000.0);
    driver.runSilence (512);
    EXPECT_FALSE (watch.tick());

    processor.releaseResources();
    EXPECT_TRUE (watch.tick());
    EXPECT_FALSE (watch.isRunning());
}

TEST_F (AudioWatchTest, TheApplicationsReasonReplacesTheGeneralText)
{
    // A processor outside a plug-in host is the application's: its audio comes from a device.
    EXPECT_EQ (watch.problemText(), "No audio device. Choose one in Options > Audio/MIDI Settings.");

    EXPECT_TRUE (watch.setProblem ("Audio stopped: the device went away."));
    EXPECT_FALSE (watch.setProblem ("Audio stopped: the device went away."));
    EXPECT_EQ (watch.problemText(), "Audio stopped: the device went away.");

    EXPECT_TRUE (watch.setProblem ({}));
    EXPECT_EQ (watch.problemText(), "No audio device. Choose one in Options > Audio/MIDI Settings.");
}

// The general text follows what the processor was made as: the standalone application and a
// processor made outside any wrapper have a device to choose, a plug-in has a host to start.
TEST (AudioWatch, SaysWhereTheAudioShouldComeFromForEachWayOfRunning)
{
    using Type = juce::AudioProcessor::WrapperType;
    const std::pair<Type, const char*> cases[] {
        { juce::AudioProcessor::wrapperType_Undefined,
          "No audio device. Choose one in Options > Audio/MIDI Settings." },
        { juce::AudioProcessor::wrapperType_Standalone,
          "No audio device. Choose one in Options > Audio/MIDI Settings." },
        { juce::AudioProcessor::wrapperType_VST3, "No audio from the host. Start its audio engine to record." },
        { juce::AudioProcessor::wrapperType_LV2, "No audio from the host. Start its audio engine to record." },
    };
    for (const auto& [type, text] : cases)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        LumMIDIProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, type);
        EXPECT_EQ (AudioWatch (processor).problemText(), text) << (int) type;
    }
}
