#include "TakeCommands.h"

namespace lum
{

bool TakeCommands::enqueue (int command)
{
    const std::lock_guard<std::mutex> lock (writers_);
    const auto w = write_.load (std::memory_order_relaxed);
    const auto r = read_.load (std::memory_order_acquire);

    if (w - r >= (std::uint32_t) slots)
        return false;

    commands_[(size_t) (w % slots)] = command;
    write_.store (w + 1, std::memory_order_release);
    return true;
}

} // namespace lum
