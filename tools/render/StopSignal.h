#pragma once

namespace lumrender
{

// SIGINT and SIGTERM asking a batch to stop. install() replaces their handlers with one that
// only records the signal (async-signal-safe: one lock-free atomic store) and gives both signals
// back to the system, so that a second one, of either kind, ends the process at once as it
// would have without us; received() keeps naming the first. The batch asks
// received() before it starts each input and stops starting new ones once it is not 0.
//
// install() and uninstall() on the main thread; received() from any thread.
namespace StopSignal
{
void install();
void uninstall();                       // the handlers as they were before install(), and the record cleared
int received() noexcept;                // the signal's number, 0 when none came
const char* name (int signal) noexcept; // "SIGINT", "SIGTERM"
} // namespace StopSignal

} // namespace lumrender
