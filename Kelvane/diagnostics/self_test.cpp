#include "Kelvane/diagnostics/self_test.h"

#include "Kelvane/diagnostics/diagnostic_mode.h"

namespace SelfTest {

void runAndExit()
{
    DiagnosticMode::runAndExit(DiagnosticMode::Output::unbuffered, [] { return DiagnosticMode::notAvailable("self-test"); });
}

} // namespace SelfTest
