/*
 * Drives a detector through fake scan and session sources and checks when it scans, what it
 * publishes and what it stores. A test sets the fake's applications and windows, asks for a
 * refresh, waits for the returned future, and then reads the detector's state and the recorded
 * callback values. Holding a scan open lets a test change things in the middle of a pass. Settings
 * go to a file in a temporary folder, and workspace events come from a private notification
 * center, so a test sees only its own events.
 */
#include "Kelvane/games/game_detector.h"

#include "tests/games/detector_sources.h"
#include "tests/support/bounds.h"

#include "platform/core/notification_center.h"
#include "platform/core/user_defaults.h"
#include "platform/screen/workspace_events.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = GameSessionKind;
using State = GameSessionSnapshot::State;

// The last argument is the active state; every application built here is regular.
GameApplication app(pid_t pid, const char *name, std::optional<QString> bundleID = std::nullopt, bool isActive = false)
{
    return makeApplication(pid, name, std::move(bundleID), true, isActive);
}

// A game without any choice by the user, thanks to the publisher prefix. The pid doubles as the
// app number, so game(10, ...) gets com.valvesoftware.steam.app.10 and different pids have
// different identifiers.
GameApplication game(pid_t pid, const char *name, bool isActive = false)
{
    return app(pid, name, QStringLiteral("com.valvesoftware.steam.app.%1").arg(pid), isActive);
}

// A Wine window gets an empty bundle identifier whatever is passed, so only the streaming kind
// uses the last parameter. The pid ties the window to an application in the fake list.
GameSessionWindow window(Kind kind, pid_t pid, uint32_t id, const QString &title, double width = 1280, double height = 720,
    const QString &bundleID = QStringLiteral("com.nvidia.gfnpc.streamer"))
{
    return GameSessionWindow {kind, id, pid, kind == Kind::whisky ? QString() : bundleID, title, width, height, 0, true, false};
}

// The member order matters: defaults takes its path from folder and so must be declared after it.
// The detector holds pointers to these members, and each test keeps it in a local variable, which
// is destroyed before the fixture.
class GameDetectorTest : public ::testing::Test
{
protected:
    GameDetectorTest()
        : defaults(folder.filePath(QStringLiteral("settings.conf")))
    { }

    // Connects the detector to the fake sources and records each callback in changes, including
    // the empty value that reports the end of a game. Nothing is scanned yet; a test has to call
    // refresh() or start().
    std::unique_ptr<GameDetector> make(GameSessionOptions options = {}, std::chrono::milliseconds poll = GameDetector::defaultPollInterval)
    {
        auto detector = std::make_unique<GameDetector>(fake.sources(), &defaults, std::move(options), workspace, nullptr, poll);
        detector->setOnChange([this](const std::optional<DetectedGame> &game) { changes.push_back(game); });
        return detector;
    }

    // Checks that the file exists as well as the key, so a value that was only kept in memory does
    // not count as stored.
    bool stored() const { return QFile(defaults.filePath()).exists() && defaults.contains(GameSessionOptions::defaultsKey); }

    QTemporaryDir folder;
    UserDefaults defaults;
    NotificationCenter workspace;
    DetectorSources fake;
    std::vector<std::optional<DetectedGame>> changes;
};

} // namespace

// Both calls come before the event loop gets a chance to run the pass, so they join one scan, and
// both futures finish with it.
TEST_F(GameDetectorTest, RefreshCallsMadeTogetherShareOneTask)
{
    fake.apps = {game(10, "Portal 2")};
    auto detector = make();
    QSignalSpy refreshing(detector.get(), &GameDetector::isRefreshingChanged);
    const QFuture<void> first = detector->refresh();
    const QFuture<void> second = detector->refresh();
    EXPECT_TRUE(detector->isRefreshing());
    ASSERT_TRUE(finishes(first));
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(fake.scanCalls, 1);
    EXPECT_EQ(fake.sessionCalls, 0) << "no session switch is on: the reader is not called";
    EXPECT_FALSE(detector->isRefreshing());
    // One signal for the switch to refreshing and one for the switch back; the second call must
    // not add another pair.
    EXPECT_EQ(refreshing.count(), 2);
    ASSERT_TRUE(detector->currentGame().has_value());
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Portal 2"));
    EXPECT_TRUE(detector->isGameRunning());
    EXPECT_EQ(detector->sessions().state, State::disabled);
    // One pass that finds one game makes one callback, however many callers were waiting.
    ASSERT_EQ(changes.size(), 1u);
}

