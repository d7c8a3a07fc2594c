#pragma once

#include "TakeTypes.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace lum
{

// A take that one thread writes while others copy it, kept consistent by a sequence lock: the
// version is odd while the writer is inside a write window, and a reader that saw the same even
// version before and after its copy has a consistent copy. Every field is an atomic (stores
// release, loads acquire), so a reader that sees any store made inside a window also sees the
// version turned odd when it looks again, and retries; nobody ever waits on the writer.
//
// Threads: one writer at a time (whoever owns the take: the audio thread for the published take,
// a loader holding its own lock for the restore mailbox); any number of readers on any thread.
class TakeMirror
{
public:
    struct Header
    {
        int count = 0;
        int bendCount = 0;
        double length = 0.0;
        double playhead = 0.0;
        double tempo = 120.0;
        bool recording = false;
        bool playing = false;
        bool overflow = false;
    };

    // Writer.
    void beginWrite() noexcept { version_.fetch_add (1); }
    void endWrite() noexcept { version_.fetch_add (1); }
    void storeNote (int index, const TakeNote& note) noexcept
    {
        auto& slot = notes_[(size_t) index];
        slot.pitch.store (note.pitch, std::memory_order_release);
        slot.velocity.store (note.velocity, std::memory_order_release);
        slot.start.store (note.startBeat, std::memory_order_release);
        slot.length.store (note.lengthBeats, std::memory_order_release);
    }

    void storeBend (int index, const TakeBend& bend) noexcept
    {
        auto& slot = bends_[(size_t) index];
        std::atomic_ref<double> (slot.beat).store (bend.beat, std::memory_order_release);
        std::atomic_ref<float> (slot.cents).store (bend.cents, std::memory_order_release);
    }

    void storeHeader (const Header& header) noexcept;

    // Readers: a copy is consistent when version() was even and unchanged around it.
    std::uint32_t version() const noexcept { return version_.load (std::memory_order_acquire); }
    TakeNote note (int index) const noexcept
    {
        const auto& slot = notes_[(size_t) index];
        return { slot.pitch.load (std::memory_order_acquire), slot.velocity.load (std::memory_order_acquire),
                 slot.start.load (std::memory_order_acquire), slot.length.load (std::memory_order_acquire) };
    }

    TakeBend bend (int index) const noexcept
    {
        auto& slot = bends_[(size_t) index];
        return { std::atomic_ref<double> (slot.beat).load (std::memory_order_acquire),
                 std::atomic_ref<float> (slot.cents).load (std::memory_order_acquire) };
    }

    Header header() const noexcept;

    // Copies the notes, the bends and the header; the counts are clamped to the capacities.
    // Never allocates.
    Header copyTo (std::array<TakeNote, maxTakeNotes>& notes, TakeBend* bends) const noexcept;

    // Copies everything into a snapshot (which may allocate: not for the audio thread).
    void copyTo (TakeSnapshot& snapshot) const;

private:
    struct AtomicNote
    {
        std::atomic<int> pitch { 60 };
        std::atomic<float> velocity { 0.0f };
        std::atomic<double> start { 0.0 };
        std::atomic<double> length { 0.0 };
    };

    int clampedCount() const noexcept;
    int clampedBendCount() const noexcept;

    std::array<AtomicNote, maxTakeNotes> notes_;
    // The points are plain records read and written through atomic references: the store is made
    // without writing it, so that it takes memory only once a take bends.
    TakeBendStore bends_ = makeTakeBendStore();
    std::atomic<std::uint32_t> version_ { 0 };
    std::atomic<int> count_ { 0 };
    std::atomic<int> bendCount_ { 0 };
    std::atomic<double> length_ { 0.0 };
    std::atomic<double> playhead_ { 0.0 };
    std::atomic<double> tempo_ { 120.0 };
    std::atomic<bool> recording_ { false };
    std::atomic<bool> playing_ { false };
    std::atomic<bool> overflow_ { false };
};

} // namespace lum
