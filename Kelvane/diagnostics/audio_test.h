#pragma once

// "--audio-test" diagnostic mode.
namespace AudioTest {

[[noreturn]] void runAndExit();

} // namespace AudioTest
