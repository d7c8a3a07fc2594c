// A recording transcribed beside a live processor, as the window does with a dropped file, while
// its audio thread runs blocks and its message thread loads states and clears the take again
// and again. The transcription's take then replaces whatever is there. And a transcription
// stopped part way, by cancel() or by its destruction, from the thread that made it. Also built
// and run under ThreadSanitizer.

#include "FileTranscription.h"
#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace proctest;

TEST (TranscriptionConcurrency, ATranscriptionRacesWithStateLoadsAndNewTake)
{
    constexpr double rate = 48000.0;
    const auto sung =
        lumtest::melody ({ { 60, 0.3 }, { -1, 0.1 }, { 64, 0.3 }, { -1, 0.1 }, { 67, 0.3 }, { -1, 0.2 } }, rate);
    std::vector<float> recording;
    for (int i = 0; i < 8; ++i)
        lumtest::append (recording, sung);
    const auto file = juce::File::createTempFile (".wav");
    ASSERT_TRUE (writeWav (file, recording, rate));

    // What the same file gives alone, with nothing else going on.
    Rig quiet;
    lum::transcription::FileTranscription alone (file, *quiet.processor);
    while (! alone.isFinished())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto expected = alone.takeOutcome();
    ASSERT_EQ (expected.kind, lum::transcription::TranscriptionOutcome::Kind::notes) << expected.message;

    Rig rig;
    auto& p = *rig.processor;
    juce::MemoryBlock state;
    {
        Rig other;
        Probe::loadTake (*other.processor, { { 70, 1.0f, 0.0, 1.0 }, { 72, 1.0f, 1.0, 1.0 } }, 2.0, 120.0);
        other.processor->getStateInformation (state);
    }

    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            while (! stop.load())
                rig.run (sung, 512);
        });

    lum::transcription::FileTranscription transcription (file, p);
    int loads = 0;
    while (! transcription.isFinished())
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.clearTake();
        (void) p.snapshot();
        ++loads;
    }
    const auto outcome = transcription.takeOutcome();
    // A block handles a restored take before queued commands; the last New take goes first.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_TRUE (p.replaceTake (outcome.take));
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    stop = true;
    audio.join();
    file.deleteFile();

    EXPECT_GT (loads, 0);
    EXPECT_EQ (Probe::roleClashes (p), 0) << "two threads in one thread role";
    ASSERT_EQ (outcome.kind, lum::transcription::TranscriptionOutcome::Kind::notes) << outcome.message;
    const auto take = p.snapshot();
    ASSERT_EQ (take.notes.size(), expected.take.notes.size());
    for (size_t i = 0; i < take.notes.size(); ++i)
    {
        EXPECT_EQ (take.notes[i].pitch, expected.take.notes[i].pitch) << i;
        EXPECT_EQ (take.notes[i].startBeat, expected.take.notes[i].startBeat) << i;
    }
}

TEST (TranscriptionConcurrency, CancelledOrDestroyedPartWayTheWorkStopsAndTheLiveTakeStays)
{
    // Two minutes of singing: no machine reads it all between the first progress and the cancel.
    constexpr double rate = 16000.0;
    const auto sung = lumtest::melody ({ { 60, 0.3 }, { -1, 0.1 }, { 64, 0.3 }, { -1, 0.1 } }, rate);
    std::vector<float> recording;
    while (recording.size() < (size_t) (120.0 * rate))
        lumtest::append (recording, sung);
    const auto file = juce::File::createTempFile (".wav");
    ASSERT_TRUE (writeWav (file, recording, rate));

    Rig live;
    Probe::loadTake (*live.processor, { { 70, 1.0f, 0.0, 1.0 }, { 72, 1.0f, 1.0, 1.0 } }, 2.0, 120.0);
    const auto before = live.processor->snapshot();

    for (const bool destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destroyed" : "cancelled");
        auto transcription = std::make_unique<lum::transcription::FileTranscription> (file, *live.processor);
        while (transcription->progress() == 0.0 && ! transcription->isFinished())
            std::this_thread::yield();

        if (destroy)
            transcription.reset(); // cancels and waits for the thread
        else
        {
            transcription->cancel();
            while (! transcription->isFinished())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const auto outcome = transcription->takeOutcome();
            EXPECT_EQ (outcome.kind, lum::transcription::TranscriptionOutcome::Kind::cancelled) << outcome.message;
            EXPECT_LT (outcome.audioSeconds, 120.0);
        }

        const auto after = live.processor->snapshot();
        ASSERT_EQ (after.notes.size(), before.notes.size());
        for (size_t i = 0; i < after.notes.size(); ++i)
            EXPECT_EQ (after.notes[i].pitch, before.notes[i].pitch) << i;
    }
    file.deleteFile();
}
