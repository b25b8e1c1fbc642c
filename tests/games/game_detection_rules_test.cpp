/*
 * Feeds hand-built application records to the detection rules and checks which ones come back as
 * games, in what order, and which one is current. The detection tests pass records and a set of
 * chosen identifiers to detect() and compare the result, so they need neither a detector nor an
 * event loop. Tests about chosen entries also write desktop entries and copy programs into a
 * temporary home, because the rules resolve an entry's command through the environment and the
 * file system. The last test starts real processes with X11 windows, lists them, and passes that
 * list through the same rules.
 */
#include "Kelvane/games/game_application.h"
#include "Kelvane/games/game_detection_rules.h"

#include "tests/games/detector_sources.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

// A failed comparison shows the game, not its bytes.
static void PrintTo(const DetectedGame &game, std::ostream *out)
{
    *out << '"' << game.name.toStdString() << "\" " << game.bundleIdentifier.value_or(QStringLiteral("-")).toStdString() << " pid "
         << game.processIdentifier << (game.wasChosenByUser ? " chosen" : "");
}

namespace {

// Builds a record with no paths or command line; tests add bundleURL or executableURL afterwards,
// so each record carries just the signals its test is about. Without a bundleID the process has no
// identifier at all, which is different from an empty one.
GameApplication app(pid_t pid, const char *name, std::optional<QString> bundleID = std::nullopt, bool isRegular = true)
{
    return makeApplication(pid, name, std::move(bundleID), isRegular);
}

// Keeps the order of the result, so comparing against a list checks the sorting as well as the
// selection.
std::vector<QString> names(const GameDetectionResult &result)
{
    std::vector<QString> list;
    for (const DetectedGame &game : result.games)
        list.push_back(game.name);
    return list;
}

} // namespace

// Pins the sizes of the tables and a few end entries. Adding or removing a table entry has to be
// matched here, which keeps a change to the rules from slipping in unnoticed.
TEST(GameDetectionRules, KeepsTheTablesOfTheRules)
{
    EXPECT_EQ(GameDetectionRules::launcherNames.size(), 17u);
    EXPECT_EQ(GameDetectionRules::launcherIDs.size(), 15u);
    EXPECT_EQ(GameDetectionRules::publishers.size(), 21u);
    // The trailing dot ends the prefix at a whole identifier component:
    // com.valvesoftware.steam.app.570 begins with it, while an identifier such as
    // com.valvesoftwarex.game would not.
    EXPECT_EQ(GameDetectionRules::publishers.front(), "com.valvesoftware.");
    EXPECT_EQ(GameDetectionRules::installPathMarkers.size(), 6u);
    EXPECT_EQ(GameDetectionRules::installPathMarkers.back(), "/applications/games/");
}

