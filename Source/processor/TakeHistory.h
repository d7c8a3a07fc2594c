#pragma once

#include "TakeTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace lum
{

// The take's one step back: the take that New take, a new recording, a loaded state or a reset
// replaced is kept (one of them, until the next replaces it; an empty take replaces nothing worth
// keeping), and a step back swaps it with the take it replaces, the empty take too, so that every
// step back swaps the two. It counts its changes, so that a window can follow changes it did not
// make itself and keep what it says about the step back true.
//
// Threads: keep, swapWith, canBringBack and kept on control threads, several at once (a command
// keeps the take it replaces), serialised on the history's own lock; changes and lastChangeWasSwap
// on any thread. The audio thread never touches it.
class TakeHistory
{
public:
    // The take a step back would bring back now, for a window to name it. `earlier` tells whether
    // it is the take that was replaced (true) or the one a step back replaced in its turn, the
    // newer of the two (false).
    struct Kept
    {
        bool exists = false;
        int notes = 0;
        bool earlier = true;
    };

    // Keeps `replaced`, stopped and at its start, in place of the one kept before; an empty take
    // leaves the kept one as it is.
    void keep (const TakeSnapshot& replaced);

    // Hands the kept take to `restore` and keeps `current` (stopped, at its start) in its place;
    // the change is counted once the take is restored. False, with nothing changed, when no take
    // is kept.
    template <typename Restore>
    bool swapWith (const TakeSnapshot& current, Restore&& restore)
    {
        auto back = exchange (current);
        if (! back)
            return false;

        restore (*back);
        noteChange (true);
        return true;
    }

    bool canBringBack() const;
    Kept kept() const;

    // How many times the kept take changed (kept or swapped), and whether the last change was a swap.
    std::uint32_t changes() const noexcept { return changes_.load (std::memory_order_acquire); }
    bool lastChangeWasSwap() const noexcept { return lastChangeWasSwap_.load (std::memory_order_relaxed); }

private:
    std::optional<TakeSnapshot> exchange (const TakeSnapshot& current);
    void noteChange (bool swap) noexcept;

    std::optional<TakeSnapshot> kept_; // under lock_
    bool keptIsEarlier_ = true;        // under lock_: false after a swap kept the newer take
    mutable std::mutex lock_;
    // Written after the kept take changed; read on any thread.
    std::atomic<std::uint32_t> changes_ { 0 };
    std::atomic<bool> lastChangeWasSwap_ { false };
};

} // namespace lum
