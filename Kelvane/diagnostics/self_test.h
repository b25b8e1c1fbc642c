#pragma once

// "--self-test" diagnostic mode.
namespace SelfTest {

[[noreturn]] void runAndExit();

} // namespace SelfTest
