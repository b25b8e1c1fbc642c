#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the build says about the program: the stand-in for a bundle's
// information property list. Values are fixed at compile time; an absent
// switch is std::nullopt so callers can tell "absent" from "false".
namespace BuildInfo {

// The application's identifier ("app.kelvane.Kelvane").
std::string_view bundleIdentifier();

// "CFBundleShortVersionString": the version text, absent when the build set none.
std::optional<std::string> shortVersionString();

// "KelvaneWorkspacePreview" and "OmbrixPublicRelease".
std::optional<bool> workspacePreview();
std::optional<bool> publicRelease();

// Where a public release looks for updates, and the Base64 Ed25519 key its
// updates must be signed with; absent when the build set none. The configure
// step refuses a feed without a key.
std::optional<std::string> updateFeedUrl();
std::optional<std::string> updatePublicKey();

// Parses a build switch value: "" is absent, ON/OFF (and the usual CMake
// Boolean spellings) are Booleans, anything else is not a Boolean (absent).
std::optional<bool> parseSwitch(std::string_view value);

} // namespace BuildInfo