// A launcher is recognised by its name or by its identifier, and either one is enough. Both are
// optional, and a process with neither is no launcher.
TEST(GameDetectionRules, LauncherTest)
{
    struct Case
    {
        std::optional<QString> bundleID;
        std::optional<QString> name;
        bool launcher;
    };
    // Letter case does not matter for names or identifiers. Steam's helper identifiers match only
    // at a dot, so steam.helper.renderer is a launcher and steamhelper is not; steam.app.620 is a
    // game although it also starts with com.valvesoftware.steam. The entry modrinthapp matches as
    // a whole, so modrinthapp.x fails. Runtimes and Proton builds have app identifiers like games
    // do, so their names decide: "Proton 9.0" is a launcher, but the game "Proton Pulse" must not
    // be caught by its first word.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("STEAM"), true},
        {QStringLiteral("org.example.anything"), QStringLiteral("Steam"), true},
        {QStringLiteral("com.valvesoftware.steam"), std::nullopt, true},
        {QStringLiteral("com.valvesoftware.Steam"), QStringLiteral("Flatpak Steam"), true},
        {QStringLiteral("com.valvesoftware.steam.helper"), std::nullopt, true},
        {QStringLiteral("com.valvesoftware.steam.helper.renderer"), std::nullopt, true},
        {QStringLiteral("com.valvesoftware.steamhelper"), std::nullopt, false},
        {QStringLiteral("com.valvesoftware.steam.app.620"), QStringLiteral("Portal 2"), false},
        {QStringLiteral("modrinthapp"), std::nullopt, true},
        {QStringLiteral("modrinthapp.x"), std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        // The Linux supplement.
        {QStringLiteral("net.lutris.Lutris"), QStringLiteral("Lutris"), true},
        {QStringLiteral("com.heroicgameslauncher.hgl"), std::nullopt, true},
        {std::nullopt, QStringLiteral("Bottles"), true},
        {QStringLiteral("com.valvesoftware.steam.app.1628350"), QStringLiteral("Steam Linux Runtime 3.0 (sniper)"), true},
        {QStringLiteral("com.valvesoftware.steam.app.2805730"), QStringLiteral("Proton 9.0"), true},
        {QStringLiteral("com.valvesoftware.steam.app.1493710"), QStringLiteral("Proton Experimental"), true},
        {QStringLiteral("com.valvesoftware.steam.app.228980"), QStringLiteral("Steamworks Common Redistributables"), true},
        {QStringLiteral("com.valvesoftware.steam.app.409630"), QStringLiteral("Proton Pulse"), false},
    };
    // An absent identifier or name is printed as "-", so a failing row can be found from its
    // output alone.
    for (const auto &c : cases)
        EXPECT_EQ(GameDetectionRules::isLauncher(c.bundleID, c.name), c.launcher)
            << c.bundleID.value_or("-").toStdString() << " / " << c.name.value_or("-").toStdString();
}

