#pragma once

// "--permissions" diagnostic mode.
namespace PermissionReport {

[[noreturn]] void runAndExit();

} // namespace PermissionReport
