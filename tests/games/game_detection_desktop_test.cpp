/*
 * Runs a GameDetector on its system sources against real child processes, windows on a test
 * display and desktop entries written to a temporary home, then checks which programs it lists,
 * names and reports as games. The fixture prepares that home and empties the window manager's
 * properties around each test. A test first starts its programs and windows, then builds the
 * detector on a settings file of its own. The first test starts the detector and waits for its
 * change reports. The others call refresh(), wait for it to finish and read the lists it leaves,
 * so a change to entries, windows or chosen games shows up in the checks after the next refresh.
 */
#include "Kelvane/games/game_detector.h"

#include "tests/games/detector_sources.h"
#include "tests/support/bounds.h"
#include "tests/support/child_process.h"
#include "tests/support/distribution_game.h"
#include "tests/support/test_display.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/x_client_program.h"

#include "platform/applications/application_identity.h"
#include "platform/core/user_defaults.h"
#include "platform/screen/workspace_events.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The whole desktop: real processes, real windows on the test display and a
// home with a Steam library, for the detector's real sources.
class DesktopDetectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        // The manifest ties app 620 to a name. The Steam test starts a process with SteamAppId=620
        // in its environment and expects a game whose identifier ends in 620 and whose name is the
        // one written here.
        writeTestFile(home.filePath(QStringLiteral(".local/share/Steam/steamapps/appmanifest_620.acf")),
            "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Portal 2\"\n}\n");
        // The client list and the active window belong to the display, which all tests of the
        // process share, so they are emptied before a test as well as after it. Zero stands for no
        // active window.
        X11TestWindow::setClientList({});
        X11TestWindow::setActiveWindow(0);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped or failed, so the same condition is
        // asked again here. Without it the calls below would reach for an X server that is not
        // there.
        if (!TestServices::missingX11().empty())
            return;
        X11TestWindow::setClientList({});
        X11TestWindow::setActiveWindow(0);
    }

    // Must stay above m_environment: members are built in the order of declaration, and that
    // initializer already reads home.path(). On the way out the environment object goes first,
    // while the folder still exists.
    QTemporaryDir home;
    QTemporaryDir settings;

private:
    // HOME and XDG_DATA_HOME both point into the temporary home, so the manifest above and the
    // entries that tests write under .local/share/applications are found in place of those of the
    // person running the tests.
    ScopedEnvironment m_environment {
        {"HOME", home.path().toUtf8()}, {"XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8()}};
};

} // namespace

// Follows one game through both of its changes. The process carries the app id in its environment,
// and the window carries the process id, which is how the two belong together.
TEST_F(DesktopDetectionTest, ASteamGameIsDetectedUntilItQuits)
{
    // The event source and the settings are declared before the detector, so they outlive it; the
    // detector is handed a plain pointer to the settings.
    WorkspaceEvents events;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {}, events.center());
    std::vector<std::optional<DetectedGame>> changes;
    // Set before start(), so that the report of the game's arrival is recorded too. The count at
    // the end depends on it.
    detector.setOnChange([&](const std::optional<DetectedGame> &game) { changes.push_back(game); });

    auto steam = std::make_unique<ChildProcess>(ChildProcess::Options {.environment = {QStringLiteral("SteamAppId=620")}});
    auto window
        = std::make_unique<X11TestWindow>(X11TestWindow::Options {.title = "Portal 2", .pid = steam->pid(), .className = "portal2_linux"});
    // The window is listed before the detector starts, so the game can already be found in its
    // first look at the desktop.
    X11TestWindow::setClientList({window->id()});
    detector.start();
    // A fatal check, because the lines below dereference currentGame(), which is empty while no
    // game runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detector.isGameRunning(); }, Bounds::hangMs));
    EXPECT_EQ(detector.currentGame()->name, QStringLiteral("Portal 2"));
    EXPECT_EQ(detector.currentGame()->bundleIdentifier, QStringLiteral("com.valvesoftware.steam.app.620"));
    EXPECT_EQ(detector.currentGame()->processIdentifier, steam->pid());

    // The quit reaches the detector through the window manager's list, not the poll.
    X11TestWindow::setClientList({});
    window.reset();
    steam.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !detector.isGameRunning(); }, Bounds::hangMs));
    // One report for the start and one for the quit. A repeated report of the same game would make
    // this 3. The fatal check also makes sure that back() has an element to return.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), std::nullopt);
}