// Runs one mixed list twice, first without choices and then with them. The difference between the
// two results shows which exclusions a choice overrides.
TEST(GameDetectionRules, ChosenGamesLaunchersAndSignatures)
{
    QTemporaryDir folder;
    // Both entries are alike except for their categories, so Tower can become a game only through
    // Categories containing Game, and Editor shows that merely having a desktop entry is not
    // enough.
    const QString gameEntry = folder.filePath(QStringLiteral("applications/org.example.Tower.desktop"));
    writeTestFile(gameEntry, "[Desktop Entry]\nType=Application\nName=Tower\nCategories=Game;StrategyGame;\n");
    const QString toolEntry = folder.filePath(QStringLiteral("applications/org.example.Editor.desktop"));
    writeTestFile(toolEntry, "[Desktop Entry]\nType=Application\nName=Editor\nCategories=Development;\n");

    GameApplication tower = app(10, "Tower", QStringLiteral("org.example.Tower"));
    tower.bundleURL = gameEntry;
    GameApplication editor = app(11, "Editor", QStringLiteral("org.example.Editor"));
    editor.bundleURL = toolEntry;
    GameApplication steam = app(12, "Steam", QStringLiteral("com.valvesoftware.Steam"));
    // The last argument makes this process not regular. It is left out of the first run and comes
    // in with the second, when its identifier is chosen.
    GameApplication background = app(13, "Daemon", QStringLiteral("org.example.Daemon"), false);
    // With no identifier and no desktop entry, only the install path can make this a game. The
    // folder is spelled SteamApps here, so the path has to be compared without regard to letter
    // case.
    GameApplication installed = app(14, "Installed");
    installed.executableURL = QStringLiteral("/home/u/.local/share/Steam/SteamApps/common/Foo/foo");
    GameApplication elsewhere = app(15, "Elsewhere");
    elsewhere.executableURL = QStringLiteral("/usr/bin/elsewhere");
    // Here the publisher prefix of the identifier is the only signal, since the record has neither
    // a desktop entry nor a program path.
    GameApplication publisher = app(16, "Dota 2", QStringLiteral("com.valvesoftware.steam.app.570"));
    GameApplication streamer = app(17, "GeForce NOW", QStringLiteral("com.nvidia.gfnpc.streamer"));
    GameApplication client = app(18, "GeForce NOW client", QStringLiteral("com.nvidia.gfnpc.mall"));
    // The program is a Wine loader inside a Lutris folder. Neither that path nor a name ending in
    // .exe counts as a sign of a game, so it is missing from both results.
    GameApplication wine = app(19, "Hades.exe");
    wine.executableURL = QStringLiteral("/home/u/.local/share/lutris/runners/wine/ge/bin/wine64-preloader");
    GameApplication nothing = app(20, "Nothing", QStringLiteral("org.example.Nothing"));
    GameApplication noSignals = app(21, "Plain");
    const std::vector<GameApplication> apps {
        tower, editor, steam, background, installed, elsewhere, publisher, streamer, client, wine, nothing, noSignals};

    // Three signals yield three games: the publisher gives Dota 2, the path gives Installed and
    // the category gives Tower. Steam is dropped as a launcher even though its identifier carries
    // the same publisher prefix as Dota 2.
    const GameDetectionResult unchosen = GameDetectionRules::detect(apps, {});
    EXPECT_EQ(names(unchosen), (std::vector<QString> {QStringLiteral("Dota 2"), QStringLiteral("Installed"), QStringLiteral("Tower")}));
    for (const DetectedGame &game : unchosen.games) {
        EXPECT_FALSE(game.wasChosenByUser);
        EXPECT_FALSE(game.sessionWindow.has_value());
    }
    EXPECT_EQ(unchosen.games.front().bundleIdentifier, QStringLiteral("com.valvesoftware.steam.app.570"));

    // The user's choice wins over every other test, in exact letter case.
    const QSet<QString> chosen {QStringLiteral("com.valvesoftware.Steam"), QStringLiteral("org.example.Daemon"),
        QStringLiteral("com.nvidia.gfnpc.mall"), QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("ORG.EXAMPLE.NOTHING")};
    // Choosing brings in a launcher, a process that is not regular and both streaming processes.
    // ORG.EXAMPLE.NOTHING does not select org.example.Nothing, unlike the launcher test, which
    // ignores letter case.
    const GameDetectionResult withChoices = GameDetectionRules::detect(apps, chosen);
    EXPECT_EQ(names(withChoices),
        (std::vector<QString> {QStringLiteral("Daemon"), QStringLiteral("Dota 2"), QStringLiteral("GeForce NOW"),
            QStringLiteral("GeForce NOW client"), QStringLiteral("Installed"), QStringLiteral("Steam"), QStringLiteral("Tower")}));
    // A game without an identifier is looked up as a null string, which the set does not hold, so
    // Installed must come back as not chosen.
    for (const DetectedGame &game : withChoices.games)
        EXPECT_EQ(game.wasChosenByUser, chosen.contains(game.bundleIdentifier.value_or(QString()))) << game.name.toStdString();
}

