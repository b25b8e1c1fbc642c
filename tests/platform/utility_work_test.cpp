#include "platform/core/utility_work.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

int thisThreadsNiceness()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Work nobody waits for gives way to the rest of the machine; what a user
// asked for runs as the window waiting for it does, so a game holding every
// core slows it no more than that window.
TEST(UtilityWork, UtilityWorkGivesWayAndWhatTheUserWaitsOnDoesNot)
{
    const int callers = thisThreadsNiceness();
    const struct
    {
        const char *name;
        UtilityWork::Priority priority;
        int expected;
    } cases[] = {
        {"utility", UtilityWork::Priority::utility, std::max(callers, 10)},
        {"user-initiated", UtilityWork::Priority::userInitiated, callers},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        // Twice: a pool thread that ran a job before keeps its priority.
        for (int round = 0; round < 2; ++round) {
            QFuture<int> niceness = UtilityWork::run([] { return thisThreadsNiceness(); }, each.priority);
            niceness.waitForFinished();
            EXPECT_EQ(niceness.result(), each.expected);
        }
    }
}

} // namespace
