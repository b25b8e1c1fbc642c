/*
 * Turns a ScreenError's code into one English sentence, putting detail into the four texts that
 * have a place for it.
 */
#include "platform/screen/screen_error.h"

QString ScreenError::description() const
{
    // There is no default label, so a compiler that checks switches over enums can warn about a
    // new Code without a text.
    switch (code) {
    case Code::noDisplay:
        return QStringLiteral("No X11 display is available to capture: DISPLAY is not set.");
    case Code::cannotConnect:
        return QStringLiteral("Cannot connect to the X11 display %1.").arg(detail);
    case Code::waylandSession:
        return QStringLiteral("This is a Wayland session; screen capture needs an X11 session.");
    case Code::connectionLost:
        return QStringLiteral("The connection to the X server was lost.");
    case Code::extensionMissing:
        return QStringLiteral("The X server does not offer the %1 extension.").arg(detail);
    case Code::unsupportedPixelFormat:
        return QStringLiteral("The screen's pixel format cannot be captured (%1).").arg(detail);
    case Code::grabFailed:
        return QStringLiteral("The X server did not hand out the screen picture.");
    case Code::windowClosed:
        return QStringLiteral("The captured window was closed.");
    case Code::displayRemoved:
        return QStringLiteral("The captured display was disconnected.");
    case Code::invalidConfiguration:
        return QStringLiteral("The capture configuration is invalid: %1.").arg(detail);
    }
    // Reached when code holds no listed enumerator, for instance after a cast; the result is then
    // a null string.
    return {};
}