// A game the user added is known by the program its desktop entry runs,
// whatever identifier its process has: none (started by its path, or a
// program several entries run) or another entry's.
TEST(GameDetectionRules, AChosenEntrysProgramMakesItsProcessThatGame)
{
    QTemporaryDir home;
    const QString bin = home.filePath(QStringLiteral("bin"));
    // The canonical path has symbolic links resolved, which is the form in which a running
    // program's path is compared. It is empty for a file that does not exist, so the check below
    // also catches a copy that failed.
    const QString arcade
        = QFileInfo(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin, QStringLiteral("arcade"))).canonicalFilePath();
    const QString other
        = QFileInfo(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin, QStringLiteral("other"))).canonicalFilePath();
    ASSERT_FALSE(arcade.isEmpty());
    const QString shell = QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath();
    // Points the home, both data locations and the program search path into the temporary folder.
    // Otherwise desktop entries or programs of the machine running the test could take part in the
    // matching. With PATH set to bin, the bare command arcade resolves to the copy made above.
    const ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8()},
        {"XDG_DATA_DIRS", home.filePath(QStringLiteral("system")).toUtf8()}, {"PATH", bin.toUtf8()}};
    // ASSERT_TRUE returns from the enclosing function, which must be void. Here that is the
    // lambda, so a failed write is recorded as a failure but the test body carries on.
    const auto entry = [&](const char *id, const QByteArray &lines) {
        ASSERT_TRUE(
            writeTestFile(home.filePath(QStringLiteral("data/applications/") + QString::fromLatin1(id) + QStringLiteral(".desktop")),
                "[Desktop Entry]\nType=Application\n" + lines));
    };
    entry("org.test.Arcade", "Name=Arcade Deluxe\nExec=arcade --window\n");
    entry("org.test.Script", "Name=Script\nExec=sh play.sh\n");
    entry("org.test.Removed", "Name=Removed\nExec=other\nHidden=true\n");
    // The doubled backslash puts the two characters \t into the file, which the desktop entry
    // format reads as a tab. The expected name is "Tabbed", so the tab is dropped rather than
    // replaced by a space. This Exec also gives a full path instead of a bare command.
    entry("org.test.Tabbed", "Name=Tab\\tbed\nExec=" + other.toUtf8() + "\n");

    // Each process is itself named "arcade". A result called "Arcade Deluxe" can therefore only
    // have taken its name from the chosen entry.
    const auto running = [](pid_t pid, const QString &program, std::optional<QString> id = std::nullopt, bool isRegular = true) {
        GameApplication application = makeApplication(pid, "arcade", std::move(id), isRegular);
        application.executableURL = program;
        return application;
    };
    struct Case
    {
        const char *description;
        GameApplication application;
        QSet<QString> selected;
        // No value means that the process must not be reported as a game.
        std::optional<DetectedGame> expected;
    };
    // A match through the program gives the process the name and identifier of the chosen entry:
    // pid 11 comes in as org.test.Copy and goes out as org.test.Arcade. Pid 13 has a chosen
    // identifier of its own, which is tried first, so it stays "arcade" with org.test.Own even
    // though org.test.Arcade is chosen too.
    const std::vector<Case> cases {
        {"no identifier", running(10, arcade), {"org.test.Arcade"},
            DetectedGame {"Arcade Deluxe", QStringLiteral("org.test.Arcade"), 10, true, std::nullopt}},
        {"another entry's identifier", running(11, arcade, QStringLiteral("org.test.Copy")), {"org.test.Arcade"},
            DetectedGame {"Arcade Deluxe", QStringLiteral("org.test.Arcade"), 11, true, std::nullopt}},
        {"no window, as for a chosen identifier", running(12, arcade, std::nullopt, false), {"org.test.Arcade"},
            DetectedGame {"Arcade Deluxe", QStringLiteral("org.test.Arcade"), 12, true, std::nullopt}},
        {"its own chosen identifier first", running(13, arcade, QStringLiteral("org.test.Own")), {"org.test.Arcade", "org.test.Own"},
            DetectedGame {"arcade", QStringLiteral("org.test.Own"), 13, true, std::nullopt}},
        {"a name without control characters", running(14, other), {"org.test.Tabbed"},
            DetectedGame {"Tabbed", QStringLiteral("org.test.Tabbed"), 14, true, std::nullopt}},
        {"nothing chosen", running(15, arcade), {}, std::nullopt},
        {"another program", running(16, other), {"org.test.Arcade"}, std::nullopt},
        {"a chosen identifier without an entry", running(17, arcade), {"org.test.Gone"}, std::nullopt},
        {"an interpreter runs every script", running(18, shell), {"org.test.Script"}, std::nullopt},
        {"a Hidden entry is a removed one", running(19, other), {"org.test.Removed"}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        const GameDetectionResult result = GameDetectionRules::detect({c.application}, c.selected);
        // Each run holds one process, so the current game is also the whole result. The size check
        // makes sure that a process matched by both identifier and program is not listed twice.
        EXPECT_EQ(result.currentGame, c.expected);
        EXPECT_EQ(result.games.size(), c.expected ? 1u : 0u);
    }
}

