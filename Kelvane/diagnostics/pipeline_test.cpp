#include "Kelvane/diagnostics/pipeline_test.h"

#include "Kelvane/diagnostics/diagnostic_mode.h"

namespace PipelineTest {

void runAndExit()
{
    DiagnosticMode::runAndExit(DiagnosticMode::Output::unbuffered, [] { return DiagnosticMode::notAvailable("pipeline test"); });
}

} // namespace PipelineTest