// A refresh asked for during a scan means that the running scan may already be out of date, so its
// result must not be shown.
TEST_F(GameDetectorTest, ARefreshDuringAScanThrowsThePassAwayAndRunsAnother)
{
    fake.apps = {game(10, "Old Game")};
    // With this set, each scan waits in fake.held until release() lets it go on, which gives the
    // test a fixed point in the middle of a pass.
    fake.holdScans = true;
    auto detector = make();
    const QFuture<void> first = detector->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.held.size() == 1; }, Bounds::hangMs));

    // This request arrives while the first scan is held. The pass in progress is then discarded
    // when it ends, and a new one begins.
    const QFuture<void> second = detector->refresh();
    fake.apps = {game(11, "New Game")};
    fake.release();
    // Waits for the second scan to be held in turn. At this moment the first pass is over and the
    // second has not delivered, so anything published now would have to come from the discarded
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.held.size() == 1; }, Bounds::hangMs)) << "a second pass runs";
    // The first caller also waits for the replacement pass; finishing its future now would let it
    // read a state without any game.
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(detector->currentGame().has_value()) << "the stale pass published nothing";
    EXPECT_TRUE(detector->detectedGames().empty());
    fake.release();
    ASSERT_TRUE(finishes(first));
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(fake.scanCalls, 2);
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("New Game"));
    // One callback for two scans: Old Game was not reported at any point.
    ASSERT_EQ(changes.size(), 1u);
}

TEST_F(GameDetectorTest, ARefreshAfterPublicationRunsOneMorePass)
{
    fake.apps = {game(10, "Portal 2")};
    auto detector = make();
    // Limits the handler to one extra request. Without the flag, each change of the current game
    // could ask for yet another pass.
    bool asked = false;
    QObject::connect(detector.get(), &GameDetector::currentGameChanged, detector.get(), [&] {
        if (!asked) {
            asked = true;
            detector->refresh();
        }
    });
    // The request made inside the signal comes after the scan but before the refresh has ended.
    // The outer future covers that additional pass too, which is why two scans are already counted
    // when it finishes.
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(fake.scanCalls, 2);
    EXPECT_FALSE(detector->isRefreshing());
}

// A pass works with the options it started with, so a change in the middle has to lead to another
// pass rather than to a mix of old and new settings.
TEST_F(GameDetectorTest, OptionsChangedDuringAScanAreReadByTheNextPass)
{
    fake.holdScans = true;
    auto detector = make();
    const QFuture<void> done = detector->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.held.size() == 1; }, Bounds::hangMs));
    // The second switch turns on Wine sessions. The held pass began with all switches off and so
    // does not call the session reader; the one that follows does, which gives exactly one call.
    detector->setSessionOptions({false, true, false, {}});
    fake.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.held.size() == 1; }, Bounds::hangMs));
    fake.release();
    ASSERT_TRUE(finishes(done));
    EXPECT_EQ(fake.sessionCalls, 1) << "only the second pass read sessions";
    EXPECT_TRUE(fake.lastOptions.whisky);
    EXPECT_EQ(detector->sessions().state, State::ready);
}

