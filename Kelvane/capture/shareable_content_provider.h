#pragma once

#include "Kelvane/capture/capture_error.h"
#include "Kelvane/capture/capture_target.h"
#include "platform/screen/screen_content_filter.h"
#include "platform/screen/shareable_content.h"

#include <QSizeF>

#include <array>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

// What can be captured, and how a chosen target becomes the filter of a
// screen stream. Keeps no state: every call reads fresh shareable content
// from the X server, which blocks for a few round trips, so views call it
// off the main thread. Callable from any thread.
namespace ShareableContentProvider {

// Cloud-gaming clients whose window may be captured while off screen
// (GeForce NOW); compared with the lower-cased bundle identifier.
inline constexpr std::array<std::string_view, 2> cloudGamingBundleIDs {"com.nvidia.gfnpc.mall", "com.nvidia.gfnpc.streamer"};

struct Filter
{
    ScreenContentFilter filter;
    QSizeF pixelSize; // the content in pixels (X11 has no point scale)
};

// The picker's list: displays first ("Display 1 · 1920×1080"), then the
// windows of other processes at least 200 × 200 on screen, sorted by name.
std::expected<std::vector<CaptureTargetChoice>, CaptureError> availableTargets();

// The filter and pixel size for a target, from fresh content.
std::expected<Filter, CaptureError> makeFilter(const CaptureTarget &target);

// Succeeds when the capture really works: the content can be read and a
// picture of the screen handed out.
std::expected<void, CaptureError> verifyAccess();

// The rules above, applied to given content (the operations above read it
// from the X server first).
std::vector<CaptureTargetChoice> targets(const ShareableContent &content, pid_t ownProcess);
std::expected<Filter, CaptureError> filter(const CaptureTarget &target, const ShareableContent &content);
// The largest on-screen window of at least 200 × 200 of the process; the
// earlier one on equal areas.
std::optional<ScreenWindow> primaryWindow(pid_t process, const ShareableContent &content);
bool isCloudGamingClient(const QString &bundleID);

} // namespace ShareableContentProvider
