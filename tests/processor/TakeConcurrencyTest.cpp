// The take under real concurrency: one thread runs audio blocks through the processor (a long
// sung melody, so recordings fill with notes), others send commands and requests in loops,
// turn the align switch over, and copy the take with snapshot(). Every copy must be a state the
// take really had. Also built and run under ThreadSanitizer.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

using namespace proctest;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Every note the recorder ever wrote, as (pitch, start, velocity): those never change once
// written. Filled by the audio thread between its blocks.
class NoteLog
{
public:
    void record (const Processor& p, const Processor::TakeSnapshot& truth)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex_);
            for (const auto& n : truth.notes)
                keys_.insert ({ n.pitch, n.startBeat, n.velocity });
        }
        maxCount_.store (std::max (maxCount_.load(), Probe::recorder (p).noteCount()));
        blocks_.fetch_add (1);
    }

    bool contains (const Note& n) const
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        return keys_.count ({ n.pitch, n.startBeat, n.velocity }) > 0;
    }

    int maxCount() const { return maxCount_.load(); }
    long blocks() const { return blocks_.load(); }

private:
    mutable std::mutex mutex_;
    std::set<std::tuple<int, double, float>> keys_;
    std::atomic<int> maxCount_ { 0 };
    std::atomic<long> blocks_ { 0 };
};

// What every state of the take satisfies, whoever looks at it.
std::string structuralFault (const Processor::TakeSnapshot& s, double d)
{
    std::ostringstream fault;
    const auto eps = 1.0e-9;
    if (s.notes.size() > (size_t) Processor::maxNotes)
        fault << "too many notes " << s.notes.size() << "; ";
    if (s.recording && s.playing)
        fault << "recording and playing; ";
    if (s.tempo != 120.0)
        fault << "tempo " << s.tempo << "; ";
    if (! std::isfinite (s.lengthBeats) || s.lengthBeats < 0.0)
        fault << "length " << s.lengthBeats << "; ";
    if (! (s.playheadBeat >= 0.0 && s.playheadBeat <= s.lengthBeats + eps))
        fault << "playhead " << s.playheadBeat << " of " << s.lengthBeats << "; ";

    double previousStart = 0.0;
    for (size_t i = 0; i < s.notes.size(); ++i)
    {
        const auto& n = s.notes[i];
        const auto steps = n.velocity * 127.0f;
        if (n.pitch < 0 || n.pitch > 127)
            fault << "note " << i << " pitch " << n.pitch << "; ";
        if (steps < 0.999f || steps > 127.001f || std::abs (steps - std::round (steps)) > 1.0e-3f)
            fault << "note " << i << " velocity " << n.velocity << "; ";
        if (n.startBeat < previousStart)
            fault << "note " << i << " starts before its predecessor; ";
        if (n.lengthBeats < d * (1.0 - 1.0e-9))
            fault << "note " << i << " length " << n.lengthBeats << "; ";
        if (n.startBeat + n.lengthBeats > s.lengthBeats + eps)
            fault << "note " << i << " ends at " << n.startBeat + n.lengthBeats << " past " << s.lengthBeats << "; ";
        previousStart = n.startBeat;
    }
    return fault.str();
}

std::string historyFault (const Processor::TakeSnapshot& s, const NoteLog& log)
{
    std::ostringstream fault;
    if ((int) s.notes.size() > log.maxCount())
        fault << s.notes.size() << " notes, never more than " << log.maxCount() << " recorded; ";
    for (size_t i = 0; i < s.notes.size(); ++i)
        if (! log.contains (s.notes[i]))
        {
            fault << "note " << i << " (" << s.notes[i].pitch << " at " << s.notes[i].startBeat
                  << ") was never recorded; ";
            break;
        }
    return fault.str();
}

std::vector<float> longMelody()
{
    std::vector<lumtest::MelodyNote> notes;
    const int pitches[] { 60, 62, 64, 65, 67, 69, 71, 72, 69, 65 };
    for (const auto p : pitches)
    {
        notes.push_back ({ p, 0.22 });
        notes.push_back ({ -1, 0.09 });
    }
    return lumtest::melody (notes, rate);
}
} // namespace