// Covers two kinds of window whose process is not the game itself: a Windows program inside Wine's
// loader, and a stream inside a browser.
TEST_F(DesktopDetectionTest, WineAndGeForceNowWindowsBecomeSessions)
{
    // Copies of sleep stand in for the loader and the browser, so the processes run from files
    // with the right names and folders without either program being installed. The folder is
    // declared before the processes and therefore removed after they are gone.
    QTemporaryDir programs;
    const QString loader = ChildProcess::copyProgram(QStringLiteral("/bin/sleep"),
        programs.filePath(QStringLiteral("lutris/runners/wine/wine-ge/bin")), QStringLiteral("wine64-preloader"));
    const QString chrome
        = ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), programs.filePath(QStringLiteral("browser")), QStringLiteral("chrome"));
    // The program file is the loader, while the first argument is the Windows path, so the game's
    // own name, Hades.exe, appears in the command line and not in the path of the running file.
    ChildProcess wine({.program = loader, .argv0 = QStringLiteral("C:\\Games\\Hades\\Hades.exe")});
    ChildProcess browser({.program = chrome});
    X11TestWindow wineWindow(
        {.frame = {0, 0, 1024, 768}, .title = "Hades", .pid = wine.pid(), .instanceName = "hades.exe", .className = "hades.exe"});
    X11TestWindow streamWindow({.frame = {200, 100, 800, 600},
        .title = "Cyberpunk 2077 - GeForce NOW - Google Chrome",
        .pid = browser.pid(),
        .className = "Google-chrome"});
    X11TestWindow::setClientList({wineWindow.id(), streamWindow.id()});

    // Nothing is posted to this center, and the detector is not started: refresh() alone drives
    // the detection, which keeps the result of each step predictable.
    NotificationCenter workspace;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {true, true, false, {}}, workspace);
    ASSERT_TRUE(finishes(detector.refresh()));
    ASSERT_EQ(detector.sessions().state, GameSessionSnapshot::State::ready);
    // The size is checked fatally before windows[0] and windows[1] are read. The sessions are
    // expected in the order of the client list above: the Wine window first, the stream second.
    ASSERT_EQ(detector.sessions().windows.size(), 2u);
    const GameSessionWindow &hades = detector.sessions().windows[0];
    EXPECT_EQ(hades.kind, GameSessionKind::whisky);
    EXPECT_EQ(hades.processID, wine.pid());
    const GameSessionWindow &stream = detector.sessions().windows[1];
    EXPECT_EQ(stream.kind, GameSessionKind::geforceNow);
    // The session is identified as the streaming service although its process is a program called
    // chrome.
    EXPECT_EQ(stream.bundleID, QStringLiteral("com.nvidia.gfnpc.streamer"));
    // The title is cut down to the game: "Cyberpunk 2077 - GeForce NOW - Google Chrome" has to
    // lose both the service and the browser.
    EXPECT_EQ(stream.meaningfulTitle(), QStringLiteral("Cyberpunk 2077"));

    ASSERT_EQ(detector.detectedGames().size(), 1u) << "the Wine window waits for confirmation";
    EXPECT_EQ(detector.currentGame()->name, QStringLiteral("Cyberpunk 2077"));
    // The capture target must point at the browser's own window and process, but with the
    // identifier and label of the streaming session.
    EXPECT_EQ(detector.currentGame()->sessionWindow->captureTarget(),
        CaptureTarget::window(
            streamWindow.id(), browser.pid(), QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("GeForce NOW session"), false));

    // Confirming turns the waiting session into a game, so the list grows from 1 to 2 with Hades
    // at the front. Called with true here, it must also leave one rule in the stored options,
    // which is read back from the settings rather than from the detector.
    ASSERT_TRUE(finishes(detector.confirmSession(hades, QStringLiteral("Hades"), true)));
    ASSERT_EQ(detector.detectedGames().size(), 2u);
    EXPECT_EQ(detector.detectedGames()[0].name, QStringLiteral("Hades"));
    EXPECT_EQ(GameSessionOptions::load(defaults).rules.size(), 1u);
}