// Before start() neither events nor changed settings cause a scan. Afterwards each workspace event
// and the timer do.
TEST_F(GameDetectorTest, StartsOnceAndRefreshesOnWorkspaceEventsAndThePoll)
{
    // A short poll interval so that the last check does not have to wait for the default one.
    auto detector = make({}, std::chrono::milliseconds(300));
    workspace.post(WorkspaceEvents::didLaunchApplication);
    detector->setSelectedBundleIDs({QStringLiteral("org.example.Chosen")});
    // Runs the event loop for a moment, since a scan that was wrongly queued would not show up
    // before that.
    QTest::qWait(50);
    EXPECT_EQ(fake.scanCalls, 0) << "nothing refreshes before start";

    detector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.scanCalls == 1; }, Bounds::hangMs));
    EXPECT_EQ(fake.lastSelected, QSet<QString> {QStringLiteral("org.example.Chosen")});
    detector->start();
    // Waits until the detector is idle, so that scans belonging to start() are not counted among
    // those of the events below.
    ASSERT_TRUE(finishes(detector->refresh()));
    const int before = fake.scanCalls;
    for (const QString &name :
        {WorkspaceEvents::didLaunchApplication, WorkspaceEvents::didTerminateApplication, WorkspaceEvents::didActivateApplication}) {
        // Each event must add exactly one scan, and the loop waits for the end of that pass before
        // it posts the next. Events posted during a pass would be merged, and a doubled observer
        // could go unseen.
        const int calls = fake.scanCalls;
        workspace.post(name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.scanCalls == calls + 1 && !detector->isRefreshing(); }, Bounds::hangMs))
            << name.toStdString();
    }
    EXPECT_EQ(fake.scanCalls, before + 3) << "one observer per event, however often start() runs";

    // With nothing else happening, the poll refreshes on its own.
    const int polled = fake.scanCalls;
    // Two more scans are needed: a single one would not show that the timer repeats.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.scanCalls >= polled + 2; }, Bounds::hangMs));
}

// Follows the options from memory to the settings file: equal values are ignored, real changes are
// written at once, and a scan follows only once the detector has been started.
TEST_F(GameDetectorTest, SessionOptionsAreStoredOnRealChangeOnly)
{
    const GameSessionRule a {QUuid::createUuid(), Kind::whisky, QStringLiteral("a"), QStringLiteral("A")};
    const GameSessionRule b {QUuid::createUuid(), Kind::whisky, QStringLiteral("b"), QStringLiteral("B")};
    auto detector = make({true, false, false, {a, b}});
    QSignalSpy changed(detector.get(), &GameDetector::sessionOptionsChanged);
    detector->setSessionOptions({true, false, false, {a, b}});
    EXPECT_FALSE(stored()) << "an equal value writes nothing";
    EXPECT_EQ(changed.count(), 0);

    // The same two rules in reverse order. Since rules form a list, this is a different value, and
    // the stored copy must keep the new order.
    detector->setSessionOptions({true, false, false, {b, a}});
    EXPECT_EQ(changed.count(), 1) << "the order of the rules counts";
    EXPECT_EQ(GameSessionOptions::load(defaults), (GameSessionOptions {true, false, false, {b, a}}));
    QTest::qWait(50);
    EXPECT_EQ(fake.scanCalls, 0) << "an idle detector stores but does not refresh";

    detector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.scanCalls == 1 && !detector->isRefreshing(); }, Bounds::hangMs));
    // No refresh() is called here. The change alone has to bring the second scan, because the
    // detector is now running.
    detector->setSessionOptions({false, false, false, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.scanCalls == 2 && !detector->isRefreshing(); }, Bounds::hangMs));
    EXPECT_EQ(GameSessionOptions::load(defaults), GameSessionOptions {});
}