// Added games that run one program with different arguments are told apart
// by the process's command line; where it fits none of them, or more than
// one, none names the process and its own identity stands. One added game
// of a program is that program's, whatever the arguments.
TEST(GameDetectionRules, AddedGamesOfOneProgramAreToldApartByTheirArguments)
{
    QTemporaryDir home;
    const QString bin = home.filePath(QStringLiteral("bin"));
    // Two copies of one harmless program under different names stand for an emulator and a
    // wrapper. Nothing here is started; only the resolved paths matter, as the command lines are
    // supplied by the records.
    const QString dosbox
        = QFileInfo(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin, QStringLiteral("dosbox"))).canonicalFilePath();
    const QString gamescope
        = QFileInfo(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin, QStringLiteral("gamescope"))).canonicalFilePath();
    ASSERT_FALSE(dosbox.isEmpty());
    ASSERT_FALSE(gamescope.isEmpty());
    const ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8()},
        {"XDG_DATA_DIRS", home.filePath(QStringLiteral("system")).toUtf8()}, {"PATH", bin.toUtf8()}};
    const auto entry = [&](const char *id, const QByteArray &lines) {
        ASSERT_TRUE(
            writeTestFile(home.filePath(QStringLiteral("data/applications/") + QString::fromLatin1(id) + QStringLiteral(".desktop")),
                "[Desktop Entry]\nType=Application\n" + lines));
    };
    // Identifiers in the order that once gave every process the first.
    entry("org.test.Doom", "Name=Doom\nExec=dosbox -conf doom.conf %f\n");
    // The quotes make "keen 4.conf" a single argument with a space in it, which must equal one
    // element of the process's command line and not two.
    entry("org.test.Keen", "Name=Commander Keen\nExec=dosbox -conf \"keen 4.conf\" -exit\n");
    // The same command as org.test.Keen, but with the program as a quoted full path. Both resolve
    // to one program with equal arguments, so a process cannot be told to belong to one rather
    // than the other.
    entry("org.test.KeenAgain", "Name=Keen again\nExec=\"" + dosbox.toUtf8() + "\" -conf \"keen 4.conf\" -exit\n");
    // The command starts env, yet the process that remains is dosbox. TryExec ties the entry to
    // that program, and the arguments after the variable and the program name are what gets
    // compared.
    entry("org.test.Env", "Name=Env\nTryExec=dosbox\nExec=env SDL_VIDEODRIVER=x11 dosbox -conf env.conf\n");
    // TryExec names dosbox, but the command is a script whose arguments for dosbox cannot be known
    // from the entry. It could fit any dosbox process, so it makes the choice uncertain for
    // entries beside it.
    entry("org.test.Opaque", "Name=Opaque\nTryExec=dosbox\nExec=/opt/start-dosbox.sh\n");
    // These two differ only in the wrapper's own arguments, 640 against 1280, and run the same
    // inner command. They belong to gamescope processes, not to the dosbox process that gamescope
    // starts.
    entry("org.test.Small", "Name=Small\nExec=gamescope -w 640 -- dosbox -conf doom.conf\n");
    entry("org.test.Large", "Name=Large\nExec=gamescope -w 1280 -- dosbox -conf doom.conf\n");
    entry("org.test.DOSBox", "Name=DOSBox\nExec=dosbox\nCategories=Game;Emulator;\n");

    // The process's own name is "dosbox", so the expected names show whether an entry named the
    // process or its own identity was kept. An empty command line stands for one that could not be
    // read.
    const auto running = [](pid_t pid, const QString &program, const QStringList &commandLine, std::optional<QString> id = std::nullopt) {
        GameApplication application = makeApplication(pid, "dosbox", std::move(id));
        application.executableURL = program;
        application.commandLine = commandLine;
        return application;
    };
    // The expected record for a process named by an added entry: chosen by the user and without a
    // session window.
    const auto added = [](const char *name, const char *id, pid_t pid) {
        return DetectedGame {QString::fromUtf8(name), QString::fromLatin1(id), pid, true, std::nullopt};
    };
    const QStringList keen {"dosbox", "-conf", "keen 4.conf", "-exit"};
    // The emulator's own entry makes it a game by its category.
    GameApplication emulator = running(15, dosbox, {"dosbox", "-conf", "quake.conf"}, QStringLiteral("org.test.DOSBox"));
    // With this entry as its bundleURL the process is a game through Categories=Game even when no
    // added game claims it. That is why pid 15 is still reported, as "dosbox" and not chosen.
    emulator.bundleURL = home.filePath(QStringLiteral("data/applications/org.test.DOSBox.desktop"));
    const QSet<QString> doomAndKeen {"org.test.Doom", "org.test.Keen"};
    struct Case
    {
        const char *description;
        GameApplication application;
        QSet<QString> selected;
        std::optional<DetectedGame> expected;
    };
    // Doom's command ends in %f, a place for an optional file, so it fits both "-conf doom.conf"
    // and the same followed by /games/e1m1.wad. Keen's has no such place, so an extra -fullscreen
    // fits neither entry. Arguments are compared only when several chosen entries share the
    // program: with Keen alone, pid 21 is Keen despite quake.conf, and pid 22 despite an empty
    // command line.
    const std::vector<Case> cases {
        {"the first by its arguments", running(10, dosbox, {"dosbox", "-conf", "doom.conf"}), doomAndKeen,
            added("Doom", "org.test.Doom", 10)},
        {"the second by its arguments", running(11, dosbox, keen), doomAndKeen, added("Commander Keen", "org.test.Keen", 11)},
        {"argv[0] as a path", running(12, dosbox, {dosbox, "-conf", "keen 4.conf", "-exit"}), doomAndKeen,
            added("Commander Keen", "org.test.Keen", 12)},
        {"a file the launch gave", running(13, dosbox, {"dosbox", "-conf", "doom.conf", "/games/e1m1.wad"}), doomAndKeen,
            added("Doom", "org.test.Doom", 13)},
        {"arguments of neither: no game", running(14, dosbox, {"dosbox", "-conf", "quake.conf"}), doomAndKeen, std::nullopt},
        {"arguments of neither: its own identity stands", emulator, doomAndKeen,
            DetectedGame {"dosbox", QStringLiteral("org.test.DOSBox"), 15, false, std::nullopt}},
        {"arguments added to the second's", running(16, dosbox, keen + QStringList {"-fullscreen"}), doomAndKeen, std::nullopt},
        {"a command line not known", running(17, dosbox, {}), doomAndKeen, std::nullopt},
        {"two entries with one command name neither", running(18, dosbox, keen), {"org.test.Keen", "org.test.KeenAgain"}, std::nullopt},
        {"the third still by its own", running(19, dosbox, {"dosbox", "-conf", "doom.conf"}),
            {"org.test.Doom", "org.test.Keen", "org.test.KeenAgain"}, added("Doom", "org.test.Doom", 19)},
        {"its own chosen identifier first", running(20, dosbox, {"dosbox", "-conf", "doom.conf"}, QStringLiteral("org.test.Keen")),
            doomAndKeen, DetectedGame {"dosbox", QStringLiteral("org.test.Keen"), 20, true, std::nullopt}},
        {"one added game whatever the arguments", running(21, dosbox, {"dosbox", "-conf", "quake.conf", "-fullscreen"}), {"org.test.Keen"},
            added("Commander Keen", "org.test.Keen", 21)},
        {"one added game with its command line not known", running(22, dosbox, {}), {"org.test.Keen"},
            added("Commander Keen", "org.test.Keen", 22)},
        {"behind an environment, TryExec naming the program", running(23, dosbox, {"dosbox", "-conf", "env.conf"}),
            {"org.test.Env", "org.test.Keen"}, added("Env", "org.test.Env", 23)},
        {"beside one behind an environment", running(24, dosbox, keen), {"org.test.Env", "org.test.Keen"},
            added("Commander Keen", "org.test.Keen", 24)},
        {"beside one whose command says nothing of the program", running(25, dosbox, keen), {"org.test.Opaque", "org.test.Keen"},
            std::nullopt},
        {"a wrapper's own arguments: the first", running(26, gamescope, {"gamescope", "-w", "640", "--", "dosbox", "-conf", "doom.conf"}),
            {"org.test.Small", "org.test.Large"}, added("Small", "org.test.Small", 26)},
        {"a wrapper's own arguments: the second", running(27, gamescope, {"gamescope", "-w", "1280", "--", "dosbox", "-conf", "doom.conf"}),
            {"org.test.Small", "org.test.Large"}, added("Large", "org.test.Large", 27)},
        {"the wrapped program is not the wrapper's entry", running(28, dosbox, {"dosbox", "-conf", "doom.conf"}),
            {"org.test.Small", "org.test.Large"}, std::nullopt},
    };
    // Every row is detected on its own, so a result cannot depend on the other processes in the
    // table.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        const GameDetectionResult result = GameDetectionRules::detect({c.application}, c.selected);
        EXPECT_EQ(result.currentGame, c.expected);
        EXPECT_EQ(result.games.size(), c.expected ? 1u : 0u);
    }

    // Both games at once, each process named after its own.
    const GameDetectionResult both
        = GameDetectionRules::detect({running(30, dosbox, keen), running(31, dosbox, {"dosbox", "-conf", "doom.conf"})}, doomAndKeen);
    // Compares whole records in order. Sorting by name puts Commander Keen before Doom, and each
    // keeps the pid of the process whose arguments matched.
    EXPECT_EQ(both.games, (std::vector<DetectedGame> {added("Commander Keen", "org.test.Keen", 30), added("Doom", "org.test.Doom", 31)}));
}

