#pragma once

// "--pipeline-test" diagnostic mode.
namespace PipelineTest {

[[noreturn]] void runAndExit();

} // namespace PipelineTest