namespace {

// A Windows program run by the distribution's own Wine ("wine notepad"), in
// a fresh prefix of its own; every process of that prefix ends with the test.
class WineProgram final
{
public:
    static constexpr const char *loader = "/usr/lib/wine/wine64";

    WineProgram(const QString &prefix, const QString &program)
    {
        // Starts out empty rather than as a copy of our environment, so only the variables named
        // here reach Wine. One that is not set is left out instead of being passed on as an empty
        // string.
        QProcessEnvironment environment;
        for (const char *name : {"DISPLAY", "HOME", "XDG_RUNTIME_DIR", "TMPDIR", "PATH"}) {
            if (qEnvironmentVariableIsSet(name))
                environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        environment.insert(QStringLiteral("WINEPREFIX"), prefix);
        // Turns off Wine's debug messages.
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No offer to install Mono or Gecko: their dialogs are windows too.
        environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        // Kept for the destructor: wineserver finds the server to end through WINEPREFIX, so it
        // has to run with the same value as the program did.
        m_environment = environment;
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QString::fromLatin1(loader), {program});
        m_process.waitForStarted(Bounds::hangMs);
    }

    // Ending the loader's process alone would leave Wine's server and helper processes of the
    // prefix running, so the server is told to end them first and the loader is dealt with
    // afterwards.
    ~WineProgram()
    {
        // The prefix's server ends every process of the prefix, and itself.
        const QString folder = QFileInfo(QString::fromLatin1(loader)).path();
        // The server program lies in the loader's folder, here /usr/lib/wine. The name with 64 is
        // tried first, then the plain one.
        QString server = folder + QStringLiteral("/wineserver64");
        if (!QFileInfo(server).isExecutable())
            server = folder + QStringLiteral("/wineserver");
        QProcess kill;
        kill.setProcessEnvironment(m_environment);
        kill.start(server, {QStringLiteral("-k")});
        kill.waitForFinished(Bounds::hangMs);
        // Does nothing if the server has already ended the loader. The wait after it lets QProcess
        // collect the process before the object is destroyed.
        m_process.kill();
        m_process.waitForFinished(Bounds::hangMs);
    }

    static bool isInstalled() { return QFileInfo(QString::fromLatin1(loader)).isExecutable(); }

private:
    QProcessEnvironment m_environment;
    QProcess m_process;
};

} // namespace

TEST_F(DesktopDetectionTest, AProgramOfTheDistributionsWineIsASessionToConfirm)
{
    // Debian's wine64 takes about 650 MB, so scripts/install-deps leaves it out.
    if (!WineProgram::isInstalled())
        GTEST_SKIP() << "the distribution's Wine is not installed (apt-get install --no-install-recommends wine64)";
    // The prefix lies inside the fixture's home. As a local of the test, this object is destroyed
    // before the fixture, so Wine's processes are ended before the folder under them is deleted.
    WineProgram notepad(home.filePath(QStringLiteral("wine")), QStringLiteral("notepad"));

    NotificationCenter workspace;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {false, true, false, {}}, workspace);
    // Looks the window up afresh on each call and returns a copy, or nothing while Notepad has not
    // shown itself. Windows with other titles that Wine opens on the way are passed over.
    const auto notepadWindow = [&]() -> std::optional<GameSessionWindow> {
        for (const GameSessionWindow &window : detector.sessions().windows) {
            if (window.title.contains(QStringLiteral("Notepad")))
                return window;
        }
        return std::nullopt;
    };
    // A fresh prefix is made first: tens of seconds on a busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishes(detector.refresh()) && notepadWindow(); }, Bounds::slowWorkMs))
        << "Notepad's window was not listed; the sessions read " << int(detector.sessions().state) << " with "
        << detector.sessions().windows.size() << " windows";
    // A copy, not a reference: the optional is a temporary that is gone after this line, and
    // confirmSession() below still needs the window.
    const GameSessionWindow window = *notepadWindow();
    EXPECT_EQ(window.kind, GameSessionKind::whisky);
    // The window's process runs Wine's loader and not a file called notepad, so the program path
    // alone cannot say which Windows program it is.
    EXPECT_EQ(ApplicationIdentity::programPath(window.processID), QString::fromLatin1(WineProgram::loader));
    EXPECT_EQ(
        detector.sessionStatusText(), QStringLiteral("Game windows refreshed. Wine windows need confirmation before automatic detection."));
    EXPECT_FALSE(detector.isGameRunning()) << "a Wine window waits for confirmation, and its process is no application game";

    // After the confirmation the name given here becomes the game's name, and the process and the
    // capture target are still those of the window found above. The target carries no identifier,
    // hence the empty string.
    ASSERT_TRUE(finishes(detector.confirmSession(window, QStringLiteral("Notepad"), false)));
    ASSERT_TRUE(detector.currentGame().has_value());
    EXPECT_EQ(detector.currentGame()->name, QStringLiteral("Notepad"));
    EXPECT_EQ(detector.currentGame()->processIdentifier, window.processID);
    EXPECT_EQ(detector.currentGame()->sessionWindow->captureTarget(),
        CaptureTarget::window(window.windowID, window.processID, QString(), QStringLiteral("Wine / Proton game"), false));
}