// Covers the sort order and the priority for the current game: an active game first, then the
// first chosen one, then the first by name.
TEST(GameDetectionRules, OrderAndTheCurrentGame)
{
    // The com.ea. identifiers make four of these games without any choice, while org.chosen needs
    // one. The input is out of order on purpose, with pid 25 ahead of 24, so a result that merely
    // kept the input order would fail.
    std::vector<GameApplication> apps {app(30, "Game 10", QStringLiteral("com.ea.ten")), app(31, "game 9", QStringLiteral("com.ea.nine")),
        app(25, "Same", QStringLiteral("com.ea.b")), app(24, "Same", QStringLiteral("com.ea.a")),
        app(40, "Alpha", QStringLiteral("org.chosen"))};
    GameDetectionResult result = GameDetectionRules::detect(apps, {QStringLiteral("org.chosen")});
    // Names are compared without letter case and with digits as numbers. Plain text order would
    // put "Game 10" before "game 9", both for the capital letter and because 1 sorts before 9.
    EXPECT_EQ(names(result),
        (std::vector<QString> {
            QStringLiteral("Alpha"), QStringLiteral("game 9"), QStringLiteral("Game 10"), QStringLiteral("Same"), QStringLiteral("Same")}));
    EXPECT_EQ(result.games[3].processIdentifier, 24) << "identical names: the smaller process first";
    EXPECT_EQ(result.currentGame->name, QStringLiteral("Alpha")) << "without an active game, the first chosen one";

    apps[1].isActive = true;
    EXPECT_EQ(GameDetectionRules::detect(apps, {QStringLiteral("org.chosen")}).currentGame->processIdentifier, 31)
        << "the active game wins";
    apps[1].isActive = false;
    // An active application counts only if it is a game itself. With nothing chosen, Alpha drops
    // out as well, which leaves "game 9" at the head of the list.
    apps.push_back(app(50, "Active but no game", QStringLiteral("org.example.Other")));
    apps.back().isActive = true;
    EXPECT_EQ(GameDetectionRules::detect(apps, {}).currentGame->name, QStringLiteral("game 9")) << "else the first by name";
    EXPECT_FALSE(GameDetectionRules::detect({}, {}).currentGame.has_value());
}

