#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace lum
{

// The take commands (the window's, a host's, a renderer's) on their way to the audio thread: a
// ring of 64 commands that run in the order they were given, and three requests that stand apart
// from it (stop recording, stop playback, reset), each a flag that one block picks up.
//
// A command acts while the audio that was running when it was given still runs, or not at all:
// the audio thread opens an audio session when it starts and closes it when it stops, the ring
// refuses commands while no session is open, and every command carries the session it was given
// in. A command from an earlier session is dropped unread, so nothing clicked while the device
// was away, or just before it went, runs when audio comes back.
//
// Threads: control threads (any non-audio threads, several at once) give commands and
// requests; enqueue serialises them on a lock. The audio thread makes requests too (a reset
// after a restored take, on an overflow, when bypassed or stopped), takes the requests, opens
// and closes sessions (prepareToPlay, releaseResources) and drains, without locking or waiting.
class TakeCommands
{
public:
    static constexpr int slots = 64;

    enum class Outcome
    {
        queued,
        full,   // 64 commands wait already; the command is dropped
        noAudio // no audio session is open; the command is dropped
    };

    // Control threads, several at once.
    Outcome enqueue (int command);

    // Any thread, the audio thread included.
    void requestStop() noexcept { stop_.store (true); }
    void requestStopPlayback() noexcept { stopPlayback_.store (true); }
    void requestReset() noexcept { reset_.store (true); }

    // Audio thread: each request is true once after it was made.
    bool takeStopRequest() noexcept { return stop_.exchange (false); }
    bool takeStopPlaybackRequest() noexcept { return stopPlayback_.exchange (false); }
    bool takeResetRequest() noexcept { return reset_.exchange (false); }
    bool isResetRequested() const noexcept { return reset_.load(); }

    // Audio thread, when audio starts: commands given before now never run, nor do the stop
    // requests made before now (starting stops everything anyway). A reset request stays: it is
    // how a stop leaves word for the first block of the next start.
    void openSession() noexcept;

    // Audio thread, when audio stops: commands are refused until the next start.
    void closeSession() noexcept;

    // Any thread: whether an audio session is open, that is, whether a command would be taken.
    bool isSessionOpen() const noexcept { return (session_.load (std::memory_order_acquire) & 1u) != 0; }

    // Audio thread: runs `handle (command)` for every command given in this session, oldest
    // first, and drops the ones given in an earlier session.
    template <typename Handler>
    void drain (Handler&& handle) noexcept
    {
        const auto r = read_.load (std::memory_order_relaxed);
        const auto w = write_.load (std::memory_order_acquire);
        const auto session = session_.load (std::memory_order_relaxed);

        for (auto counter = r; counter != w; ++counter)
        {
            const auto& slot = commands_[(size_t) (counter % slots)];

            if (slot.session == session)
                handle (slot.command);
        }

        read_.store (w, std::memory_order_release);
    }

private:
    friend struct TakeCommandsProbe; // tests put the ring in states no schedule reaches reliably

    struct Slot
    {
        int command = 0;
        std::uint32_t session = 0;
    };

    // Slots and write_ written by the control thread that holds writers_, read by the audio thread
    // up to write_; read_ written by the audio thread (drain, openSession), read by the writers.
    std::array<Slot, slots> commands_ {};
    std::atomic<std::uint32_t> write_ { 0 };
    std::atomic<std::uint32_t> read_ { 0 };
    // Written by the audio thread; read on any thread. Odd while audio runs; new every start.
    std::atomic<std::uint32_t> session_ { 0 };
    // Set on any thread; cleared by the audio thread when it takes them (or opens a session).
    std::atomic<bool> stop_ { false };
    std::atomic<bool> stopPlayback_ { false };
    std::atomic<bool> reset_ { false };
    std::mutex writers_; // serialises the control threads that enqueue; never the audio thread
};

} // namespace lum
