#pragma once

#include "TakeMirror.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace lum
{

// Hands a loaded take from a loader to the audio thread. A loader opens a Posting (which holds
// the loaders' lock and keeps the mailbox's version odd), writes the take, and the audio thread
// collects it at its next block: it copies the take, checks that no newer load began meanwhile,
// applies it and marks that version applied. It never waits: a take still being written, or
// torn by a newer load, is collected at a later block.
//
// Threads: post on control threads (several may; they serialise on the lock); collect and
// markApplied on the audio thread only; the rest on any thread.
class RestoreMailbox
{
public:
    class Posting
    {
    public:
        explicit Posting (RestoreMailbox& box);
        ~Posting();

        void storeNote (int index, const TakeNote& note) noexcept { box_.take_.storeNote (index, note); }
        void storeBend (int index, const TakeBend& bend) noexcept { box_.take_.storeBend (index, bend); }
        void storeHeader (const TakeMirror::Header& header) noexcept { box_.take_.storeHeader (header); }

    private:
        RestoreMailbox& box_;
        std::lock_guard<std::mutex> lock_;
    };

    // Audio thread: copies a take that was posted and not applied yet into `notes` and `bends`, and gives the
    // version to mark applied once it is in use; 0 when there is nothing complete to collect.
    std::uint32_t collect (std::array<TakeNote, maxTakeNotes>& notes, TakeBend* bends,
                           TakeMirror::Header& header) const noexcept;
    void markApplied (std::uint32_t version) noexcept { applied_.store (version); }

    // Any thread: the take itself and whether a posted take is still waiting for the audio thread.
    const TakeMirror& take() const noexcept { return take_; }
    bool isWaiting (std::uint32_t version) const noexcept;
    std::uint32_t appliedVersion() const noexcept { return applied_.load (std::memory_order_acquire); }

private:
    // Written by the posting control thread that holds lock_ (the lock serialises them; the audio
    // thread never takes it); read on any thread. applied_ is written by the audio thread.
    TakeMirror take_;
    std::atomic<std::uint32_t> applied_ { 0 };
    std::mutex lock_;
};

} // namespace lum
