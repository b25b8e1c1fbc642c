/*
 * Turns a listing of displays and windows into the picker's choices, and a chosen target back into
 * a capture filter. availableTargets() and makeFilter() fetch the listing, then leave the
 * decisions to targets() and filter(), which work from their arguments. The size floor applies
 * when windows are listed and when an application's largest window is picked, but not to a window
 * chosen by its id.
 */
#include "Kelvane/capture/shareable_content_provider.h"

#include "Kelvane/base/localized_standard_compare.h"
#include "platform/screen/screen_capture_access.h"

#include <unistd.h>

#include <algorithm>

namespace ShareableContentProvider {

namespace {

constexpr int minimumSide = 200;

// Both sides must reach the floor: a 1000 × 150 strip is left out despite its area.
bool isLargeEnough(const QRect &frame)
{
    return frame.width() >= minimumSide && frame.height() >= minimumSide;
}

Filter displayFilter(const ScreenDisplay &display)
{
    // The program's own windows never show: not only those open now, also
    // any it opens while capturing (the overlay, a dialog).
    ScreenContentFilter filter {ScreenContentFilter::Kind::display, display.id, 0, display.frame, 1.0};
    filter.excludedProcess = getpid();
    return Filter {filter, filter.pixelSize()};
}

// The rectangle is relative to the window, not the screen: a window at (300, 100) of 800 × 600
// gives (0, 0) with 800 × 600. Unlike a display filter, it excludes no process.
Filter windowFilter(const ScreenWindow &window)
{
    const ScreenContentFilter filter {ScreenContentFilter::Kind::window, 0, window.id, QRect(QPoint(0, 0), window.frame.size()), 1.0};
    return Filter {filter, filter.pixelSize()};
}

} // namespace

bool isCloudGamingClient(const QString &bundleID)
{
    // The argument alone is lowered, so an entry of the list written with capitals would never
    // match. The whole identifier is compared, not a prefix.
    const QByteArray lowered = bundleID.toLower().toUtf8();
    return std::ranges::any_of(
        cloudGamingBundleIDs, [&](std::string_view id) { return lowered == QByteArray(id.data(), qsizetype(id.size())); });
}

std::vector<CaptureTargetChoice> targets(const ShareableContent &content, pid_t ownProcess)
{
    std::vector<CaptureTargetChoice> result;
    // The number is the display's place in the content, not its id, so it can change when displays
    // come or go; the identifier is built from the id.
    int number = 1;
    for (const ScreenDisplay &display : content.displays) {
        const CaptureTarget target = CaptureTarget::display(display.id);
        result.push_back(CaptureTargetChoice {captureChoiceIdentifier(target),
            QStringLiteral("Display %1 \u00B7 %2\u00D7%3").arg(number++).arg(display.frame.width()).arg(display.frame.height()), target});
    }

    std::vector<CaptureTargetChoice> windows;
    for (const ScreenWindow &window : content.windows) {
        // A window without an owner is skipped, as the lines below read the owner's pid, name and
        // bundle identifier. The owner is tested before its pid for the same reason.
        if (!window.isOnScreen || !isLargeEnough(window.frame) || !window.owningApplication || window.owningApplication->pid == ownProcess)
            continue;
        const RunningApplication &application = *window.owningApplication;
        const QString title = window.title.isEmpty() ? QStringLiteral("Window") : window.title;
        const QString name = application.applicationName + QStringLiteral(" \u2014 ") + title;
        const CaptureTarget target = CaptureTarget::window(window.id, application.pid, application.bundleIdentifier, name, false);
        windows.push_back(CaptureTargetChoice {captureChoiceIdentifier(target), name, target});
    }
    // Windows are sorted in a list of their own so that displays stay in front. The stable sort
    // keeps windows of equal name in the order of the content.
    std::ranges::stable_sort(windows, [](const auto &a, const auto &b) { return localizedStandardCompare(a.name, b.name) < 0; });
    result.insert(result.end(), windows.begin(), windows.end());
    return result;
}

std::optional<ScreenWindow> primaryWindow(pid_t process, const ShareableContent &content)
{
    std::optional<ScreenWindow> best;
    for (const ScreenWindow &window : content.windows) {
        if (!window.owningApplication || window.owningApplication->pid != process || !window.isOnScreen || !isLargeEnough(window.frame))
            continue;
        // Widened before multiplying, so the product is not formed in int.
        const auto area = qint64(window.frame.width()) * window.frame.height();
        if (!best || area > qint64(best->frame.width()) * best->frame.height())
            best = window;
    }
    return best;
}

std::expected<Filter, CaptureError> filter(const CaptureTarget &target, const ShareableContent &content)
{
    if (const auto *display = std::get_if<CaptureTarget::Display>(&target.value)) {
        if (content.displays.empty())
            return std::unexpected(CaptureError::noDisplaysAvailable());
        if (!display->id) {
            // The primary monitor is the main display.
            const auto main = std::ranges::find_if(content.displays, &ScreenDisplay::isPrimary);
            // Without a monitor marked primary the first one is taken; the emptiness check above
            // makes front() valid.
            return displayFilter(main != content.displays.end() ? *main : content.displays.front());
        }
        const auto chosen = std::ranges::find(content.displays, *display->id, &ScreenDisplay::id);
        if (chosen == content.displays.end())
            return std::unexpected(CaptureError::displayUnavailable());
        return displayFilter(*chosen);
    }
    if (const auto *application = std::get_if<CaptureTarget::ApplicationWindow>(&target.value)) {
        // Picked anew at every call, so the same target can lead to another window once sizes or
        // visibility change.
        const auto window = primaryWindow(application->pid, content);
        if (!window)
            return std::unexpected(CaptureError::windowUnavailable(application->name));
        return windowFilter(*window);
    }
    // The branches above have returned for the other kinds. A new kind of target needs its own
    // branch before this, or std::get throws.
    const auto &wanted = std::get<CaptureTarget::Window>(target.value);
    for (const ScreenWindow &window : content.windows) {
        // The id alone is not enough: the X server can give a closed window's id to a new one, so
        // the process and bundle identifier must match as well.
        if (window.id != wanted.id || !window.owningApplication || window.owningApplication->pid != wanted.pid
            || window.owningApplication->bundleIdentifier != wanted.bundleID)
            continue;
        // Off screen, both the target's permission and a listed client are required; otherwise the
        // search ends in windowUnavailable.
        if (window.isOnScreen || (wanted.allowsOffscreen && isCloudGamingClient(wanted.bundleID)))
            return windowFilter(window);
    }
    return std::unexpected(CaptureError::windowUnavailable(wanted.name));
}

std::expected<std::vector<CaptureTargetChoice>, CaptureError> availableTargets()
{
    // Asked first, so that a missing permission is reported as such and not as a general screen
    // error.
    if (!ScreenCaptureAccess::preflight())
        return std::unexpected(CaptureError::permissionRequired());
    const auto content = ShareableContent::current(true);
    if (!content)
        return std::unexpected(CaptureError::screen(content.error()));
    return targets(*content, getpid());
}

std::expected<Filter, CaptureError> makeFilter(const CaptureTarget &target)
{
    const auto *window = std::get_if<CaptureTarget::Window>(&target.value);
    // Must agree with the off-screen rule in filter(): if the listing left those windows out,
    // filter() could not find the one it would accept.
    const bool includesOffscreen = window && window->allowsOffscreen && isCloudGamingClient(window->bundleID);
    const auto content = ShareableContent::current(!includesOffscreen);
    if (!content)
        return std::unexpected(CaptureError::screen(content.error()));
    return filter(target, *content);
}

std::expected<void, CaptureError> verifyAccess()
{
    // The listing is tried before the picture, so its error is the one reported when both would
    // fail.
    if (const auto content = ShareableContent::current(true); !content)
        return std::unexpected(CaptureError::screen(content.error()));
    if (const auto captured = ScreenCaptureAccess::verifyCapture(); !captured)
        return std::unexpected(CaptureError::screen(captured.error()));
    return {};
}

} // namespace ShareableContentProvider
