#include "Kelvane/capture/capture_error.h"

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
        return QStringLiteral("Allow Screen Recording before refreshing capture targets.");
    case Code::screen:
        return screenError.description();
    }
    return {};
}
