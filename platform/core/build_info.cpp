/*
 * Turns the build's text macros into the values the program asks for. Empty text counts as "not
 * set" for plain settings, and switches pass through parseSwitch(), which finds empty text in
 * neither of its lists.
 */
#include "platform/core/build_info.h"

#include "build_info_values.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace BuildInfo {

std::string_view bundleIdentifier()
{
    return "app.kelvane.Kelvane";
}

std::optional<std::string> shortVersionString()
{
    constexpr std::string_view version = OMBRIX_BUILD_VERSION;
    if (version.empty())
        return std::nullopt;
    return std::string(version);
}

// Compares the whole value without regard to case: "On" becomes "on" and gives true, "0" gives
// false, while "maybe" or " on" with its space gives nullopt.
std::optional<bool> parseSwitch(std::string_view value)
{
    std::string lower(value);
    // Takes each char as unsigned because std::tolower is undefined for negative values other than
    // EOF.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    constexpr std::array truthy {"on", "true", "yes", "1"};
    constexpr std::array falsy {"off", "false", "no", "0"};
    if (std::ranges::find(truthy, lower) != truthy.end())
        return true;
    if (std::ranges::find(falsy, lower) != falsy.end())
        return false;
    return std::nullopt;
}

std::optional<bool> workspacePreview()
{
    return parseSwitch(OMBRIX_BUILD_WORKSPACE_PREVIEW);
}

std::optional<bool> publicRelease()
{
    return parseSwitch(OMBRIX_BUILD_PUBLIC_RELEASE);
}

namespace {

std::optional<std::string> setting(std::string_view value)
{
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

} // namespace

std::optional<std::string> updateFeedUrl()
{
    return setting(OMBRIX_BUILD_UPDATE_FEED_URL);
}

std::optional<std::string> updatePublicKey()
{
    return setting(OMBRIX_BUILD_UPDATE_PUBLIC_KEY);
}

} // namespace BuildInfo
