#include "Kelvane/diagnostics/audio_test.h"

#include "Kelvane/diagnostics/diagnostic_mode.h"

namespace AudioTest {

void runAndExit()
{
    DiagnosticMode::runAndExit(DiagnosticMode::Output::unbuffered, [] { return DiagnosticMode::notAvailable("system audio test"); });
}

} // namespace AudioTest