TEST_F(DesktopDetectionTest, AThirdPartyClientChosenAsAGameIsTheCurrentGame)
{
    ASSERT_TRUE(QFileInfo::exists(XClientProgram::path())) << "scripts/install-deps installs xterm";
    XClientProgram client({.title = QStringLiteral("Arcade"), .fromLauncher = true});
    // A window id of 0 means that the client showed none. Going on without one would test an
    // application the detector has no window for.
    ASSERT_NE(client.window(), 0u) << "xterm showed no window";

    NotificationCenter workspace;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {}, workspace);
    ASSERT_TRUE(finishes(detector.refresh()));
    // Its window makes it a regular application of its own process.
    const auto running = std::ranges::find(detector.runningApplications(), client.pid(), &GameApplication::processIdentifier);
    // The iterator points into the detector's own list, so it is compared and used before the next
    // refresh, which may fill that list anew.
    ASSERT_NE(running, detector.runningApplications().end());
    EXPECT_TRUE(running->isRegular);
    EXPECT_EQ(running->bundleIdentifier, QStringLiteral("debian-xterm"));
    ASSERT_TRUE(running->bundleIdentifier.has_value());
    EXPECT_FALSE(detector.isGameRunning()) << "a terminal is no game by itself";

    // Takes the identifier found by the first refresh, so the choice is made with the very value
    // the detector reports. The second refresh then has to turn the same process into a game
    // marked as the user's choice.
    detector.setSelectedBundleIDs({*running->bundleIdentifier});
    ASSERT_TRUE(finishes(detector.refresh()));
    ASSERT_TRUE(detector.currentGame().has_value());
    EXPECT_EQ(detector.currentGame()->processIdentifier, client.pid());
    EXPECT_TRUE(detector.currentGame()->wasChosenByUser);
}

