/*
 * Records SIGINT or SIGTERM in an atomic for the batch to poll, and keeps the earlier handlers so
 * that uninstall can put them back.
 */
#include "StopSignal.h"

#include <atomic>
#include <csignal>

namespace lumrender::StopSignal
{
namespace
{
std::atomic<int> received_ { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

struct sigaction previousInterrupt_
{};
struct sigaction previousTerminate_
{};
bool installed_ = false;

extern "C" void record (int signal)
{
    received_.store (signal, std::memory_order_relaxed);
}
} // namespace

void install()
{
    // A second pass would save record as the previous handler and lose the original.
    if (installed_)
        return;
    struct sigaction action
    {};
    action.sa_handler = record;
    sigemptyset (&action.sa_mask);
    // SA_RESTART lets interrupted system calls that support it resume instead of failing with
    // EINTR.
    action.sa_flags = (int) (SA_RESETHAND | SA_RESTART);
    sigaction (SIGINT, &action, &previousInterrupt_);
    sigaction (SIGTERM, &action, &previousTerminate_);
    installed_ = true;
}

void uninstall()
{
    if (! installed_)
        return;
    sigaction (SIGINT, &previousInterrupt_, nullptr);
    sigaction (SIGTERM, &previousTerminate_, nullptr);
    installed_ = false;
    // Cleared after the handlers are back, so a signal arriving during the restore leaves no
    // number behind.
    received_.store (0);
}

int received() noexcept
{
    return received_.load (std::memory_order_relaxed);
}

const char* name (int signal) noexcept
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

} // namespace lumrender::StopSignal
