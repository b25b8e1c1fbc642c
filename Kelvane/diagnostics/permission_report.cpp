#include "Kelvane/diagnostics/permission_report.h"

#include "Kelvane/diagnostics/diagnostic_mode.h"

namespace PermissionReport {

void runAndExit()
{
    DiagnosticMode::runAndExit(DiagnosticMode::Output::buffered, [] { return DiagnosticMode::notAvailable("permission report"); });
}

} // namespace PermissionReport