// Another X server of the same user (a second seat, a nested or remote
// session) runs the same terminal and a game, each from its launcher. They
// belong to that session: neither listed, nor offered, nor followed, even
// when both are chosen as games; the terminal on this display is.
TEST_F(DesktopDetectionTest, ProgramsOfAnotherDisplayAreNeitherListedNorFollowed)
{
    const QString game = QStringLiteral("/usr/games/chromium-bsu");
    ASSERT_TRUE(QFileInfo::exists(XClientProgram::path())) << "scripts/install-deps installs xterm";
    ASSERT_TRUE(QFileInfo::exists(game)) << "scripts/install-deps installs chromium-bsu";
    // Declared before the programs that connect to it, so that this display is closed after they
    // have ended.
    TestDisplay other;
    ASSERT_TRUE(other.failure().isEmpty()) << other.failure().toStdString();
    XClientProgram terminalThere({.title = QStringLiteral("Elsewhere"), .fromLauncher = true, .display = other.name()});
    ASSERT_NE(terminalThere.window(), 0u) << "xterm showed no window";
    // As a launcher starts it: the shell names itself, then becomes the game.
    const ChildProcess gameThere({.program = QStringLiteral("/bin/sh"),
        .arguments = {QStringLiteral("-c"),
            QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID=$$; export GIO_LAUNCHED_DESKTOP_FILE_PID; exec \"$0\""), game},
        .environment = {QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/chromium-bsu.desktop"),
            QStringLiteral("DISPLAY=") + other.name(), QStringLiteral("HOME=") + home.path(), QStringLiteral("PATH=/usr/bin:/bin"),
            QStringLiteral("ALSOFT_DRIVERS=null"), // its sound goes nowhere
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")}, // nor starts a bus of its own
        .runs = game});
    // In the script, $0 is the game's path passed after it, and exec keeps the process id. A shell
    // with id 4321 exports 4321 and then is the game with id 4321, so the launcher's variables fit
    // the game and pid() is the game's.
    ASSERT_GT(gameThere.pid(), 0);

    NotificationCenter workspace;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {}, workspace);
    // Both identifiers are chosen before the first refresh, so when the programs are not followed,
    // a missing choice cannot be the reason.
    detector.setSelectedBundleIDs({QStringLiteral("debian-xterm"), QStringLiteral("chromium-bsu")});
    const auto listed = [&](pid_t pid) {
        return std::ranges::find(detector.runningApplications(), pid, &GameApplication::processIdentifier)
            != detector.runningApplications().end();
    };
    ASSERT_TRUE(finishes(detector.refresh()));
    EXPECT_FALSE(listed(terminalThere.pid()));
    EXPECT_FALSE(listed(gameThere.pid()));
    // The message is put together only when the check fails, which is when there is a game to
    // dereference.
    EXPECT_FALSE(detector.isGameRunning()) << "followed: pid " << detector.currentGame()->processIdentifier;

    // The counterpart to the checks above: the same terminal with the same chosen identifier, on
    // our display, must be listed and followed. It shows that the display makes the difference,
    // and that the two programs elsewhere stay out even then.
    XClientProgram terminalHere({.title = QStringLiteral("Here"), .fromLauncher = true});
    ASSERT_NE(terminalHere.window(), 0u) << "xterm showed no window";
    ASSERT_TRUE(finishes(detector.refresh()));
    EXPECT_TRUE(listed(terminalHere.pid()));
    EXPECT_FALSE(listed(terminalThere.pid()));
    EXPECT_FALSE(listed(gameThere.pid()));
    ASSERT_TRUE(detector.currentGame().has_value());
    EXPECT_EQ(detector.currentGame()->processIdentifier, terminalHere.pid());
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(gameThere.pid()))) << "the game ran throughout";
}

TEST_F(DesktopDetectionTest, AThirdPartyClientStartedFromAShellIsKnownByItsProgram)
{
    ASSERT_TRUE(QFileInfo::exists(XClientProgram::path())) << "scripts/install-deps installs xterm";
    // Started without a launcher, so no launcher has named an entry for the process. The detector
    // has to find the entry from the program that runs.
    XClientProgram client({.title = QStringLiteral("Arcade"), .fromShell = true});
    ASSERT_NE(client.window(), 0u) << "xterm showed no window";

    NotificationCenter workspace;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {}, workspace);
    ASSERT_TRUE(finishes(detector.refresh()));
    const auto running = std::ranges::find(detector.runningApplications(), client.pid(), &GameApplication::processIdentifier);
    ASSERT_NE(running, detector.runningApplications().end());
    // The identifier is the entry's file name without its ending: debian-xterm.desktop gives
    // debian-xterm.
    EXPECT_EQ(running->bundleIdentifier, QStringLiteral("debian-xterm"));
    EXPECT_EQ(running->bundleURL, QStringLiteral("/usr/share/applications/debian-xterm.desktop"));
    EXPECT_EQ(running->name, QStringLiteral("XTerm")) << "the entry's name";

    // A second entry of the user's that runs the same program: no guess.
    ASSERT_TRUE(writeTestFile(home.filePath(QStringLiteral(".local/share/applications/my-terminal.desktop")),
        "[Desktop Entry]\nType=Application\nName=My terminal\nExec=xterm -fa Mono\n"));
    ASSERT_TRUE(finishes(detector.refresh()));
    // Searched again because the refresh may have replaced the list. The application must still be
    // there, only without an identifier, since two entries now run xterm.
    const auto again = std::ranges::find(detector.runningApplications(), client.pid(), &GameApplication::processIdentifier);
    ASSERT_NE(again, detector.runningApplications().end());
    EXPECT_FALSE(again->bundleIdentifier.has_value());
}

