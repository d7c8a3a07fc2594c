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

// The first signal is recorded, and both go back to what the system does with them, so that a
// second one of either kind ends the process at once. Two signals sent together may run this
// handler at the same time on two threads: the one that does not record its signal raises it
// again, to be taken by the system as soon as the handler returns. sigaction and raise are
// async-signal-safe.
extern "C" void record (int signal)
{
    int none = 0;
    const bool first = received_.compare_exchange_strong (none, signal, std::memory_order_relaxed);
    struct sigaction fallback
    {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    sigaction (SIGINT, &fallback, nullptr);
    sigaction (SIGTERM, &fallback, nullptr);
    if (! first)
        raise (signal);
}
} // namespace

void install()
{
    if (installed_)
        return;
    struct sigaction action
    {};
    action.sa_handler = record;
    // Each blocks the other while the handler runs, so that the first alone is recorded.
    sigemptyset (&action.sa_mask);
    sigaddset (&action.sa_mask, SIGINT);
    sigaddset (&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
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
