#pragma once

#include "Kelvane/capture/permissions_manager.h"

#include <functional>
#include <utility>

// A screen-capture permission whose answer the caller decides; nothing is
// launched or opened.
inline PermissionsManager::Platform fakePermissionPlatform(std::function<bool()> granted)
{
    PermissionsManager::Platform platform;
    platform.preflight = granted;
    platform.request = std::move(granted);
    platform.verifyAccess = [] { return true; };
    platform.launch = [](const QString &, const QStringList &) -> std::expected<void, QString> { return {}; };
    platform.openSettings = []() -> std::expected<void, QString> { return {}; };
    return platform;
}
