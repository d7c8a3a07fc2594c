// processBlock must never allocate or lock. Every heap allocation and free made by this thread
// while a block is being processed is counted through the sanitizer allocator's hooks (which see
// malloc and operator new alike), and every pthread mutex lock through an interposed
// pthread_mutex_lock. The blocks below cover detection, recording, playback, a full take, event
// floods and commands.

#include "FileTranscription.h"
#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
 #include <dlfcn.h>
 #include <pthread.h>
 #if __has_include(<sanitizer/allocator_interface.h>)
  #include <sanitizer/allocator_interface.h>
 #else
// GCC's runtime exports the hook installer but ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, size_t),
                                                          void (*freeHook) (const volatile void*));
 #endif
#endif

using namespace proctest;

namespace
{
thread_local bool inAudioCallback = false;
std::atomic<long> allocations { 0 };
std::atomic<long> frees { 0 };
std::atomic<long> locks { 0 };
} // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace
{
void countAllocation (const volatile void*, size_t)
{
    if (inAudioCallback)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void countFree (const volatile void*)
{
    if (inAudioCallback)
        frees.fetch_add (1, std::memory_order_relaxed);
}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, countFree);

using LockFunction = int (*) (pthread_mutex_t*);
std::atomic<LockFunction> realLock { nullptr };
std::atomic<LockFunction> realTryLock { nullptr };

LockFunction next (std::atomic<LockFunction>& slot, const char* name)
{
    auto f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_release);
    }
    return f;
}
} // namespace

// Interposed for this test program only: counts, then forwards to the next definition.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (inAudioCallback)
        locks.fetch_add (1, std::memory_order_relaxed);
    return next (realLock, "pthread_mutex_lock") (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    if (inAudioCallback)
        locks.fetch_add (1, std::memory_order_relaxed);
    return next (realTryLock, "pthread_mutex_trylock") (mutex);
}
#endif

