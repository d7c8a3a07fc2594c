// The debug check of the thread roles: a second thread entering while one is inside is caught;
// threads taking turns, and the thread inside entering again, are not. Also built and run under
// ThreadSanitizer.

#include "OneThreadAtATime.h"

#include <gtest/gtest.h>

#include <thread>

using Entry = lum::OneThreadAtATime::Entry;

TEST (OneThreadAtATime, ASecondThreadInsideIsCaughtTurnsAndCallsInsideCallsAreNot)
{
#if ! LUM_ONE_THREAD_AT_A_TIME
    GTEST_SKIP() << "this build keeps no check";
#endif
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
