/*
 * Drives GameSessionProvider without a real screen or process table: the access check, the window
 * source and the process path lookup are passed in as callables, so a case can fix their answers
 * and count or record the calls. read() turns those answers into a snapshot holding a state and a
 * sorted, filtered window list, while candidateWindows() picks session windows out of the screen's
 * content. The helpers build windows that pass the filters unless told otherwise, and the cases
 * then change the property under test.
 */
#include "Kelvane/games/game_session_provider.h"

#include "platform/screen/shareable_content.h"

#include <gtest/gtest.h>

namespace {

using Kind = GameSessionKind;
using State = GameSessionSnapshot::State;

// Callers pass the pid before the window ID, the reverse of the struct's own field order, so
// window(kind, 7, 1, ...) is window 1 of process 7.
GameSessionWindow window(Kind kind, pid_t pid, uint32_t id, double width, double height,
    const QString &bundleID = QStringLiteral("com.nvidia.gfnpc.streamer"), bool allowsApp = false)
{
    return GameSessionWindow {kind, id, pid, bundleID, QStringLiteral("Game %1").arg(id), width, height, 0, true, allowsApp};
}

// A window of the GeForce NOW client rather than of a stream; its bundle ID counts as a session
// only together with the flag set here.
GameSessionWindow client(pid_t pid, uint32_t id, double width)
{
    return window(Kind::geforceNow, pid, id, width, 600, QStringLiteral("com.nvidia.gfnpc.mall"), true);
}

// Keeps the snapshot's order, so comparing with a list checks the sorting as well as the
// membership.
std::vector<uint32_t> ids(const GameSessionSnapshot &snapshot)
{
    std::vector<uint32_t> list;
    for (const auto &w : snapshot.windows)
        list.push_back(w.windowID);
    return list;
}

ScreenWindow screenWindow(
    uint32_t id, pid_t pid, const QString &bundleID, const QString &name, const QString &title, QRect frame = {0, 0, 800, 600})
{
    ScreenWindow w;
    w.id = id;
    w.pid = pid;
    w.title = title;
    w.frame = frame;
    w.isOnScreen = true;
    w.owningApplication = RunningApplication {pid, bundleID, name};
    return w;
}

} // namespace

TEST(GameSessionProvider, SwitchesAccessAndFailuresBecomeStates)
{
    // The callbacks share these counters and nothing resets them, so the order of the expectations
    // matters: sourceCalls is still 0 after the refused read because no earlier read got as far as
    // the source.
    int accessCalls = 0;
    int sourceCalls = 0;
    const auto allowed = [&] {
        ++accessCalls;
        return true;
    };
    const auto refused = [&] {
        ++accessCalls;
        return false;
    };
    const auto listing = [&](const GameSessionOptions &) -> std::optional<std::vector<GameSessionWindow>> {
        ++sourceCalls;
        // Returns a Wine window whatever the options say, which lets the last expectation show
        // that read() filters by kind itself and does not rely on its source.
        return std::vector {window(Kind::whisky, 1, 1, 800, 600, QString())};
    };
    const auto failing = [&](const GameSessionOptions &) -> std::optional<std::vector<GameSessionWindow>> {
        ++sourceCalls;
        return std::nullopt;
    };

    // The option fields are geforceNow, whisky, geforceNowAppWindow and rules. The app-window
    // switch is on here, yet it does not start a read by itself.
    EXPECT_EQ(GameSessionProvider::read({false, false, true, {}}, allowed, listing), GameSessionSnapshot {});
    EXPECT_EQ(accessCalls + sourceCalls, 0) << "both switches off: nothing is asked";
    // Access is asked before the source, so a refusal ends the read with nothing listed.
    EXPECT_EQ(GameSessionProvider::read({false, true, false, {}}, refused, listing).state, State::needsPermission);
    EXPECT_EQ(sourceCalls, 0);
    // A source that returns nullopt has failed and gives unavailable; a list that merely ends up
    // empty, as in the last case, is still ready.
    EXPECT_EQ(GameSessionProvider::read({false, true, false, {}}, allowed, failing), (GameSessionSnapshot {State::unavailable, {}}));
    const auto ready = GameSessionProvider::read({false, true, false, {}}, allowed, listing);
    EXPECT_EQ(ready.state, State::ready);
    EXPECT_EQ(ready.windows.size(), 1u);
    EXPECT_EQ(GameSessionProvider::read({true, false, false, {}}, allowed, listing), (GameSessionSnapshot {State::ready, {}}))
        << "a window of a kind that is switched off is dropped";
}

