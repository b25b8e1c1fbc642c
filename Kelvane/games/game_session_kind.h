#pragma once

#include "platform/core/enum_text.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

// A game that runs inside another process's window: a GeForce NOW
// cloud-streaming session, or a Windows game under Wine. The raw value is
// part of window identities and of remembered rules.
enum class GameSessionKind { geforceNow, whisky };

template<> struct RawValues<GameSessionKind>
{
    static constexpr std::array cases {
        std::pair {GameSessionKind::geforceNow, std::string_view("geforceNow")},
        std::pair {GameSessionKind::whisky, std::string_view("whisky")},
    };
};

namespace GameSessionKindRules {

inline constexpr std::string_view geforceNowStreamerID = "com.nvidia.gfnpc.streamer";
inline constexpr std::string_view geforceNowClientID = "com.nvidia.gfnpc.mall";

// The Wine-wrapper manager application itself, never a session.
inline constexpr std::array<std::string_view, 2> whiskyAppIDs {"com.pelmor.whisky", "com.quantelwrixby.whisky"};

// Fragments of executable paths inside a Wine wrapper, in test order.
inline constexpr std::array<std::string_view, 6> wrapperPathMarkers {
    "com.pelmor.whisky/", "com.quantelwrixby.whisky/", "/whisky/", "/whisky.app/", "/wswine.bundle/", "/wineskin/"};

// The Wine builds of Linux launchers, consulted after the table above.
inline constexpr std::array<std::string_view, 4> linuxWrapperPathMarkers {
    "/lutris/runners/wine/", "/heroic/tools/wine/", "/bottles/runners/", "/compatibilitytools.d/"};

// The session kind of a process, from its bundle identifier, application
// name and executable path (each may be empty). Pure; any thread.
std::optional<GameSessionKind> identify(
    const QString &bundleID, const QString &ownerName, const QString &executablePath, bool allowGeForceAppWindow);

} // namespace GameSessionKindRules
