// SIGINT and SIGTERM asking a batch to stop: recorded once, then left to the system.

#include "StopSignal.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
using namespace lumrender;

TEST (BatchStopSignal, TheFirstSignalIsRecordedAndAnySecondIsLeftToTheSystem)
{
    for (const int signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (StopSignal::name (signal));
        StopSignal::install();
        EXPECT_EQ (StopSignal::received(), 0);
        ASSERT_EQ (std::raise (signal), 0); // would end the test without the handler
        EXPECT_EQ (StopSignal::received(), signal);

        // A second one of either kind ends the process, and the first stays the one named.
        for (const int second : { SIGINT, SIGTERM })
        {
            struct sigaction now
            {};
            sigaction (second, nullptr, &now);
            EXPECT_EQ (now.sa_handler, SIG_DFL) << StopSignal::name (second);
        }
        EXPECT_EQ (StopSignal::received(), signal);

        StopSignal::uninstall();
        EXPECT_EQ (StopSignal::received(), 0);
    }
}

} // namespace