TEST(GameSessionProvider, LargestFirstOneStreamPerProcessAtMost32)
{
    const auto allowed = [] { return true; };
    const GameSessionOptions both {true, true, false, {}};
    const auto from
        = [](std::vector<GameSessionWindow> windows) { return [windows](const GameSessionOptions &) { return std::optional(windows); }; };

    // Process 7 keeps only its larger stream, window 2 (2073600 square points against 480000),
    // while both Wine windows of process 8 stay. Window 4 has 786432 and comes next; 3 and 5 tie
    // at 480000 and keep their input order. Window 6 is 319 wide, one short of the minimum.
    const auto mixed = GameSessionProvider::read(both, allowed,
        from({window(Kind::geforceNow, 7, 1, 800, 600), window(Kind::geforceNow, 7, 2, 1920, 1080),
            window(Kind::whisky, 8, 3, 800, 600, QString()), window(Kind::whisky, 8, 4, 1024, 768, QString()),
            window(Kind::whisky, 9, 5, 800, 600, QString()), window(Kind::geforceNow, 10, 6, 319, 600)}));
    EXPECT_EQ(ids(mixed), (std::vector<uint32_t> {2, 4, 3, 5}))
        << "largest first, equal areas in order; one stream per process; too narrow left out";

    std::vector<GameSessionWindow> many;
    // Widths run from 401 to 440 at one height, so the area grows with the ID. Sorted largest
    // first and cut to 32, the list runs from 40 down to 9; cutting before sorting would keep 1 to
    // 32 instead.
    for (uint32_t i = 1; i <= 40; ++i)
        many.push_back(window(Kind::whisky, pid_t(i), i, 400 + i, 400, QString()));
    const auto capped = GameSessionProvider::read(both, allowed, from(many));
    ASSERT_EQ(capped.windows.size(), GameSessionProvider::windowLimit);
    EXPECT_EQ(capped.windows.front().windowID, 40u);
    EXPECT_EQ(capped.windows.back().windowID, 9u);
}

TEST(GameSessionProvider, TheClientsOwnWindowCountsOnlyWithoutAStream)
{
    const auto allowed = [] { return true; };
    const GameSessionOptions appWindows {true, false, true, {}};
    // Off screen on purpose: the flag set by client() is what lets the window through all the
    // same.
    GameSessionWindow hiddenClient = client(3, 1, 900);
    hiddenClient.isOnScreen = false;
    const auto alone = GameSessionProvider::read(
        appWindows, allowed, [&](const GameSessionOptions &) { return std::optional(std::vector {hiddenClient}); });
    ASSERT_EQ(ids(alone), std::vector<uint32_t> {1});
    EXPECT_EQ(std::get<CaptureTarget::Window>(alone.windows[0].captureTarget().value).name, QStringLiteral("GeForce NOW window"));
    EXPECT_TRUE(alone.windows[0].allowsOffscreenCapture());

    // The client window is the larger one (900 by 600 against 640 by 480) and belongs to another
    // process, so neither the size order nor the one-stream-per-process rule explains its absence:
    // a stream displaces it.
    const auto withStream = GameSessionProvider::read(appWindows, allowed, [&](const GameSessionOptions &) {
        return std::optional(std::vector {hiddenClient, window(Kind::geforceNow, 4, 2, 640, 480)});
    });
    EXPECT_EQ(ids(withStream), std::vector<uint32_t> {2});

    // The window still carries its own flag here, so read() has to check the current options as
    // well.
    const auto modeOff = GameSessionProvider::read(
        {true, false, false, {}}, allowed, [&](const GameSessionOptions &) { return std::optional(std::vector {client(3, 1, 900)}); });
    EXPECT_TRUE(modeOff.windows.empty()) << "an app window listed under the mode does not count once the mode is off";
}

