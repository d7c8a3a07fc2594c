// The debug check of the thread roles: a second thread entering while one is inside is caught;
// threads taking turns, and the thread inside entering again, are not. Every build of the tests
// keeps the check; one that did not would not compile here. Also built and run under
// ThreadSanitizer.

#include "OneThreadAtATime.h"

#include <gtest/gtest.h>

#include <thread>

using Entry = lum::OneThreadAtATime::Entry;

static_assert (LUM_ONE_THREAD_AT_A_TIME, "the tests are built with the thread-role check (LUM_CHECK_THREAD_ROLES)");

TEST (OneThreadAtATime, ASecondThreadInsideIsCaughtTurnsAndCallsInsideCallsAreNot)
{
    lum::OneThreadAtATime check;

    {
        const Entry first (check);
    }
    std::thread ([&] { const Entry second (check); }).join();
    {
        const Entry outer (check);
        const Entry inner (check);
    }
    EXPECT_EQ (check.clashes(), 0) << "turns and a call inside a call";

    {
        const Entry inside (check);
        std::thread ([&] { const Entry clash (check); }).join();
    }
    EXPECT_EQ (check.clashes(), 1) << "another thread entered while this one was inside";

    std::thread ([&] { const Entry alone (check); }).join();
    EXPECT_EQ (check.clashes(), 1) << "the thread inside left: the next one is alone";
}
