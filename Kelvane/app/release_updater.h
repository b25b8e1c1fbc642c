#pragma once

#include "Kelvane/app/app_update_controller.h"
#include "platform/core/install_layout.h"
#include "platform/updates/feed_updater.h"

#include <functional>
#include <optional>
#include <string>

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

// Where the updater comes from: the build's settings and the install this
// program runs from.
struct Source
{
    std::optional<std::string> feedUrl {};
    std::optional<std::string> publicKey {}; // Base64
    std::optional<InstallLayout> install {};
    QString version {};

    static Source thisBuild();
};

// The updater's windows, as alerts of the dialog service.
FeedUpdater::Windows windows(DialogService &dialogs);

// `quit` ends this copy once the new version runs.
AppUpdateController::UpdaterFactory factory(
    DialogService &dialogs, UserDefaults &defaults, std::function<void()> quit, Source source = Source::thisBuild());

} // namespace ReleaseUpdater