namespace
{
struct Counts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

Counts counts()
{
    return { allocations.load(), frees.load(), locks.load() };
}

// A rig whose blocks are processed inside the flagged region, nothing else.
std::unique_ptr<Rig> watchedRig (double rate = 48000.0)
{
    auto rig = std::make_unique<Rig> (rate);
    rig->onCallback = [] (bool entering) { inAudioCallback = entering; };
    return rig;
}

void expectNothingCounted (const Counts& before, const char* what)
{
    const auto after = counts();
    EXPECT_EQ (after.allocations - before.allocations, 0) << what;
    EXPECT_EQ (after.frees - before.frees, 0) << what;
    EXPECT_EQ (after.locks - before.locks, 0) << what;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)

TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocks)
{
    ASSERT_NE (hooksInstalled, 0);
    const auto before = counts();
    std::mutex mutex;
    juce::CriticalSection section;
    inAudioCallback = true;
    {
        // Through a volatile pointer, so that the compiler cannot drop the pairs.
        static void* volatile sink = nullptr;
        sink = new int (3);
        delete static_cast<int*> (sink);
        sink = std::malloc (16);
        std::free (sink);
        juce::HeapBlock<float> block (256);
        sink = block.get();
        const std::lock_guard<std::mutex> lock (mutex);
        const juce::ScopedLock scoped (section);
    }
    inAudioCallback = false;
    const auto after = counts();
    EXPECT_GE (after.allocations - before.allocations, 3);
    EXPECT_GE (after.frees - before.frees, 3);
    EXPECT_GE (after.locks - before.locks, 2);
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    auto rig = watchedRig();
    auto& p = *rig->processor;
    const auto sung =
        lumtest::melody ({ { 62, 0.4 }, { -1, 0.15 }, { 66, 0.4 }, { -1, 0.15 }, { 69, 0.4 }, { -1, 0.2 } }, 48000.0);

    auto before = counts();
    const auto live = rig->run (sung, 512);
    expectNothingCounted (before, "live detection");
    ASSERT_FALSE (noteOns (live).empty()) << "the engine did not detect the melody";

    ASSERT_TRUE (p.startRecording());
    before = counts();
    rig->run (sung, 480);
    expectNothingCounted (before, "recording");
    p.stopRecording();
    rig->silence (0);

    rig->set ("align", 1.0f);
    ASSERT_TRUE (p.startRecording());
    before = counts();
    rig->run (sung, 480);
    expectNothingCounted (before, "recording with the notes aligned to the voice");
    rig->set ("align", 0.0f);
    p.stopRecording();
    before = counts();
    rig->silence (0);
    rig->silence (333);
    expectNothingCounted (before, "stopping");

    // The live stream held back by the aligning line, the audio by its delay; turned over in the
    // middle of a note and bypassed with events waiting.
    rig->set ("alignLive", 1.0f);
    rig->set ("monitor", 1.0f);
    before = counts();
    rig->run (sung, 512);
    rig->set ("alignLive", 0.0f);
    rig->run (sung, 300);
    rig->set ("alignLive", 1.0f);
    rig->run (sung, 700);
    juce::AudioBuffer<float> bypassed (2, 512);
    bypassed.clear();
    juce::MidiBuffer bypassMidi;
    bypassMidi.ensureSize (4096);
    // One bypassed block, then a zero-length one as the host lifts the bypass.
    const auto bypassOnce = [&]
    {
        inAudioCallback = true;
        p.processBlockBypassed (bypassed, bypassMidi);
        inAudioCallback = false;
        rig->silence (0);
    };
    bypassOnce();
    expectNothingCounted (before, "aligned live output");
    rig->set ("alignLive", 0.0f);
    rig->set ("monitor", 0.0f);
    ASSERT_FALSE (rig->snapshot().notes.empty());

    p.setPlaying (true);
    before = counts();
    rig->run (sung, 256); // detection is off while the take plays
    rig->run (lumtest::silence (48000.0, 1.0), 4096);
    expectNothingCounted (before, "playback");
    EXPECT_FALSE (rig->snapshot().playing);

    // Pitch bend: the live bends, a recording of them (aligned), the range changed and the switch
    // turned off mid-note, the bent take played back, and a bypass with a bent note sounding.
    const auto vibrato = lumtest::pitchCurve ([] (double t) { return 64.0 + 0.5 * std::sin (37.7 * t); }, 1.0, 48000.0);
    rig->set ("pitchBend", 1.0f);
    rig->set ("align", 1.0f);
    ASSERT_TRUE (p.startRecording());
    before = counts();
    rig->run (vibrato, 512);
    rig->set ("bendRange", 3.0f);
    rig->run (vibrato, 480);
    rig->set ("pitchBend", 0.0f);
    rig->run (vibrato, 256);
    rig->set ("pitchBend", 1.0f);
    rig->run (vibrato, 512);
    expectNothingCounted (before, "recording with pitch bend");
    p.stopRecording();
    rig->silence (0);
    ASSERT_FALSE (rig->snapshot().bends.empty());
    p.setPlaying (true);
    before = counts();
    rig->run (lumtest::silence (48000.0, 3.5), 1024);
    rig->run (vibrato, 512);
    bypassOnce();
    expectNothingCounted (before, "playback and bypass with pitch bend");
    rig->set ("pitchBend", 0.0f);
    rig->set ("bendRange", 0.0f);
    rig->set ("align", 0.0f);

    // A recording at the note limit: the next sung note ends it.
    // Two seconds of recorded silence leave room for the filled notes to be spread out, so the
    // full take can be played back below without flooding its chunks.
    ASSERT_TRUE (p.startRecording());
    rig->run (lumtest::silence (48000.0, 2.0), 4096);
    Probe::fillRecording (p, Processor::maxNotes - 1);
    before = counts();
    rig->run (sung, 1024);
    expectNothingCounted (before, "full take");
    EXPECT_TRUE (rig->snapshot().overflow);
    ASSERT_EQ (rig->snapshot().notes.size(), (size_t) Processor::maxNotes);

    // Playback of the full take.
    p.setPlaying (true);
    before = counts();
    for (int i = 0; i < 20; ++i)
        rig->silence (2048);
    expectNothingCounted (before, "full take playback");
    EXPECT_TRUE (rig->snapshot().playing);
    EXPECT_FALSE (Probe::resetPending (p));

    // Commands and requests handled inside blocks, including zero-length ones. Queuing them
    // happens outside the callback: the ring's lock belongs to the editor's side.
    for (int i = 0; i < 70; ++i)
        p.startRecording();
    p.clearTake();
    p.setPlaying (false);
    p.reset();
    before = counts();
    rig->silence (0);
    rig->silence (64);
    rig->run (sung, 2048);
    expectNothingCounted (before, "commands");
}