// A game of the distribution started by its full path, with our PATH
// lacking /usr/games (a session started with /usr/local/bin:/usr/bin:/bin):
// its entry still names it, so it is a game by its category. Where a second
// entry of the user's runs the same program, no entry names it; once the
// user adds the game, its program does.
TEST_F(DesktopDetectionTest, AGameStartedByItsPathIsFoundWithoutTheGamesFolderOnPath)
{
    ASSERT_TRUE(QFileInfo(DistributionGame::path()).isExecutable()) << "scripts/install-deps installs chromium-bsu";
    // Set before the game and the detector are created, so both work with the short PATH. The data
    // folder is fixed to /usr/share, where the distribution's entry is looked for.
    const ScopedEnvironment path {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"XDG_DATA_DIRS", "/usr/share"}};
    DistributionGame game;
    ASSERT_NE(game.window(), 0u) << "the game showed no window";

    NotificationCenter workspace;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {}, workspace);
    // Returns a copy from the current list, or nothing when the process is not listed, so each
    // call after a refresh sees the new state.
    const auto application = [&]() -> std::optional<GameApplication> {
        const auto found = std::ranges::find(detector.runningApplications(), game.pid(), &GameApplication::processIdentifier);
        return found == detector.runningApplications().end() ? std::nullopt : std::optional(*found);
    };
    ASSERT_TRUE(finishes(detector.refresh()));
    ASSERT_TRUE(application());
    EXPECT_EQ(application()->bundleIdentifier, QStringLiteral("chromium-bsu"));
    EXPECT_EQ(application()->bundleURL, DistributionGame::desktopEntry());
    EXPECT_EQ(application()->executableURL, DistributionGame::path());
    ASSERT_TRUE(detector.currentGame().has_value()) << "a game by its entry's category";
    EXPECT_EQ(detector.currentGame()->processIdentifier, game.pid());
    EXPECT_EQ(detector.currentGame()->name, QString::fromLatin1(DistributionGame::name));
    // Nothing was chosen yet: the game was found through its entry's category alone.
    EXPECT_FALSE(detector.currentGame()->wasChosenByUser);

    ASSERT_TRUE(writeTestFile(home.filePath(QStringLiteral(".local/share/applications/shooter-practice.desktop")),
        "[Desktop Entry]\nType=Application\nName=Shooter practice\nExec=chromium-bsu --vidmode 0\n"));
    ASSERT_TRUE(finishes(detector.refresh()));
    ASSERT_TRUE(application());
    // The added entry runs the same program with other arguments. With the identifier gone the
    // category has no entry to come from either, so the process stops being a game although it
    // still runs.
    EXPECT_FALSE(application()->bundleIdentifier.has_value()) << "two entries run the program";
    EXPECT_FALSE(detector.isGameRunning());

    // The choice settles what the entries left open: the process matches the program of the chosen
    // entry and gets that entry's identifier and name back, now marked as the user's.
    detector.setSelectedBundleIDs({QStringLiteral("chromium-bsu")});
    ASSERT_TRUE(finishes(detector.refresh()));
    ASSERT_TRUE(detector.currentGame().has_value());
    EXPECT_EQ(detector.currentGame()->processIdentifier, game.pid());
    EXPECT_EQ(detector.currentGame()->bundleIdentifier, QStringLiteral("chromium-bsu"));
    EXPECT_EQ(detector.currentGame()->name, QString::fromLatin1(DistributionGame::name)) << "the added entry's name";
    EXPECT_TRUE(detector.currentGame()->wasChosenByUser);

    game.stop();
    ASSERT_TRUE(finishes(detector.refresh()));
    EXPECT_FALSE(detector.isGameRunning());
}

