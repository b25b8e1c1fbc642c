/*
 * Folds the monotonic clock's seconds and nanoseconds into one 64-bit count: 2 s and 5 ns give
 * 2'000'000'005.
 */
#include "platform/media/host_clock.h"

#include <ctime>

namespace HostClock {

std::int64_t nowNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace HostClock
