#pragma once

#include "Kelvane/games/game_session_options.h"
#include "Kelvane/games/game_session_window.h"

#include <functional>
#include <vector>

struct ShareableContent;

// The outcome of one read of the session windows.
struct GameSessionSnapshot
{
    enum class State {
        disabled, // neither session switch is on
        ready, // windows were listed; the list may be empty
        needsPermission, // screen capture is not allowed here
        unavailable, // the window list could not be read
    };

    State state = State::disabled;
    std::vector<GameSessionWindow> windows; // largest first, at most 32; empty unless ready

    bool operator==(const GameSessionSnapshot &) const = default;
};

// Lists the windows of GeForce NOW and Wine processes and decides which
// can stand for a running game. No state; any thread.
namespace GameSessionProvider {

inline constexpr std::size_t windowLimit = 32;

using AccessTest = std::function<bool()>;
// The candidate windows; false when they could not be listed.
using WindowSource = std::function<std::optional<std::vector<GameSessionWindow>>(const GameSessionOptions &)>;

// Never fails: problems come back as the snapshot's state. Only the three
// switches of the options are read.
GameSessionSnapshot read(const GameSessionOptions &options, const AccessTest &hasAccess = {}, const WindowSource &windows = {});

// The screen layer's preflight (an X11 session this program may capture).
bool hasScreenCaptureAccess();

// The candidate windows of fresh shareable content, in its order; none when
// the X server could not be read. Blocks for a few round trips.
std::optional<std::vector<GameSessionWindow>> systemWindows(const GameSessionOptions &options);

// The listing rules over given content. `executablePath` reads the path of
// a process's program (empty when it cannot be read).
std::vector<GameSessionWindow> candidateWindows(
    const ShareableContent &content, const GameSessionOptions &options, const std::function<QString(pid_t)> &executablePath);

} // namespace GameSessionProvider
