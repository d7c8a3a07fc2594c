#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace lum
{

// The editor's take commands on their way to the audio thread: a ring of 64 commands that run
// in the order they were given, and three requests that stand apart from it (stop recording,
// stop playback, reset), each a flag that one block picks up.
//
// Threads: the message thread (or any non-audio thread) gives commands and requests; enqueue
// serialises its writers on a lock. The audio thread drains without locking or waiting.
class TakeCommands
{
public:
    static constexpr int slots = 64;

    // False when the ring is full; the command is then dropped.
    bool enqueue (int command);

    void requestStop() noexcept { stop_.store (true); }
    void requestStopPlayback() noexcept { stopPlayback_.store (true); }
    void requestReset() noexcept { reset_.store (true); }

    // Audio thread: each request is true once after it was made.
    bool takeStopRequest() noexcept { return stop_.exchange (false); }
    bool takeStopPlaybackRequest() noexcept { return stopPlayback_.exchange (false); }
    bool takeResetRequest() noexcept { return reset_.exchange (false); }
    bool isResetRequested() const noexcept { return reset_.load(); }

    // Audio thread: runs `handle (command)` for every command given so far, oldest first.
    template <typename Handler>
    void drain (Handler&& handle) noexcept
    {
        const auto r = read_.load (std::memory_order_relaxed);
        const auto w = write_.load (std::memory_order_acquire);

        for (auto counter = r; counter != w; ++counter)
            handle (commands_[(size_t) (counter % slots)]);

        read_.store (w, std::memory_order_release);
    }

private:
    std::array<int, slots> commands_ {};
    std::atomic<std::uint32_t> write_ { 0 };
    std::atomic<std::uint32_t> read_ { 0 };
    std::atomic<bool> stop_ { false };
    std::atomic<bool> stopPlayback_ { false };
    std::atomic<bool> reset_ { false };
    std::mutex writers_;
};

} // namespace lum
