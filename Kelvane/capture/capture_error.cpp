/*
 * Turns a capture failure into the text shown to users, chosen by code; windowName is read only
 * for windowUnavailable and screenError only for screen.
 */
#include "Kelvane/capture/capture_error.h"

#include "Kelvane/base/platform_texts.h"

QString CaptureError::errorDescription() const
{
    switch (code) {
    case Code::windowUnavailable:
        return windowName + QStringLiteral("'s window is unavailable. Display capture has not been enabled.");
    case Code::noDisplaysAvailable:
        return QStringLiteral("No displays are available to capture.");
    case Code::displayUnavailable:
        return QStringLiteral("The selected display is unavailable. Select a capture target again.");
    case Code::permissionRequired:
        return PlatformTexts::captureTargetsNeedPermission.shown();
    case Code::screen:
        return screenError.description();
    }
    // Reached only if code holds a value outside the enumerators.
    return {};
}