// Wine windows are only offered until the user confirms one. The test follows a confirmation from
// being rejected through being replaced to being dropped.
TEST_F(GameDetectorTest, WineWindowsNeedTheUsersWord)
{
    // Window and application share pid 20, and the application's identifier alone would make it a
    // game. With Wine sessions on, the window takes over that process, so the game does not show
    // up under the executable's name.
    const GameSessionWindow hades = window(Kind::whisky, 20, 97, QStringLiteral("Hades"));
    fake.apps = {app(20, "Hades.exe", QStringLiteral("com.valvesoftware.steam.app.1145360"))};
    fake.snapshot = {State::ready, {hades}};
    auto detector = make({false, true, false, {}});
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_TRUE(detector->detectedGames().empty()) << "the window's process is left to the window, which is not confirmed";
    EXPECT_FALSE(detector->isGameRunning());
    EXPECT_EQ(detector->sessionStatusText(),
        QStringLiteral("Game windows refreshed. Wine windows need confirmation before automatic detection."));

    // A name of white space changes nothing and runs no refresh.
    ASSERT_TRUE(finishes(detector->confirmSession(hades, QStringLiteral(" \n\t "), true)));
    EXPECT_EQ(fake.scanCalls, 1);
    EXPECT_TRUE(detector->confirmedSessions().empty());

    // The spaces around the name are removed. The last argument, false, asks for a confirmation
    // without a stored rule, which is why both the rules and the settings file stay empty.
    ASSERT_TRUE(finishes(detector->confirmSession(hades, QStringLiteral("  Hades  "), false)));
    EXPECT_EQ(fake.scanCalls, 2);
    ASSERT_TRUE(detector->currentGame().has_value());
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Hades"));
    EXPECT_TRUE(detector->currentGame()->wasChosenByUser);
    EXPECT_EQ(detector->currentGame()->sessionWindow, hades);
    EXPECT_TRUE(detector->sessionOptions().rules.empty()) << "a confirmation alone is not remembered";
    EXPECT_FALSE(stored());

    // 200 characters go in and 160 come out. The window is the one already confirmed, so this
    // replaces the earlier entry instead of adding a second.
    ASSERT_TRUE(finishes(detector->confirmSession(hades, QString(200, u'h'), false)));
    EXPECT_EQ(detector->currentGame()->name, QString(160, u'h')) << "the second name replaces the first, cut to 160 characters";

    // A new title ends the confirmation; a window no longer listed cannot be confirmed.
    fake.snapshot = {State::ready, {window(Kind::whisky, 20, 97, QStringLiteral("Hades - Options"))}};
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_TRUE(detector->confirmedSessions().empty());
    EXPECT_FALSE(detector->isGameRunning());
    EXPECT_EQ(changes.back(), std::nullopt);
    fake.snapshot = {State::ready, {}};
    ASSERT_TRUE(finishes(detector->refresh()));
    const int calls = fake.scanCalls;
    // The caller still holds a window value from an earlier pass. It is checked against the
    // current list, so no confirmation and no scan result from it.
    ASSERT_TRUE(finishes(detector->confirmSession(hades, QStringLiteral("Hades"), true)));
    EXPECT_EQ(fake.scanCalls, calls);
    EXPECT_TRUE(detector->confirmedSessions().empty());
}

