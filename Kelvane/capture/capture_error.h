#pragma once

#include "platform/screen/screen_error.h"

#include <QString>

#include <utility>

// The failures of listing capture targets and making their filters, with
// the texts users read. Errors of the screen layer pass through unchanged.
struct CaptureError
{
    enum class Code { windowUnavailable, noDisplaysAvailable, displayUnavailable, permissionRequired, screen };

    Code code = Code::noDisplaysAvailable;
    QString windowName; // windowUnavailable
    ScreenError screenError; // screen

    static CaptureError windowUnavailable(QString name) { return {Code::windowUnavailable, std::move(name), {}}; }
    static CaptureError noDisplaysAvailable() { return {Code::noDisplaysAvailable, {}, {}}; }
    static CaptureError displayUnavailable() { return {Code::displayUnavailable, {}, {}}; }
    static CaptureError permissionRequired() { return {Code::permissionRequired, {}, {}}; }
    static CaptureError screen(ScreenError error) { return {Code::screen, {}, std::move(error)}; }

    QString errorDescription() const;

    bool operator==(const CaptureError &) const = default;
};
