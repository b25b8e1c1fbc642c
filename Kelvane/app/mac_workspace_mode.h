#pragma once

#include <optional>
#include <span>

// Whether the program runs with the workspace window (a regular
// application) rather than as a tray application. Decided once, from the
// command line and the build's switches, and constant afterwards.
namespace MacWorkspaceMode {

// Must be called once from main() before the first read of isEnabled().
void initialize(std::span<char *const> arguments);

bool isEnabled();

// The rule itself, for any set of inputs.
bool decide(std::span<char *const> arguments, std::optional<bool> workspacePreview, std::optional<bool> publicRelease);

} // namespace MacWorkspaceMode
