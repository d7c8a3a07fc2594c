#include "TakeCommands.h"

namespace lum
{

TakeCommands::Outcome TakeCommands::enqueue (int command)
{
    const std::lock_guard<std::mutex> lock (writers_);
    const auto session = session_.load (std::memory_order_acquire);

    if ((session & 1u) == 0)
        return Outcome::noAudio;

    const auto w = write_.load (std::memory_order_relaxed);
    const auto r = read_.load (std::memory_order_acquire);

    if (w - r >= (std::uint32_t) slots)
        return Outcome::full;

    // Stamped with the session seen above: should audio stop and start again before the command
    // is drained, the stamp is out of date and the command is dropped.
    commands_[(size_t) (w % slots)] = { command, session };
    write_.store (w + 1, std::memory_order_release);
    return Outcome::queued;
}

void TakeCommands::openSession() noexcept
{
    // Odd, and different from every session before it (the counter wraps after 2^31 starts).
    const auto previous = session_.load (std::memory_order_relaxed);
    session_.store ((previous + 2u) | 1u, std::memory_order_release);

    // The consumer may skip what waits: it belongs to an earlier session.
    read_.store (write_.load (std::memory_order_acquire), std::memory_order_release);
    stop_.store (false);
    stopPlayback_.store (false);
}

void TakeCommands::closeSession() noexcept
{
    const auto current = session_.load (std::memory_order_relaxed);

    if ((current & 1u) != 0)
        session_.store (current + 1u, std::memory_order_release);
}

} // namespace lum