// Two games the user added run one program, the distribution's game, with
// different arguments (its two smallest windows), both started by its path
// as from a terminal: each process is followed as its own game, the second
// by identifier too. A third added game with the first one's command cannot
// be told from it: that process is named by neither and keeps its own
// identity, while the other keeps its game.
TEST_F(DesktopDetectionTest, AddedGamesOfOneProgramAreEachNamedByTheirArguments)
{
    ASSERT_TRUE(QFileInfo(DistributionGame::path()).isExecutable()) << "scripts/install-deps installs chromium-bsu";
    const ScopedEnvironment path {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"XDG_DATA_DIRS", "/usr/share"}};
    // The id becomes the entry's file name and so the identifier the tests choose: "shooter-large"
    // is written as shooter-large.desktop. The lambda returns nothing because ASSERT_TRUE leaves
    // with a plain return.
    const auto addEntry = [&](const char *id, const QByteArray &name, const QByteArray &arguments) {
        ASSERT_TRUE(writeTestFile(home.filePath(QStringLiteral(".local/share/applications/%1.desktop").arg(QLatin1StringView(id))),
            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=chromium-bsu " + arguments + "\nCategories=Game;\n"));
    };
    addEntry("shooter-large", "Shooter Large", "--window --vidmode 1 --noaudio");
    // %U is a placeholder of the desktop entry format for addresses to open. The process started
    // below has no such argument, so the entry matches only if the placeholder is left out of the
    // comparison.
    addEntry("shooter-small", "Shooter Small", "--window --vidmode 0 --noaudio %U");
    // Each process gets exactly the arguments of its entry. The two differ only in the mode, 1
    // against 0, so the program's path cannot tell them apart.
    DistributionGame large({QStringLiteral("--window"), QStringLiteral("--vidmode"), QStringLiteral("1"), QStringLiteral("--noaudio")});
    DistributionGame small({QStringLiteral("--window"), QStringLiteral("--vidmode"), QStringLiteral("0"), QStringLiteral("--noaudio")});
    ASSERT_NE(large.window(), 0u) << "the game showed no window";
    ASSERT_NE(small.window(), 0u) << "the game showed no window";

    NotificationCenter workspace;
    UserDefaults defaults(settings.filePath(QStringLiteral("settings.conf")));
    GameDetector detector(GameDetector::Sources::system(), &defaults, {}, workspace);
    detector.setSelectedBundleIDs({QStringLiteral("shooter-large"), QStringLiteral("shooter-small")});
    // Looks among the detected games by process id, so a check fails if the two games' names are
    // swapped between the processes.
    const auto game = [&](pid_t pid) -> std::optional<DetectedGame> {
        const auto found = std::ranges::find(detector.detectedGames(), pid, &DetectedGame::processIdentifier);
        return found == detector.detectedGames().end() ? std::nullopt : std::optional(*found);
    };
    ASSERT_TRUE(finishes(detector.refresh()));
    ASSERT_TRUE(game(large.pid()).has_value());
    EXPECT_EQ(game(large.pid())->name, QStringLiteral("Shooter Large"));
    EXPECT_EQ(game(large.pid())->bundleIdentifier, QStringLiteral("shooter-large"));
    EXPECT_TRUE(game(large.pid())->wasChosenByUser);
    ASSERT_TRUE(game(small.pid()).has_value());
    EXPECT_EQ(game(small.pid())->name, QStringLiteral("Shooter Small"));
    EXPECT_EQ(game(small.pid())->bundleIdentifier, QStringLiteral("shooter-small"));
    EXPECT_TRUE(game(small.pid())->wasChosenByUser);

    // Same arguments as shooter-large, so with all three chosen the large process fits two of them
    // and the small one still fits exactly one.
    addEntry("shooter-large-again", "Shooter Large Again", "--window --vidmode 1 --noaudio");
    detector.setSelectedBundleIDs(
        {QStringLiteral("shooter-large"), QStringLiteral("shooter-small"), QStringLiteral("shooter-large-again")});
    ASSERT_TRUE(finishes(detector.refresh()));
    EXPECT_FALSE(game(large.pid()).has_value()) << "named " << game(large.pid())->name.toStdString();
    // Not being a game must not drop the process from the running applications. It stays listed
    // without an identifier, as in the tests above where several entries run one program.
    const auto application = std::ranges::find(detector.runningApplications(), large.pid(), &GameApplication::processIdentifier);
    ASSERT_NE(application, detector.runningApplications().end()) << "its window keeps it listed";
    EXPECT_FALSE(application->bundleIdentifier.has_value()) << "several entries run its program: no entry names it";
    ASSERT_TRUE(game(small.pid()).has_value());
    EXPECT_EQ(game(small.pid())->name, QStringLiteral("Shooter Small"));
}
