// A device that starts and stops while the user clicks: one thread plays the device (prepare,
// blocks, release, a pause, and again), another clicks Record, Play, New take, Stop and the step
// back as fast as it can, a third copies the take. Clicks while the device is stopped must be
// refused at once, and no click from before a start may act after it. Also built and run under
// ThreadSanitizer, which checks the session stamps, the restore path and the kept take.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

using namespace proctest;

// The ring's read position, for the one test that needs the state a lost race leaves.
namespace lum
{
struct TakeCommandsProbe
{
    static std::atomic<std::uint32_t>& readPosition (TakeCommands& commands) { return commands.read_; }
};
} // namespace lum

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int cycles = 60;

enum Phase
{
    running,  // the device runs blocks; clicks act
    stopped,  // released: every click that needs audio is refused
    starting, // the clicker holds still while the device starts and runs its first block
    finished
};
} // namespace

TEST (AudioRestartConcurrency, ClicksWhileTheDeviceStartsAndStopsActNowOrNever)
{
    OwnedProcessor owned;
    auto& p = *owned.processor;
    lumtest::ProcessorDriver device (p, 2, blockSize);

    std::atomic<int> phase { running };
    std::atomic<bool> clickerStill { false };
    std::atomic<long> acceptedWhileStopped { 0 };
    std::atomic<long> refusedWhileStopped { 0 };
    std::atomic<long> acceptedWhileRunning { 0 };
    std::atomic<long> clicks { 0 };
    std::atomic<int> staleActions { 0 };
    std::atomic<int> impossibleCopies { 0 };

    device.prepare (rate);
    Probe::loadTake (p, { { 60, 0.8f, 0.0, 1.0 }, { 62, 0.8f, 1.0, 1.0 } }, 2.0, 120.0);

    std::thread clicker (
        [&]
        {
            for (unsigned n = 0;; ++n)
            {
                const auto now = phase.load();

                if (now == finished)
                    return;

                if (now == starting)
                {
                    clickerStill.store (true);
                    while (phase.load() == starting)
                        std::this_thread::yield();
                    clickerStill.store (false);
                    continue;
                }

                bool accepted = false;
                switch (n % 7)
                {
                    case 0:
                    case 1: accepted = p.startRecording(); break;
                    case 2: p.setPlaying (true); break;
                    case 3: p.stopRecording(); break;
                    case 4: p.clearTake(); break;
                    case 5: p.bringBackLastTake(); break;
                    default: p.setPlaying (false); break;
                }

                clicks.fetch_add (1);

                // The phase is read again: only a click made wholly inside a stopped phase counts.
                if ((n % 7) <= 1 && now == stopped && phase.load() == stopped)
                    (accepted ? acceptedWhileStopped : refusedWhileStopped).fetch_add (1);
                else if (accepted)
                    acceptedWhileRunning.fetch_add (1);
            }
        });

    std::thread reader (
        [&]
        {
            while (phase.load() != finished)
            {
                const auto take = p.snapshot();
                if (take.recording && take.playing)
                    impossibleCopies.fetch_add (1);
            }
        });

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        // A few clicks land while the device runs, however busy the machine is.
        for (const auto before = clicks.load(); clicks.load() < before + 8;)
            std::this_thread::yield();
        for (int b = 0; b < 6; ++b)
            device.silence (blockSize);

        p.releaseResources();
        phase.store (stopped);
        // A few clicks land while the device is stopped.
        for (const auto before = clicks.load(); clicks.load() < before + 8;)
            std::this_thread::yield();

        phase.store (starting);
        while (! clickerStill.load())
            std::this_thread::yield();

        // What the clicker gave before this start, refused or stamped with an old session, stays
        // undone: starting stops everything, and the first block must not start anything again.
        device.prepare (rate);
        device.silence (blockSize);
        const auto& recorder = Probe::recorder (p);
        if (recorder.isRecording() || recorder.isPlaying())
            staleActions.fetch_add (1);

        phase.store (running);
    }

    phase.store (finished);
    clicker.join();
    reader.join();

    EXPECT_EQ (staleActions.load(), 0) << "a click from before a start acted after it";
    EXPECT_EQ (impossibleCopies.load(), 0) << "a copy of the take both recorded and played";
    EXPECT_EQ (acceptedWhileStopped.load(), 0) << "a click while stopped was taken";
    EXPECT_GT (refusedWhileStopped.load(), 0) << "the stopped phases saw clicks";
    EXPECT_GT (acceptedWhileRunning.load(), 0) << "the running phases took clicks";
    EXPECT_EQ (Probe::roleClashes (p), 0) << "two threads in one thread role";
}

// A click that took the session stamp just before the device restarted lands in the ring after
// the start cleared it: the ring then holds a command of the earlier session, which the drain
// must drop. The ring is put into exactly that state, since no schedule makes it reliably.
TEST (AudioRestartConcurrency, ACommandStampedBeforeARestartIsDroppedByTheNextDrain)
{
    lum::TakeCommands commands;
    commands.openSession();
    ASSERT_EQ (commands.enqueue (7), lum::TakeCommands::Outcome::queued);
    commands.closeSession();
    commands.openSession();
    lum::TakeCommandsProbe::readPosition (commands).store (0); // the command written after the start skipped the ring

    std::vector<int> ran;
    commands.drain ([&] (int command) { ran.push_back (command); });
    EXPECT_TRUE (ran.empty()) << "a command of an earlier session ran";

    ASSERT_EQ (commands.enqueue (8), lum::TakeCommands::Outcome::queued);
    commands.drain ([&] (int command) { ran.push_back (command); });
    EXPECT_EQ (ran, std::vector<int> { 8 }) << "this session's commands still run";
}
