#pragma once

#include <QString>

#include <utility>

// Why the X11 screen layer could not list, grab or keep capturing. Each case
// carries the text a user or a log reads.
struct ScreenError
{
    enum class Code {
        noDisplay, // DISPLAY is not set
        cannotConnect, // detail: the display name
        waylandSession, // an X11 connection exists but sees only XWayland clients
        connectionLost,
        extensionMissing, // detail: the extension's name
        unsupportedPixelFormat, // detail: what the server offered
        grabFailed,
        windowClosed,
        displayRemoved,
        invalidConfiguration, // detail: what is wrong
    };

    ScreenError() = default;
    ScreenError(Code code, QString detail = {})
        : code(code)
        , detail(std::move(detail))
    { }

    Code code = Code::grabFailed;
    QString detail;

    QString description() const;

    bool operator==(const ScreenError &) const = default;
};