TEST(GameSessionProvider, ListsCandidatesFromTheWindowsOfTheScreen)
{
    ShareableContent content;
    content.windows = {
        screenWindow(1, 100, QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("GeForce NOW"),
            QStringLiteral("Hades - GeForce NOW \u2014 Mozilla Firefox")),
        screenWindow(2, 101, QString(), QStringLiteral("Hades.exe"), QStringLiteral("Hades")),
        screenWindow(3, 102, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), QStringLiteral("Notes")),
        screenWindow(4, 103, QString(), QStringLiteral("tool"), QStringLiteral("Tool")),
        screenWindow(5, 101, QString(), QStringLiteral("Hades.exe"), QStringLiteral("Small"), QRect(0, 0, 319, 600)),
        screenWindow(6, 104, QStringLiteral("com.nvidia.gfnpc.mall"), QStringLiteral("GeForce NOW"), QStringLiteral("Library")),
        screenWindow(7, 105, QStringLiteral("org.example.Wine.Tool"), QStringLiteral("Tool"), QStringLiteral("Wine tool")),
        screenWindow(10, 106, QStringLiteral("com.valvesoftware.steam.app.1091500"), QStringLiteral("Cyberpunk 2077"),
            QStringLiteral("Cyberpunk 2077")),
        screenWindow(11, 107, QStringLiteral("com.valvesoftware.steam.app.570"), QStringLiteral("Dota 2"), QStringLiteral("Dota 2")),
        screenWindow(12, 108, QString(), QStringLiteral("notepad.exe"), QStringLiteral("Untitled - Notepad"), QRect(0, 0, 1018, 742)),
        screenWindow(13, 109, QStringLiteral("com.valvesoftware.steam.app.1091500"), QStringLiteral("Cyberpunk 2077"),
            QStringLiteral("Cyberpunk 2077")),
    };
    // Index 5 is window 6, the client's own window, so the app mode below has to accept it off
    // screen.
    content.windows[5].isOnScreen = false;
    ScreenWindow panel = screenWindow(8, 101, QString(), QStringLiteral("Hades.exe"), QStringLiteral("Panel"));
    // Same process as the listed Hades window, so the layer is what keeps this one out.
    panel.layer = WindowLayer::dock;
    content.windows.push_back(panel);
    ScreenWindow orphan = screenWindow(9, 0, QString(), QString(), QStringLiteral("Orphan"));
    // Without an owning application there is no identity to judge, and the window is neither
    // listed nor looked up.
    orphan.owningApplication.reset();
    content.windows.push_back(orphan);

    // Records each lookup in order. Process 101 owns windows 2, 5 and 8 but may appear once, so a
    // repeated lookup would fail the comparison below.
    std::vector<pid_t> looked;
    const auto paths = [&](pid_t pid) -> QString {
        looked.push_back(pid);
        if (pid == 101)
            return QStringLiteral("/home/u/.local/share/lutris/runners/wine/ge/bin/wine64-preloader");
        if (pid == 105) // a program of that name, but no loader of a Wine build
            return QStringLiteral("/home/u/bin/wine64");
        if (pid == 106) // a custom Proton
            return QStringLiteral("/home/u/.steam/root/compatibilitytools.d/GE-Proton9-20/files/bin/wine64-preloader");
        if (pid == 107) // a native game
            return QStringLiteral("/home/u/.local/share/Steam/steamapps/common/dota 2 beta/game/bin/linuxsteamrt64/dota2");
        if (pid == 108) // the distribution's Wine
            return QStringLiteral("/usr/lib/wine/wine64");
        if (pid == 109) // Valve's Proton
            return QStringLiteral("/home/u/.local/share/Steam/steamapps/common/Proton 8.0/dist/bin/wine64-preloader");
        return QString();
    };

    // With the app-window switch off, window 6 is left out. The size is asserted first because the
    // lines below index into the result.
    const auto windows = GameSessionProvider::candidateWindows(content, {true, true, false, {}}, paths);
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[0],
        (GameSessionWindow {Kind::geforceNow, 1, 100, QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("Hades - GeForce NOW"),
            800, 600, 0, true, false}))
        << "a browser's suffix is taken off the stream's title";
    EXPECT_EQ(windows[1].kind, Kind::whisky);
    EXPECT_EQ(windows[1].windowID, 2u);
    EXPECT_EQ(windows[1].title, QStringLiteral("Hades"));
    EXPECT_EQ(windows[2].windowID, 10u) << "a Steam game under a custom Proton is a Wine session";
    EXPECT_EQ(windows[2].kind, Kind::whisky);
    EXPECT_EQ(
        windows[3], (GameSessionWindow {Kind::whisky, 12, 108, QString(), QStringLiteral("Untitled - Notepad"), 1018, 742, 0, true, false}))
        << "a program of the distribution's Wine is a Wine session";
    EXPECT_EQ(looked, (std::vector<pid_t> {101, 103, 105, 106, 107, 108, 109}))
        << "a process whose identity shows no sign of Wine (and is no Steam game) is never looked up";

    // Both the stream and the client's window are candidates here; dropping the client when a
    // stream exists is left to read(). Wine windows are gone because their switch is off.
    const auto appMode = GameSessionProvider::candidateWindows(content, {true, false, true, {}}, paths);
    ASSERT_EQ(appMode.size(), 2u);
    EXPECT_EQ(appMode[1].windowID, 6u);
    EXPECT_TRUE(appMode[1].allowsGeForceAppWindow);
    EXPECT_FALSE(appMode[1].isOnScreen);
    EXPECT_TRUE(GameSessionProvider::candidateWindows(content, {false, false, false, {}}, paths).empty());
}