// Checks the listing against real processes and window properties, where the other tests use
// made-up records.
TEST(GameApplication, TheRunningApplicationsOfTheDesktop)
{
    OMBRIX_REQUIRE(missingX11);
    QTemporaryDir home;
    const ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8()}};
    // The manifest supplies the title for app 620. It lies under the temporary home, so the result
    // does not depend on a Steam library of the user running the test.
    writeTestFile(home.filePath(QStringLiteral(".local/share/Steam/steamapps/appmanifest_620.acf")),
        "\"AppState\" { \"appid\" \"620\" \"name\" \"Portal 2\" }");

    // SteamAppId in its environment is what links this process to the manifest; the program itself
    // is a plain sleep.
    ChildProcess game({.environment = {QStringLiteral("SteamAppId=620")}});
    ChildProcess tool({});
    ChildProcess windowless({});
    X11TestWindow gameWindow({.title = "Portal 2", .pid = game.pid(), .className = "portal2_linux"});
    X11TestWindow toolWindow({.title = "Tool", .pid = tool.pid(), .className = "Tool", .states = {"_NET_WM_STATE_SKIP_TASKBAR"}});
    // The test's own process gets a window in the client list as well. Its absence below is then
    // due to a deliberate exclusion and not to a missing window.
    X11TestWindow ownWindow({.title = "Ourselves", .pid = getpid()});
    X11TestWindow::setClientList({gameWindow.id(), toolWindow.id(), ownWindow.id()});
    X11TestWindow::setActiveWindow(gameWindow.id());

    // The list is taken while the properties are set, and they are cleared before the first check.
    // An ASSERT that returns early then cannot leave the client list or the active window behind
    // on the display for other tests.
    const std::vector<GameApplication> running = GameApplication::running();
    X11TestWindow::setClientList({});
    X11TestWindow::setActiveWindow(0);

    // Gives the end iterator for a pid that is not listed, so the results are compared with end()
    // by ASSERT_NE before they are dereferenced.
    const auto find = [&](pid_t pid) { return std::ranges::find(running, pid, &GameApplication::processIdentifier); };
    EXPECT_EQ(find(getpid()), running.end()) << "the program itself is never listed";
    EXPECT_EQ(find(windowless.pid()), running.end()) << "a plain windowless process is no application";
    ASSERT_NE(find(game.pid()), running.end());
    const GameApplication &portal = *find(game.pid());
    EXPECT_EQ(portal.name, QStringLiteral("Portal 2"));
    EXPECT_EQ(portal.bundleIdentifier, QStringLiteral("com.valvesoftware.steam.app.620"));
    // The listing reports the canonical folder, so the expectation resolves it too; a temporary
    // folder reached through a symbolic link would otherwise compare unequal.
    EXPECT_EQ(portal.bundleURL,
        QFileInfo(home.filePath(QStringLiteral(".local/share/Steam/steamapps"))).canonicalFilePath()
            + QStringLiteral("/appmanifest_620.acf"));
    EXPECT_EQ(portal.executableURL, QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath());
    EXPECT_TRUE(portal.isRegular);
    EXPECT_TRUE(portal.isActive);
    ASSERT_NE(find(tool.pid()), running.end());
    EXPECT_FALSE(find(tool.pid())->isRegular) << "a window the taskbar skips";
    EXPECT_FALSE(find(tool.pid())->isActive);
    EXPECT_EQ(find(tool.pid())->name, QStringLiteral("Tool"));
    EXPECT_FALSE(find(tool.pid())->bundleIdentifier.has_value());
    EXPECT_TRUE(std::ranges::is_sorted(running, {}, &GameApplication::processIdentifier));

    // Joins both halves: the identifier that the listing derived from the environment is enough
    // for the rules to call the process a game, with nothing chosen.
    const GameDetectionResult result = GameDetectionRules::detect(running, {});
    ASSERT_TRUE(result.currentGame.has_value());
    EXPECT_EQ(result.currentGame->processIdentifier, game.pid()) << "a running Steam game is a game by its publisher";
}