TEST (RealtimeSafety, EventFloodsAndOddInputStayOnTheFixedPath)
{
    auto rig = watchedRig();
    const auto d = beatsPerSample (120.0, 48000.0);
    std::vector<Note> notes;
    for (int i = 0; i < 3000; ++i)
        notes.push_back ({ 30 + i % 60, 1.0f, 9 * i * d, 4 * d });
    Probe::loadTake (*rig->processor, notes, 27000 * d, 120.0);
    rig->processor->setPlaying (true);

    auto before = counts();
    const auto flood = rig->silence (20480); // past 4096 messages
    rig->silence (256);
    expectNothingCounted (before, "message limit");
    ASSERT_EQ (flood.size(), 4097u);

    std::vector<Note> dense;
    for (int i = 0; i < 400; ++i)
        dense.push_back ({ 40 + i % 40, 1.0f, 2 * i * d, d });
    Probe::loadTake (*rig->processor, dense, 4000 * d, 120.0);
    rig->processor->setPlaying (true);
    before = counts();
    rig->silence (2048); // past 512 events in one chunk
    expectNothingCounted (before, "event overflow");
    EXPECT_TRUE (rig->snapshot().overflow);

    rig->set ("inputGain", std::numeric_limits<float>::quiet_NaN());
    rig->set ("monitor", 1.0f);
    before = counts();
    rig->block (3000,
                [] (int ch, int s) { return s % 7 == 0 ? std::numeric_limits<float>::infinity() : 0.1f * (float) ch; });
    expectNothingCounted (before, "non-finite input");
}

// A recording transcribed beside the live processor, as the window does with a dropped file:
// the live blocks keep coming while it works, and neither the work nor the take it hands over
// makes a block allocate or lock.
TEST (RealtimeSafety, ATranscriptionBesideTheLiveProcessorLeavesItsBlocksAlone)
{
    auto rig = watchedRig();
    auto& p = *rig->processor;
    const auto sung =
        lumtest::melody ({ { 62, 0.4 }, { -1, 0.15 }, { 66, 0.4 }, { -1, 0.15 }, { 69, 0.4 }, { -1, 0.2 } }, 48000.0);
    std::vector<float> recording;
    for (int i = 0; i < 20; ++i)
        lumtest::append (recording, sung);
    const auto file = juce::File::createTempFile (".wav");
    ASSERT_TRUE (writeWav (file, recording, 48000.0));

    lum::transcription::FileTranscription transcription (file, p);
    const auto blocksBefore = p.processedBlocks();
    auto before = counts();
    std::uint32_t blocks = 0;
    for (; ! transcription.isFinished() && blocks < 1000000; ++blocks)
        rig->run (sung, 512);
    expectNothingCounted (before, "live blocks while a file is transcribed");
    // Every call of run() above is one block per 512 samples of the melody.
    EXPECT_EQ (p.processedBlocks() - blocksBefore, blocks * (std::uint32_t) ((sung.size() + 511) / 512));
    EXPECT_GT (blocks, 0u);

    auto outcome = transcription.takeOutcome();
    file.deleteFile();
    ASSERT_EQ (outcome.kind, lum::transcription::TranscriptionOutcome::Kind::notes) << outcome.message;
    ASSERT_TRUE (p.replaceTake (outcome.take));
    before = counts();
    rig->silence (512);
    expectNothingCounted (before, "the block that takes the transcribed take over");
    EXPECT_EQ (rig->snapshot().notes.size(), outcome.take.notes.size());
}

#else

TEST (RealtimeSafety, NeedsTheAddressSanitizerBuild)
{
    GTEST_SKIP() << "the allocation hooks exist only in the sanitizer builds";
}

#endif
