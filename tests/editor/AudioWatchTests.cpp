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
    EXPECT_EQ (watch.problemText(), AudioWatch::noDeviceText);

    EXPECT_TRUE (watch.setProblem ("Audio stopped: the device went away."));
    EXPECT_FALSE (watch.setProblem ("Audio stopped: the device went away."));
    EXPECT_EQ (watch.problemText(), "Audio stopped: the device went away.");

    EXPECT_TRUE (watch.setProblem ({}));
    EXPECT_EQ (watch.problemText(), AudioWatch::noDeviceText);
}
