#pragma once

#include <chrono>
#include <thread>

// How long a test waits for something that will surely happen before it
// calls it a hang. A bound here never times anything: a passing test waits
// only as long as the thing takes, and only a hang waits the bound, so the
// bounds are generous and the same across the suite. They hold on a machine
// with every core busy several times over (other desktops, games and test
// runs beside this one) and stay well inside CTest's timeout of one test
// (300 s, under the sanitizers 600 s).
//
// Waits that check that something does NOT happen within a time stay short
// and name their own time where they wait; they are not bounds.
namespace Bounds {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

// Anything that takes at most seconds on a quiet machine: a program starting
// or quitting after SIGTERM, a window shown, a signal, a file written, a
// condition reached. A sanitized program starts and quits about ten times
// slower (a quit took 12 s at a load of 20 on eight cores), so its bound is
// three times longer.
inline constexpr std::chrono::milliseconds hang {sanitized ? 180'000 : 60'000};
inline constexpr int hangMs = int(hang.count());

// Work that takes tens of seconds itself on a quiet machine (listing ten
// thousand files under the sanitizers, a long export, a new Wine prefix).
inline constexpr std::chrono::milliseconds slowWork {sanitized ? 480'000 : 240'000};
inline constexpr int slowWorkMs = int(slowWork.count());

// Checks `condition` every `interval`, without turning an event loop, until
// it holds or `bound` has passed; whether it held.
template<typename Condition>
bool pollUntil(
    Condition &&condition, std::chrono::milliseconds interval = std::chrono::milliseconds(10), std::chrono::milliseconds bound = hang)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace Bounds
