/*
 * Turns the desktop's window list into the snapshot of session windows. Unless a window source is
 * passed in, read calls systemWindows, which fetches the content and lets candidateWindows attach
 * a session kind to each acceptable window. Then read filters again, sorts by area and thins out
 * the GeForce NOW windows. The switches and the capture permission are checked before windows are
 * listed.
 */
#include "Kelvane/games/game_session_provider.h"

#include "platform/applications/application_identity.h"
#include "platform/applications/steam_library.h"
#include "platform/screen/screen_capture_access.h"
#include "platform/screen/shareable_content.h"

#include <algorithm>

namespace GameSessionProvider {

bool hasScreenCaptureAccess()
{
    return ScreenCaptureAccess::preflight().has_value();
}

std::vector<GameSessionWindow> candidateWindows(
    const ShareableContent &content, const GameSessionOptions &options, const std::function<QString(pid_t)> &executablePath)
{
    const bool appWindowMode = options.geforceNow && options.geforceNowAppWindow;
    std::vector<GameSessionWindow> result;
    for (const ScreenWindow &window : content.windows) {
        if (window.layer != 0 || window.frame.width() < 320 || window.frame.height() < 200 || !window.owningApplication)
            continue;
        const RunningApplication &owner = *window.owningApplication;
        // This first try passes no path, so the path markers cannot match; identifiers that decide
        // by themselves spare the path lookup below.
        auto kind = GameSessionKindRules::identify(owner.bundleIdentifier, owner.applicationName, {}, appWindowMode);
        if (!kind && options.whisky) {
            const QString identifier = owner.bundleIdentifier.toLower();
            const QString name = owner.applicationName.toLower();
            const bool showsWine = identifier.contains(QStringLiteral("wine")) || name.contains(QStringLiteral("wine"))
                || name.endsWith(QStringLiteral(".exe"));
            // Proton runs Windows games under the game's Steam identifier and
            // name, which say nothing about Wine: only the path can tell.
            const bool isSteamGame = SteamLibrary::appID(owner.bundleIdentifier).has_value();
            // An owner whose identifier gives no hint of Wine or Steam is dropped before its path
            // is read. One with an empty identifier goes on, since only the path can classify it.
            if (!identifier.isEmpty() && !showsWine && !isSteamGame)
                continue;
            const QString path = executablePath(owner.pid);
            if (path.isEmpty())
                continue;
            kind = GameSessionKindRules::identify(owner.bundleIdentifier, owner.applicationName, path, false);
        }
        // Needed even after the whisky test above, because the first try ignores that switch: a
        // .wineskin identifier yields a kind while Wine detection is off.
        if (!kind || !options.isOn(*kind))
            continue;
        const bool allowsAppWindow = *kind == GameSessionKind::geforceNow && appWindowMode;
        // Content fetched for the app-window mode also holds off-screen Wine windows, which are
        // dropped here.
        if (!allowsAppWindow && !window.isOnScreen)
            continue;
        // A browser's suffix would hide the game's title behind the brand.
        const QString title = *kind == GameSessionKind::geforceNow ? ApplicationIdentity::withoutBrowserSuffix(window.title) : window.title;
        result.push_back(GameSessionWindow {*kind, window.id, owner.pid, owner.bundleIdentifier, title, double(window.frame.width()),
            double(window.frame.height()), 0, window.isOnScreen, allowsAppWindow});
    }
    return result;
}

std::optional<std::vector<GameSessionWindow>> systemWindows(const GameSessionOptions &options)
{
    const bool includeOffscreen = options.geforceNow && options.geforceNowAppWindow;
    const auto content = ShareableContent::current(!includeOffscreen);
    if (!content)
        return std::nullopt;
    return candidateWindows(*content, options, [](pid_t pid) { return ApplicationIdentity::programPath(pid); });
}

GameSessionSnapshot read(const GameSessionOptions &options, const AccessTest &hasAccess, const WindowSource &windows)
{
    if (!options.geforceNow && !options.whisky)
        return {};
    if (!(hasAccess ? hasAccess() : hasScreenCaptureAccess()))
        return {GameSessionSnapshot::State::needsPermission, {}};
    const auto listed = windows ? windows(options) : systemWindows(options);
    if (!listed)
        return {GameSessionSnapshot::State::unavailable, {}};

    std::vector<GameSessionWindow> kept;
    for (const GameSessionWindow &window : *listed) {
        if (!options.isOn(window.kind) || !window.isEligible())
            continue;
        // Repeats the mode test because a window source passed in by the caller need not have
        // applied the options.
        if (window.allowsGeForceAppWindow && !(options.geforceNow && options.geforceNowAppWindow))
            continue;
        kept.push_back(window);
    }
    // The order matters below, where the first GeForce NOW window of a process wins: 1920 x 1080
    // (2,073,600) comes before 1280 x 720 (921,600). Windows of equal area keep their listed
    // order.
    std::ranges::stable_sort(kept, std::greater {}, [](const GameSessionWindow &window) { return window.width * window.height; });

    // Wine windows do not affect this, and it is judged on the kept windows, so a stream window
    // that was filtered out does not hide the client's.
    const bool clientOnly = std::ranges::all_of(
        kept, [](const GameSessionWindow &window) { return window.kind != GameSessionKind::geforceNow || window.isGeForceClientWindow(); });
    std::vector<GameSessionWindow> result;
    for (const GameSessionWindow &window : kept) {
        if (window.kind == GameSessionKind::geforceNow) {
            if (!clientOnly && window.isGeForceClientWindow())
                continue; // the client's own windows count only while no stream is listed
            // A GeForce NOW process contributes just its largest window, while a Wine process may
            // contribute several.
            const bool processListed = std::ranges::any_of(result, [&](const GameSessionWindow &earlier) {
                return earlier.kind == GameSessionKind::geforceNow && earlier.processID == window.processID;
            });
            if (processListed)
                continue;
        }
        result.push_back(window);
        // Counted after the thinning, so skipped windows use up no places and the largest
        // remaining ones are kept.
        if (result.size() == windowLimit)
            break;
    }
    return {GameSessionSnapshot::State::ready, std::move(result)};
}

} // namespace GameSessionProvider
