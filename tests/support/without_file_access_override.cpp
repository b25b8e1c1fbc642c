/*
 * Clears two file-access capabilities from the effective set of a fresh thread, runs the work
 * there and joins it.
 */
#include "tests/support/without_file_access_override.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

void withoutFileAccessOverride(const std::function<void()> &work)
{
    std::thread thread([&] {
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 splits each set into two 32-bit words; both capabilities lie in the first.
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            // The raw call changes this thread only.
            ::syscall(SYS_capset, &header, data);
        }
        work();
    });
    thread.join();
}
