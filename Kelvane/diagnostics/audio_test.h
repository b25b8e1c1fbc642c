#pragma once

#include <span>

// "--audio-test" diagnostic mode; "--with-video" runs a video stream beside it.
namespace AudioTest {

[[noreturn]] void runAndExit(std::span<char *const> arguments);

} // namespace AudioTest
