/*
 * Picks the workspace or tray mode from the arguments and two optional build switches, and keeps
 * the first answer.
 */
#include "Kelvane/app/mac_workspace_mode.h"

#include "platform/core/build_info.h"

#include <algorithm>
#include <string_view>

namespace MacWorkspaceMode {

namespace {

// A view of the caller's array, not a copy.
std::span<char *const> g_arguments;

} // namespace

bool decide(std::span<char *const> arguments, std::optional<bool> workspacePreview, std::optional<bool> publicRelease)
{
    const bool flag = std::ranges::any_of(arguments, [](const char *a) { return a && std::string_view(a) == "--workspace-preview"; });
    if (flag)
        return true;
    if (workspacePreview == true)
        return true;
    // Reached without the flag or a true workspacePreview: publicRelease then decides, and unset
    // means false.
    if (publicRelease.has_value())
        return *publicRelease;
    return false;
}

void initialize(std::span<char *const> arguments)
{
    g_arguments = arguments;
}

bool isEnabled()
{
    // Evaluated on the first call; a later initialize() changes nothing.
    static const bool enabled = decide(g_arguments, BuildInfo::workspacePreview(), BuildInfo::publicRelease());
    return enabled;
}

} // namespace MacWorkspaceMode