// A remembered confirmation becomes a rule made of kind and title key, which can name windows the
// user has not confirmed, in other processes and with other window numbers.
TEST_F(GameDetectorTest, RememberedRulesNameLaterWindows)
{
    const GameSessionWindow first = window(Kind::whisky, 20, 97, QStringLiteral("HADES"));
    // Has the same title key as the Wine window but the other kind. Replacing or removing the Wine
    // rule must leave this one alone, so the key by itself does not identify a rule.
    const GameSessionRule otherKind {QUuid::createUuid(), Kind::geforceNow, QStringLiteral("hades"), QStringLiteral("Stream")};
    fake.apps = {app(20, "Hades.exe")};
    fake.snapshot = {State::ready, {first}};
    auto detector = make({true, true, false, {otherKind}});
    ASSERT_TRUE(finishes(detector->refresh()));
    ASSERT_TRUE(finishes(detector->confirmSession(first, QStringLiteral("Hades I"), true)));
    // Confirming the same kind and title again replaces the rule. The list holds two in the end,
    // the streaming rule and one Wine rule with the newer name, and not three.
    ASSERT_TRUE(finishes(detector->confirmSession(first, QStringLiteral("Hades II"), true)));
    const std::vector<GameSessionRule> rules = detector->sessionOptions().rules;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0], otherKind) << "a rule of the other kind stays";
    EXPECT_EQ(rules[1].kind, Kind::whisky);
    // The key is the title in lower case, so HADES is stored as hades. Together with trimming,
    // this is what lets "  hades " match further down.
    EXPECT_EQ(rules[1].titleKey, QStringLiteral("hades"));
    EXPECT_EQ(rules[1].gameName, QStringLiteral("Hades II"));
    EXPECT_EQ(GameSessionOptions::load(defaults).rules, rules);

    // A later window with the same kind and title, in another process, is named by the rule.
    const GameSessionWindow later = window(Kind::whisky, 30, 12, QStringLiteral("  hades "));
    fake.apps = {app(30, "Hades.exe")};
    fake.snapshot = {State::ready, {later}};
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_TRUE(detector->confirmedSessions().empty());
    ASSERT_TRUE(detector->currentGame().has_value());
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Hades II"));
    EXPECT_TRUE(detector->currentGame()->wasChosenByUser);

    // Forgetting: an unknown id does nothing; the rule's id removes it and the confirmations of its windows.
    const int calls = fake.scanCalls;
    ASSERT_TRUE(finishes(detector->forgetSessionRule(QUuid::createUuid())));
    EXPECT_EQ(fake.scanCalls, calls);
    // Confirms the window by hand on top of the rule. Removing only the rule would leave the
    // window named by this confirmation, so forgetting has to drop both before the game
    // disappears.
    ASSERT_TRUE(finishes(detector->confirmSession(later, QStringLiteral("Confirmed"), false)));
    ASSERT_TRUE(finishes(detector->forgetSessionRule(rules[1].id)));
    EXPECT_EQ(detector->sessionOptions().rules, std::vector<GameSessionRule> {otherKind});
    EXPECT_TRUE(detector->confirmedSessions().empty());
    EXPECT_FALSE(detector->isGameRunning());
}

// A title that holds nothing but the brand says nothing about the game. A rule for it would give
// one game's name to every stream with that title, so the request to remember is ignored while the
// confirmation itself is kept.
TEST_F(GameDetectorTest, AStreamTitledOnlyWithTheBrandIsConfirmedButNotRemembered)
{
    const GameSessionWindow stream = window(Kind::geforceNow, 40, 5, QStringLiteral("GeForce NOW"));
    fake.apps = {app(40, "GeForce NOW", QStringLiteral("com.nvidia.gfnpc.streamer"))};
    fake.snapshot = {State::ready, {stream}};
    auto detector = make({true, false, false, {}});
    ASSERT_TRUE(finishes(detector->refresh()));
    ASSERT_TRUE(detector->currentGame().has_value());
    // Streams need no confirmation, unlike Wine windows. With no game in the title a general name
    // is used, and the game does not count as chosen.
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("GeForce NOW session"));
    EXPECT_FALSE(detector->currentGame()->wasChosenByUser);
    ASSERT_TRUE(finishes(detector->confirmSession(stream, QStringLiteral("Fortnite"), true)));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Fortnite"));
    EXPECT_TRUE(detector->sessionOptions().rules.empty());
    EXPECT_FALSE(stored());
}