TEST (TakeConcurrency, EverySnapshotIsAStateTheTakeReallyHad)
{
    auto processor = std::make_unique<Processor>();
    auto& p = *processor;
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    const auto d = beatsPerSample (120.0, rate);
    const auto signal = longMelody();

    NoteLog log;
    std::atomic<bool> done { false };
    std::atomic<long> failures { 0 };
    std::atomic<long> snapshots { 0 };
    std::atomic<long> recordedSnapshots { 0 };
    std::atomic<long> playingSnapshots { 0 };
    std::atomic<long> liveNotes { 0 };
    std::atomic<long> truthRecordedNotes { 0 };
    std::atomic<long> truthPlaying { 0 };
    std::mutex firstFaultMutex;
    std::string firstFault;

    const auto fail = [&] (const std::string& what)
    {
        if (failures.fetch_add (1) == 0)
        {
            const std::lock_guard<std::mutex> lock (firstFaultMutex);
            firstFault = what;
        }
    };

    const auto runFor = std::chrono::seconds (3);
    const auto until = Clock::now() + runFor;

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (65536);
            size_t cursor = 0;
            long block = 0;

            while (Clock::now() < until)
            {
                for (int s = 0; s < blockSize; ++s)
                {
                    const auto x = signal[cursor];
                    buffer.setSample (0, s, x);
                    buffer.setSample (1, s, x);
                    cursor = (cursor + 1) % signal.size();
                }
                p.processBlock (buffer, midi);
                for (const auto metadata : midi)
                    if (metadata.numBytes == 3 && (metadata.data[0] & 0xF0) == 0x90 && metadata.data[2] > 0)
                        liveNotes.fetch_add (1);

                // The truth after this block, read on the only thread that writes it.
                const auto truth = p.snapshot();
                log.record (p, truth);
                truthRecordedNotes.fetch_add (truth.recording && ! truth.notes.empty() ? 1 : 0);
                truthPlaying.fetch_add (truth.playing ? 1 : 0);

                if (++block % 700 == 0)
                {
                    p.releaseResources();
                    p.prepareToPlay (rate, blockSize);
                    log.record (p, p.snapshot());
                }
            }
            done.store (true);
        });

    const auto reader = [&]
    {
        while (! done.load())
        {
            const auto s = p.snapshot();
            snapshots.fetch_add (1);
            if (s.recording && ! s.notes.empty())
                recordedSnapshots.fetch_add (1);
            if (s.playing)
                playingSnapshots.fetch_add (1);

            if (const auto fault = structuralFault (s, d); ! fault.empty())
            {
                fail (fault);
                continue;
            }

            // A note published by the block that just ended may not be logged yet: give the
            // audio thread the time to log one more block before judging.
            if (historyFault (s, log).empty())
                continue;
            const auto seen = log.blocks();
            while (log.blocks() <= seen + 1 && ! done.load())
                std::this_thread::yield();
            if (const auto fault = historyFault (s, log); ! fault.empty())
                fail (fault);
        }
    };

    const auto commander = [&] (unsigned seed)
    {
        std::mt19937 random (seed);
        while (! done.load())
        {
            switch (random() % 11)
            {
                case 0:
                case 1:
                case 2: p.startRecording(); break;
                case 3: p.stopRecording(); break;
                case 4:
                case 5: p.setPlaying (true); break;
                case 6: p.setPlaying (false); break;
                case 7: p.clearTake(); break;
                case 8: p.reset(); break;
                case 9: // "Align notes to the voice" turned over mid-recording
                    p.parameters.getRawParameterValue ("align")->store (random() % 2 == 0 ? 1.0f : 0.0f);
                    break;
                default: break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5 + random() % 120));
        }
    };

    // Now and then a burst that fills the command ring from another thread.
    const auto hammer = [&]
    {
        std::mt19937 random (99);
        while (! done.load())
        {
            for (int i = 0; i < 80; ++i)
            {
                if (random() % 2 == 0)
                    p.startRecording();
                else
                    p.setPlaying (true);
                if (random() % 16 == 0)
                    p.clearTake();
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (400));
        }
    };

    // A user who records, stops and listens, over and over, amid the random commands.
    const auto user = [&]
    {
        while (! done.load())
        {
            p.startRecording();
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
            p.stopRecording();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            p.setPlaying (true);
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
        }
    };

    std::thread readers[] { std::thread (reader), std::thread (reader) };
    std::thread commanders[] { std::thread (commander, 1u), std::thread (commander, 2u), std::thread (user) };
    std::thread burst (hammer);

    audio.join();
    for (auto& t : readers)
        t.join();
    for (auto& t : commanders)
        t.join();
    burst.join();

    EXPECT_EQ (failures.load(), 0) << firstFault;
    EXPECT_EQ (Probe::roleClashes (p), 0) << "two threads in one thread role";
    EXPECT_GT (snapshots.load(), 100);
    EXPECT_GT (liveNotes.load(), 10) << "the engine did not detect the melody";
    // The run went through the states that matter (what the readers happened to catch of
    // them depends on scheduling, and is only reported).
    EXPECT_GT (truthRecordedNotes.load(), 0) << "no recording ever held notes";
    EXPECT_GT (truthPlaying.load(), 0) << "the take was never played";
    std::cout << "snapshots " << snapshots.load() << ", recording with notes " << recordedSnapshots.load()
              << ", playing " << playingSnapshots.load() << "\n";

    // After the storm the take is still coherent and fully usable. The first block drains
    // whatever the last bursts left in the ring.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    p.clearTake();
    p.processBlock (buffer, midi);
    const auto s = p.snapshot();
    EXPECT_TRUE (s.notes.empty());
    EXPECT_FALSE (s.recording || s.playing);
}

TEST (TakeConcurrency, SnapshotsDuringALongRecordingSeeNotesOnlyGrow)
{
    auto processor = std::make_unique<Processor>();
    auto& p = *processor;
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    const auto signal = longMelody();
    ASSERT_TRUE (p.startRecording());

    std::atomic<bool> done { false };
    std::atomic<long> regressions { 0 };
    std::atomic<long> observations { 0 };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (65536);
            for (size_t start = 0; start + blockSize <= signal.size(); start += blockSize)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, signal.data() + start, blockSize);
                p.processBlock (buffer, midi);
                // Paced like a device (a little faster than real time) so the reader overlaps it.
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
            done.store (true);
        });

    // Within one recording, a later copy never has fewer notes, a shorter take, or a note whose
    // start moved or whose length shrank.
    Processor::TakeSnapshot previous;
    while (! done.load())
    {
        const auto s = p.snapshot();
        observations.fetch_add (1);
        bool regressed = s.notes.size() < previous.notes.size() || s.lengthBeats < previous.lengthBeats;
        for (size_t i = 0; i < previous.notes.size() && i < s.notes.size(); ++i)
            regressed = regressed || s.notes[i].startBeat != previous.notes[i].startBeat
                        || s.notes[i].pitch != previous.notes[i].pitch
                        || s.notes[i].lengthBeats < previous.notes[i].lengthBeats;
        regressions.fetch_add (regressed ? 1 : 0);
        previous = s;
    }
    audio.join();

    EXPECT_EQ (regressions.load(), 0);
    EXPECT_GT (observations.load(), 10);
    EXPECT_GE (p.snapshot().notes.size(), 8u) << "the engine did not detect the melody";
}
