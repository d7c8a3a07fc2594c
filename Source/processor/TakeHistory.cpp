#include "TakeHistory.h"

namespace lum
{

void TakeHistory::keep (const TakeSnapshot& replaced)
{
    // An empty take is nothing to bring back: the one kept before stays.
    if (replaced.notes.empty())
        return;

    {
        const std::lock_guard<std::mutex> lock (lock_);
        kept_ = replaced;
        kept_->recording = kept_->playing = false;
        kept_->playheadBeat = 0.0;
        keptIsEarlier_ = true;
    }

    noteChange (false);
}

std::optional<TakeSnapshot> TakeHistory::exchange (const TakeSnapshot& current)
{
    std::optional<TakeSnapshot> back;
    {
        const std::lock_guard<std::mutex> lock (lock_);

        if (! kept_)
            return back;

        // The take it replaces is kept even when empty: after New take, a second step back
        // returns to the empty take, as a musician comparing the two expects.
        back = std::move (*kept_);
        kept_ = current;
        kept_->playing = false;
        kept_->playheadBeat = 0.0;
        keptIsEarlier_ = ! keptIsEarlier_;
    }

    return back;
}

bool TakeHistory::canBringBack() const
{
    const std::lock_guard<std::mutex> lock (lock_);
    return kept_.has_value();
}

TakeHistory::Kept TakeHistory::kept() const
{
    const std::lock_guard<std::mutex> lock (lock_);
    if (! kept_)
        return {};
    return { true, (int) kept_->notes.size(), keptIsEarlier_ };
}

void TakeHistory::noteChange (bool swap) noexcept
{
    lastChangeWasSwap_.store (swap, std::memory_order_relaxed);
    changes_.fetch_add (1, std::memory_order_acq_rel);
}

} // namespace lum