// While session detection is on, a stream is represented by its window. Listing the client's
// processes as well would show one stream twice, so even the user's choice does not bring them in.
TEST_F(GameDetectorTest, TheStreamingClientsOwnProcessesAreNeverApplicationGames)
{
    fake.apps = {app(50, "GeForce NOW", QStringLiteral("com.nvidia.gfnpc.streamer")),
        app(51, "Container", QStringLiteral("com.nvidia.nvcontainer")), app(52, "Whisky", QStringLiteral("com.pelmor.whisky")),
        game(53, "Portal 2")};
    auto detector = make({true, true, false, {}});
    const QSet<QString> everything {
        QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("com.nvidia.nvcontainer"), QStringLiteral("com.pelmor.whisky")};
    detector->setSelectedBundleIDs(everything);
    ASSERT_TRUE(finishes(detector->refresh()));
    ASSERT_EQ(detector->detectedGames().size(), 1u);
    EXPECT_EQ(detector->detectedGames().front().name, QStringLiteral("Portal 2"));

    // Empty options turn both services off. The three chosen identifiers then count like any
    // others, and together with Portal 2 they make four games.
    detector->setSessionOptions({});
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->detectedGames().size(), 4u) << "with session detection off, chosen ones are games again";
}

// Walks one detector through a series of changes, each building on the state left by the one
// before, so the order of the steps matters.
TEST_F(GameDetectorTest, TheCurrentGameWithSessionGames)
{
    // The brand at the end of the title is cut off to get the name of the game: "Cyberpunk 2077 -
    // GeForce NOW" becomes "Cyberpunk 2077".
    GameSessionWindow stream = window(Kind::geforceNow, 60, 7, QStringLiteral("Cyberpunk 2077 - GeForce NOW"));
    fake.apps = {app(60, "GeForce NOW", QStringLiteral("com.nvidia.gfnpc.streamer")), game(61, "Portal 2")};
    fake.snapshot = {State::ready, {stream}};
    auto detector = make({true, false, false, {}});
    ASSERT_TRUE(finishes(detector->refresh()));
    ASSERT_EQ(detector->detectedGames().size(), 2u);
    EXPECT_EQ(detector->detectedGames()[0].name, QStringLiteral("Portal 2")) << "application games first";
    EXPECT_EQ(detector->detectedGames()[1].name, QStringLiteral("Cyberpunk 2077"));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Portal 2")) << "no active game: the first application game";

    // Activating the stream's process makes the stream current.
    fake.apps[0].isActive = true;
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Cyberpunk 2077"));

    // With no active game, the current game stays while its capture target holds, even when another game starts.
    fake.apps[0].isActive = false;
    // The terminal is active but no game, so no game is active. "Another Game" sorts before
    // "Portal 2" and would be picked in a fresh choice; keeping the stream shows that the previous
    // choice is held.
    fake.apps.push_back(app(62, "Terminal", QStringLiteral("org.example.Terminal"), true));
    fake.apps.push_back(game(55, "Another Game"));
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Cyberpunk 2077"));
    const std::size_t changesBefore = changes.size();

    // A new title or size replaces the game (and its name) and tells the callback.
    stream.title = QStringLiteral("Cyberpunk 2077: Phantom Liberty - GeForce NOW");
    stream.width = 1920;
    stream.height = 1080;
    fake.snapshot = {State::ready, {stream}};
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Cyberpunk 2077: Phantom Liberty"));
    EXPECT_EQ(detector->currentGame()->sessionWindow->width, 1920);
    EXPECT_EQ(changes.size(), changesBefore + 1);

    // Activating another game's application moves the choice there.
    fake.apps[2].isActive = false;
    fake.apps[3].isActive = true;
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Another Game"));

    // Nothing at all: no game, and the callback hears it.
    fake.apps.clear();
    fake.snapshot = {State::ready, {}};
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_FALSE(detector->currentGame().has_value());
    EXPECT_TRUE(detector->detectedGames().empty());
    EXPECT_EQ(changes.back(), std::nullopt);
    const std::size_t settled = changes.size();
    // Repeats the empty state. The callback runs on a change only, so a second pass with no game
    // adds nothing.
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(changes.size(), settled) << "an equal choice calls nothing";
}

