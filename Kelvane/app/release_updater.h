#pragma once

#include "Kelvane/app/app_update_controller.h"

#include <functional>

class DialogService;
class UserDefaults;

// The updater of a public release, as the application makes it: the build's
// feed and key, the install this program runs from, windows through the
// dialog service. Inert (the factory makes nothing, with one log line)
// without a feed and key, or when the program does not run from an install
// the updater owns (the build tree).
namespace ReleaseUpdater {

// Texts of the updater's windows.
inline constexpr const char *upToDateTitle = "You're up to date";
inline constexpr const char *upToDateMessage = "Ombrix %1 is the newest version available.";
inline constexpr const char *availableTitle = "A new version of Ombrix is available";
inline constexpr const char *availableMessage = "Ombrix %1 is available; you have %2. Would you like to install it now?";
inline constexpr const char *laterButton = "Later";
inline constexpr const char *installUpdateButton = "Install Update";
inline constexpr const char *errorTitle = "Update failed";
inline constexpr const char *okButton = "OK";

// `quit` ends this copy once the new version runs.
AppUpdateController::UpdaterFactory factory(DialogService &dialogs, UserDefaults &defaults, std::function<void()> quit);

} // namespace ReleaseUpdater
