#pragma once

#include <gtest/gtest.h>

#include <string>

// Services started by scripts/test-env. Tests that need one skip with a
// clear message when they run outside it.
namespace TestServices {

// Empty when the service is there, else why it is not.
std::string missingX11();
std::string missingPulseAudio();
std::string missingSessionBus();

} // namespace TestServices

#define OMBRIX_REQUIRE(check)                                                                                                              \
    do {                                                                                                                                   \
        const std::string why_ = TestServices::check();                                                                                    \
        if (!why_.empty())                                                                                                                 \
            GTEST_SKIP() << why_ << " (run the tests through scripts/test-env)";                                                           \
    } while (false)