// Each step adds a stronger reason: first by name, then chosen by the user, then active. Since the
// current game changes at each step, holding on to the previous game ranks below both a choice and
// an active game.
TEST_F(GameDetectorTest, ChosenGamesAndTheActiveGameWin)
{
    fake.apps = {game(70, "Alpha"), app(71, "Chosen Tool", QStringLiteral("org.example.Tool")),
        app(72, "Steam", QStringLiteral("com.valvesoftware.Steam"))};
    auto detector = make();
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Alpha"));
    EXPECT_EQ(detector->detectedGames().size(), 1u) << "a launcher is no game";

    detector->setSelectedBundleIDs({QStringLiteral("org.example.Tool")});
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Chosen Tool")) << "a chosen game wins";

    fake.apps[0].isActive = true;
    ASSERT_TRUE(finishes(detector->refresh()));
    EXPECT_EQ(detector->currentGame()->name, QStringLiteral("Alpha")) << "the active game wins";
}

// Each row gives the switches, the result of the window check and whether the streaming client
// runs, together with the one text expected for them.
TEST_F(GameDetectorTest, SessionStatusTexts)
{
    struct Case
    {
        const char *what;
        GameSessionOptions options;
        GameSessionSnapshot snapshot;
        bool clientRunning;
        const char *text;
    };
    const GameSessionWindow wine = window(Kind::whisky, 80, 1, QStringLiteral("Game"));
    // The order of the checks shows in the rows: with a Wine window listed and the client open,
    // the waiting text is used and not the one for listed windows. The third switch selects
    // between the two waiting texts, as the hint about buffering is only of use while it is off.
    const Case cases[] = {
        {"both off", {}, {}, false, "Enable a service to recognize its game sessions."},
        {"nothing listed", {false, true, false, {}}, {State::ready, {}}, false,
            "No supported game windows found. Start a session, then refresh."},
        {"windows listed", {false, true, false, {}}, {State::ready, {wine}}, false,
            "Game windows refreshed. Wine windows need confirmation before automatic detection."},
        {"no permission", {true, false, false, {}}, {State::needsPermission, {}}, false,
            "Allow screen capture in Capture before checking game windows."},
        {"unavailable", {true, false, false, {}}, {State::unavailable, {}}, false, "Could not check game windows. Try refreshing again."},
        {"the client waits, app windows on", {true, true, true, {}}, {State::ready, {wine}}, true,
            "GeForce NOW is open. Waiting for its main window; try Refresh sessions."},
        {"the client waits", {true, false, false, {}}, {State::ready, {}}, true,
            "GeForce NOW is open. Waiting for a game-stream window. For games in the main app, enable automatic GeForce NOW window "
            "buffering in "
            "Games."},
    };
    // A new detector for every row keeps windows and confirmations of one row from affecting the
    // next. The identifier in capitals requires the client to be found without regard to letter
    // case.
    for (const auto &c : cases) {
        fake.snapshot = c.snapshot;
        fake.apps = c.clientRunning ? std::vector {app(81, "GeForce NOW", QStringLiteral("COM.NVIDIA.GFNPC.MALL"))}
                                    : std::vector<GameApplication> {};
        auto detector = make(c.options);
        ASSERT_TRUE(finishes(detector->refresh()));
        EXPECT_EQ(detector->sessionStatusText(), QString::fromUtf8(c.text)) << c.what;
    }
}

// Destroying a detector in the middle of a scan must not leave a caller waiting for ever, nor let
// the scan's result reach the destroyed object.
TEST_F(GameDetectorTest, AReleasedDetectorLeavesNoWaiterBehind)
{
    fake.holdScans = true;
    auto detector = make();
    detector->start();
    const QFuture<void> waiting = detector->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.held.size() == 1; }, Bounds::hangMs));
    // The scan is still held at this point, so the future can only finish because the destructor
    // completes it.
    detector.reset();
    EXPECT_TRUE(finishes(waiting));
    // Lets the held scan end after its detector is gone, then posts an event. The count stays at
    // one, so the observers that start() added were removed with the detector.
    fake.release();
    workspace.post(WorkspaceEvents::didLaunchApplication);
    QTest::qWait(20);
    EXPECT_EQ(fake.scanCalls, 1);
}
