#pragma once

#include "Kelvane/capture/capture_target.h"
#include "Kelvane/games/game_session_kind.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>

// One window of a session process (GeForce NOW or a Wine game), as listed.
// Equal when all fields are equal. The computed properties are pure and
// may be evaluated on any thread.
struct GameSessionWindow
{
    GameSessionKind kind = GameSessionKind::geforceNow;
    uint32_t windowID = 0;
    pid_t processID = 0;
    QString bundleID; // the owner's, case kept; may be empty
    QString title; // empty when the window has none
    double width = 0; // pixels (X11 points are pixels)
    double height = 0;
    int layer = 0; // only layer 0 is listed
    bool isOnScreen = false;
    bool allowsGeForceAppWindow = false; // listed while GeForce NOW's app-window mode was on

    // "<kind>-<pid>-<window>", for example "whisky-812-97".
    QString id() const;
    // The title's words in lower case, joined by single spaces.
    QString titleKey() const;
    // The title without the streaming brand, cut to 160 characters; none
    // when it says nothing about the game.
    std::optional<QString> meaningfulTitle() const;
    // The window may stand for a running game.
    bool isEligible() const;
    // The GeForce NOW client's own window, listed in its app-window mode.
    bool isGeForceClientWindow() const;
    // The window may be captured while off screen.
    bool allowsOffscreenCapture() const;
    CaptureTarget captureTarget() const;

    bool operator==(const GameSessionWindow &) const = default;
};
