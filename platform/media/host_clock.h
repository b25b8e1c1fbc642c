#pragma once

#include "platform/media/media_time.h"

#include <cstdint>

// The one clock every capture source stamps its media with: the system's
// monotonic clock (CLOCK_MONOTONIC, which std::chrono::steady_clock also
// reads), in nanoseconds. Screen frames and audio blocks stamped with it
// line up in a clip without any further offset.
namespace HostClock {

inline constexpr std::int32_t timescale = 1'000'000'000;

std::int64_t nowNanoseconds();

inline MediaTime now()
{
    return MediaTime(nowNanoseconds(), timescale);
}

inline MediaTime fromNanoseconds(std::int64_t nanoseconds)
{
    return MediaTime(nanoseconds, timescale);
}

} // namespace HostClock
