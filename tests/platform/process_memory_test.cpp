/*
 * Forks a child that calls ProcessMemory::avoidHugePages and checks the kernel's own report
 * before, after and in a grandchild. The verdicts travel back as exit codes, from grandchild to
 * child to test.
 */
#include "platform/core/process_memory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// The kernel's "THP_enabled" line of /proc/self/status: 1, 0, or -1 when absent.
int hugePagesEnabled()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The label is 12 characters long; stoi skips the blank that follows it.
        if (line.starts_with("THP_enabled:"))
            return std::stoi(line.substr(12));
    }
    return -1;
}

} // namespace

TEST(ProcessMemory, AvoidingHugePagesTurnsThemOffForTheProcessAndItsChildren)
{
    if (hugePagesEnabled() < 0)
        GTEST_SKIP() << "this kernel does not report THP_enabled";
    // In a child, so the test process keeps its own setting.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The setting must start as on, or the change to off would prove nothing.
        const bool before = hugePagesEnabled() == 1;
        const bool avoided = ProcessMemory::avoidHugePages();
        const bool after = hugePagesEnabled() == 0;
        const pid_t grandchild = fork();
        // _exit skips the exit handlers and buffered output copied from the test process.
        if (grandchild == 0)
            _exit(hugePagesEnabled() == 0 ? 0 : 1);
        int grandchildStatus = 0;
        waitpid(grandchild, &grandchildStatus, 0);
        const bool inherited = WIFEXITED(grandchildStatus) && WEXITSTATUS(grandchildStatus) == 0;
        _exit(before && avoided && after && inherited ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
