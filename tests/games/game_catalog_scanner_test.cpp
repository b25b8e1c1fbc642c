/*
 * Builds small trees of desktop entries and Steam manifests in a temporary folder, runs the
 * catalog scanner over them and compares the names, identifiers and messages that come back. The
 * helpers write the file contents and reduce a result to its names in order, so one comparison
 * covers both what was found and how it was sorted. A root is a path, a flag and a depth: with the
 * flag set, entries count as games without further evidence. The scans get explicit roots, so only
 * the test of the built-in roots depends on environment variables.
 */
#include "Kelvane/games/game_catalog_scanner.h"

#include "tests/support/test_files.h"
#include "tests/support/without_file_access_override.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Text of a desktop entry. With no categories the whole Categories line is left out, so such an
// entry can only count as a game through its location or its identifier. The extra text is
// appended as it is and must bring its own line breaks.
QByteArray entry(const QByteArray &name, const QByteArray &categories = {}, const QByteArray &extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=run\n"
        + (categories.isEmpty() ? QByteArray() : "Categories=" + categories + "\n") + extra;
}

// Text of a Steam app manifest. The install folder is the same as the name, so a test that creates
// a game's folder under steamapps/common must give it exactly that name for the two to match.
QByteArray manifest(const QByteArray &appID, const QByteArray &name)
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appID + "\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"installdir\"\t\t\"" + name + "\"\n}\n";
}

// Keeps the result's order and its duplicates, so comparing with a list also fails on wrong
// sorting or on a game listed twice.
std::vector<QString> names(const GameCatalogResult &result)
{
    std::vector<QString> list;
    for (const InstalledGame &game : result.games)
        list.push_back(game.game.name);
    return list;
}

// GoogleTest makes a new fixture object for each test, so each one starts with an empty folder,
// and QTemporaryDir removes it afterwards.
class GameCatalogScannerTest : public ::testing::Test
{
protected:
    QString path(const QString &relative) const { return folder.filePath(relative); }
    // The order of the roots matters: earlier ones win a shared identifier and use up the entry
    // limit first. Only the budget test passes its own limit.
    GameCatalogResult scan(std::vector<GameDiscoveryRoot> roots, int limit = GameCatalogScanner::defaultEntryLimit) const
    {
        return GameCatalogScanner::scan(roots, limit);
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(GameCatalogScannerTest, TheBuiltInRoots)
{
    // Both variables point into the temporary folder, so the expected list does not depend on the
    // settings of the machine that runs the test.
    const ScopedEnvironment environment {
        {"XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8()}, {"XDG_DATA_DIRS", path(QStringLiteral("usr/share")).toUtf8()}};
    // Taken before the Flatpak Steam folder is created, because the choice of Steam root depends
    // on whether that folder exists. The temporary folder stands in for the home folder.
    const std::vector<GameDiscoveryRoot> without = GameCatalogScanner::roots(folder.path());
    QDir().mkpath(path(QStringLiteral(".var/app/com.valvesoftware.Steam/.local/share/Steam")));
    const std::vector<GameDiscoveryRoot> flatpakSteam = GameCatalogScanner::roots(folder.path());

    // System folders come before the user's own. Application folders have the flag off and depth
    // 2, the Steam library has it on and depth 4. The roots under the temporary folder are listed
    // although none of them exists yet.
    const std::vector<GameDiscoveryRoot> expected {
        {path(QStringLiteral("usr/share/applications")), false, 2},
        {QStringLiteral("/var/lib/flatpak/exports/share/applications"), false, 2},
        {path(QStringLiteral("data/applications")), false, 2},
        {path(QStringLiteral("data/flatpak/exports/share/applications")), false, 2},
        {path(QStringLiteral(".local/share/Steam/steamapps")), true, 4},
    };
    EXPECT_EQ(without, expected);
    // The canonical path is needed because the temporary folder may itself be reached through a
    // symbolic link. It can be taken only now that the folder exists: for a missing path
    // canonicalFilePath() returns an empty string.
    EXPECT_EQ(flatpakSteam.back(),
        (GameDiscoveryRoot {QFileInfo(path(QStringLiteral(".var/app/com.valvesoftware.Steam/.local/share/Steam"))).canonicalFilePath()
                + QStringLiteral("/steamapps"),
            true, 4}));
}

// One file for each rule that lets an entry in or keeps it out when the flag is off: Tower gets in
// by its category, Chess by its games subfolder and Tomb Raider by the publisher in its
// identifier.
TEST_F(GameCatalogScannerTest, ApplicationFoldersByCategoryPathAndPublisher)
{
    const QString apps = path(QStringLiteral("usr/share/applications"));
    writeTestFile(apps + QStringLiteral("/org.example.Tower.desktop"), entry("Tower", "Game;StrategyGame;"));
    writeTestFile(apps + QStringLiteral("/org.example.Editor.desktop"), entry("Editor", "Development;"));
    writeTestFile(apps + QStringLiteral("/games/org.example.Chess.desktop"), entry("Chess"));
    writeTestFile(apps + QStringLiteral("/com.feralinteractive.Tomb.desktop"), entry("Tomb Raider"));
    // Depth 2 allows two folders below the root: A/B is still read, A/B/C is not.
    writeTestFile(apps + QStringLiteral("/A/B/org.example.Deep.desktop"), entry("Deep", "Game;"));
    writeTestFile(apps + QStringLiteral("/A/B/C/org.example.Deeper.desktop"), entry("Deeper", "Game;"));
    // From here to the Link entry each file has the Game category, so only its own peculiarity can
    // explain why it is absent from the result: a key, a leading dot, its identifier or its type.
    writeTestFile(apps + QStringLiteral("/org.example.Hidden.desktop"), entry("Hidden", "Game;", "NoDisplay=true\n"));
    writeTestFile(apps + QStringLiteral("/org.example.Removed.desktop"), entry("Removed", "Game;", "Hidden=true\n"));
    writeTestFile(apps + QStringLiteral("/.org.example.Dot.desktop"), entry("Dot", "Game;"));
    writeTestFile(apps + QStringLiteral("/app.kelvane.Kelvane.desktop"), entry("Ombrix", "Game;"));
    writeTestFile(apps + QStringLiteral("/net.lutris.Lutris.desktop"), entry("Lutris", "Game;"));
    writeTestFile(apps + QStringLiteral("/org.example.Link.desktop"), "[Desktop Entry]\nType=Link\nName=Link\nCategories=Game;\n");
    // The explicit length keeps the NUL byte in the data: 16 bytes of header line, 5 of "Name=",
    // the NUL and the line break make 23. Without it the array would end before the NUL.
    writeTestFile(apps + QStringLiteral("/org.example.Broken.desktop"), QByteArray("[Desktop Entry]\nName=\0\n", 23));
    QByteArray huge = entry("Huge", "Game;");
    // The entry is well formed and the padding is one long comment line, so size alone sets this
    // file apart: it is a little over 1 MiB.
    huge.append(QByteArray(1024 * 1024, '#'));
    writeTestFile(apps + QStringLiteral("/org.example.Huge.desktop"), huge);
    writeTestFile(apps + QStringLiteral("/org.example.Game 2.desktop"), entry("Game 2", "Game;")); // no valid id
    writeTestFile(apps + QStringLiteral("/org.example.Game10.desktop"), entry("Game 10", "Game;"));
    writeTestFile(apps + QStringLiteral("/org.example.Game2.desktop"), entry("Game 2", "Game;"));

    const GameCatalogResult result = scan({{apps, false, 2}});
    // Numbers in names sort by value: "Game 2" comes before "Game 10", which a plain character
    // comparison would reverse. "Game 2" appears once, since the file with a space in its name is
    // left out.
    EXPECT_EQ(names(result),
        (std::vector<QString> {QStringLiteral("Chess"), QStringLiteral("Deep"), QStringLiteral("Game 2"), QStringLiteral("Game 10"),
            QStringLiteral("Tomb Raider"), QStringLiteral("Tower")}));
    // Entries that are left out, even the broken and the oversized one, are not reported to the
    // user.
    EXPECT_TRUE(result.messages.isEmpty());
    const auto tower = std::ranges::find(result.games, QStringLiteral("Tower"), [](const InstalledGame &g) { return g.game.name; });
    ASSERT_NE(tower, result.games.end());
    EXPECT_EQ(tower->game.bundleIdentifier, QStringLiteral("org.example.Tower"));
    EXPECT_EQ(tower->applicationURL, apps + QStringLiteral("/org.example.Tower.desktop"));
    const auto chess = std::ranges::find(result.games, QStringLiteral("Chess"), [](const InstalledGame &g) { return g.game.name; });
    EXPECT_EQ(chess->game.bundleIdentifier, QStringLiteral("games-org.example.Chess")) << "a subfolder is part of the desktop id";
}

TEST_F(GameCatalogScannerTest, ASteamLibraryIsCataloguedWithSteamIdentifiers)
{
    const QString library = path(QStringLiteral("SteamLibrary"));
    writeTestFile(library + QStringLiteral("/steamapps/appmanifest_620.acf"), manifest("620", "Portal 2"));
    writeTestFile(library + QStringLiteral("/steamapps/appmanifest_570.acf"), manifest("570", "Dota 2"));
    // Proton and the Linux runtime have manifests like games do, yet must not be listed as games.
    writeTestFile(library + QStringLiteral("/steamapps/appmanifest_1493710.acf"), manifest("1493710", "Proton Experimental"));
    writeTestFile(library + QStringLiteral("/steamapps/appmanifest_1628350.acf"), manifest("1628350", "Steam Linux Runtime 3.0 (sniper)"));
    writeTestFile(library + QStringLiteral("/steamapps/appmanifest_2348590.acf"), manifest("2348590", "Proton 8.0"));
    // A manifest without an id and one that does not parse are passed over without a message and
    // do not stop the others from being listed.
    writeTestFile(library + QStringLiteral("/steamapps/appmanifest_999.acf"), "\"AppState\" { \"name\" \"No id\" }");
    writeTestFile(library + QStringLiteral("/steamapps/appmanifest_998.acf"), "{{{ broken");
    writeTestFile(library + QStringLiteral("/steamapps/libraryfolders.vdf"), "\"libraryfolders\" { }");
    // An entry inside an installed game's folder must not add a second game: within a library the
    // manifests alone decide.
    writeTestFile(library + QStringLiteral("/steamapps/common/Portal 2/portal2.desktop"), entry("Not looked at"));

    const GameCatalogResult result = scan({{library, true, 4}});
    ASSERT_EQ(result.games.size(), 2u);
    EXPECT_EQ(result.games[0],
        (InstalledGame {{QStringLiteral("com.valvesoftware.steam.app.570"), QStringLiteral("Dota 2")},
            library + QStringLiteral("/steamapps/appmanifest_570.acf")}));
    EXPECT_EQ(result.games[1].game, (SelectedGame {QStringLiteral("com.valvesoftware.steam.app.620"), QStringLiteral("Portal 2")}));
    EXPECT_TRUE(result.messages.isEmpty());

    // The library and its steamapps folder lead to the same root, so linking either gives the same
    // games. A folder that is no Steam library is kept as it is.
    EXPECT_EQ(GameCatalogScanner::linkedRoot(library), (GameDiscoveryRoot {library + QStringLiteral("/steamapps"), true, 4}));
    EXPECT_EQ(GameCatalogScanner::linkedRoot(library + QStringLiteral("/steamapps")),
        (GameDiscoveryRoot {library + QStringLiteral("/steamapps"), true, 4}));
    EXPECT_EQ(GameCatalogScanner::linkedRoot(path(QStringLiteral("Games"))), (GameDiscoveryRoot {path(QStringLiteral("Games")), true, 4}));
}

TEST_F(GameCatalogScannerTest, EveryFolderOfASteamLibraryLeadsToItsGames)
{
    const QString library = path(QStringLiteral("SteamLibrary"));
    const QString apps = library + QStringLiteral("/steamapps");
    writeTestFile(apps + QStringLiteral("/appmanifest_620.acf"), manifest("620", "Portal 2"));
    writeTestFile(apps + QStringLiteral("/appmanifest_570.acf"), manifest("570", "Dota 2"));
    // The game folders hold no desktop entry, so a name found through them can only come from a
    // manifest.
    writeTestFile(apps + QStringLiteral("/common/Portal 2/portal2.sh"), "#!/bin/sh\n");
    writeTestFile(apps + QStringLiteral("/common/Dota 2/game/dota.sh"), "#!/bin/sh\n");
    writeTestFile(path(QStringLiteral("Other/common/Tower/tower.desktop")), entry("Tower"));

    const struct
    {
        QString linked;
        std::vector<QString> games;
    } cases[] {
        {library, {QStringLiteral("Dota 2"), QStringLiteral("Portal 2")}},
        {apps, {QStringLiteral("Dota 2"), QStringLiteral("Portal 2")}},
        {apps + QStringLiteral("/common"), {QStringLiteral("Dota 2"), QStringLiteral("Portal 2")}},
        {apps + QStringLiteral("/common/"), {QStringLiteral("Dota 2"), QStringLiteral("Portal 2")}},
        {apps + QStringLiteral("/common/Portal 2"), {QStringLiteral("Portal 2")}},
        {apps + QStringLiteral("/common/Dota 2/"), {QStringLiteral("Dota 2")}},
        // A "common" folder outside a Steam library is an ordinary games folder.
        {path(QStringLiteral("Other/common")), {QStringLiteral("Tower")}},
        {path(QStringLiteral("Other/common/Tower")), {QStringLiteral("Tower")}},
    };
    for (const auto &[linked, games] : cases) {
        // The linked path goes in unchanged, trailing slash included, so scan() itself has to find
        // the manifests. A single game's folder must give that game and not its neighbours.
        const GameCatalogResult result = scan({{linked, true, 4}});
        EXPECT_EQ(names(result), games) << linked.toStdString();
        EXPECT_TRUE(result.messages.isEmpty()) << linked.toStdString();
    }
    // The common folder is replaced by steamapps, but a game's folder stays the root, which keeps
    // the choice of that one game for the scan.
    EXPECT_EQ(GameCatalogScanner::linkedRoot(apps + QStringLiteral("/common")), (GameDiscoveryRoot {apps, true, 4}));
    EXPECT_EQ(GameCatalogScanner::linkedRoot(apps + QStringLiteral("/common/Portal 2")),
        (GameDiscoveryRoot {apps + QStringLiteral("/common/Portal 2"), true, 4}));
}

TEST_F(GameCatalogScannerTest, GamesFoldersDepthLinksAndLaunchers)
{
    const QString games = path(QStringLiteral("Games"));
    // Depth 4 allows four folders below the root: G/S1/S2/S3 is read, and S4 one level further
    // down is not.
    writeTestFile(games + QStringLiteral("/G/S1/S2/S3/deep.desktop"), entry("Depth Five"));
    writeTestFile(games + QStringLiteral("/G/S1/S2/S3/S4/deeper.desktop"), entry("Depth Six"));
    writeTestFile(games + QStringLiteral("/Tower/tower.desktop"), entry("Tower"));
    writeTestFile(games + QStringLiteral("/Heroic/heroic.desktop"), entry("Heroic"));
    writeTestFile(path(QStringLiteral("elsewhere/Other/other.desktop")), entry("Through a folder link"));
    // A link to a folder is not followed, so Other stays out, while the link to a single entry
    // file below is, so Exported gets in.
    QFile::link(path(QStringLiteral("elsewhere/Other")), games + QStringLiteral("/OtherLink"));
    writeTestFile(path(QStringLiteral("exports/org.example.Exported.desktop")), entry("Exported"));
    QFile::link(path(QStringLiteral("exports/org.example.Exported.desktop")), games + QStringLiteral("/org.example.Exported.desktop"));
    // Two links that point at each other never reach a file. Inside a root they are skipped
    // silently; as a root of its own such a link is reported, as the last test shows.
    QFile::link(games + QStringLiteral("/loop-b.desktop"), games + QStringLiteral("/loop-a.desktop"));
    QFile::link(games + QStringLiteral("/loop-a.desktop"), games + QStringLiteral("/loop-b.desktop"));

    const GameCatalogResult result = scan({{games, true, 4}});
    EXPECT_EQ(names(result), (std::vector<QString> {QStringLiteral("Depth Five"), QStringLiteral("Exported"), QStringLiteral("Tower")}));
    EXPECT_TRUE(result.messages.isEmpty());

    // The system folder linked as a games folder makes every application there a game.
    const QString apps = path(QStringLiteral("usr/share/applications"));
    writeTestFile(apps + QStringLiteral("/org.example.Editor.desktop"), entry("Editor", "Development;"));
    // The same folder gives nothing with the flag off, since Development is no game category, and
    // gives Editor with it on.
    EXPECT_TRUE(scan({{apps, false, 2}}).games.empty());
    EXPECT_EQ(names(scan({{apps, true, 4}})), std::vector<QString> {QStringLiteral("Editor")});
}

TEST_F(GameCatalogScannerTest, TheFirstCopyOfAnIdentifierWins)
{
    const QString first = path(QStringLiteral("first"));
    const QString second = path(QStringLiteral("second"));
    // Written before the copy in a, so that creation order cannot explain why a wins. The copies
    // share an identifier despite their different subfolders, unlike Chess above, whose identifier
    // includes its folder.
    writeTestFile(first + QStringLiteral("/b/org.example.Game.desktop"), entry("From b"));
    writeTestFile(first + QStringLiteral("/a/org.example.Game.desktop"), entry("From a"));
    writeTestFile(second + QStringLiteral("/org.example.Game.desktop"), entry("From the second root"));
    writeTestFile(second + QStringLiteral("/org.example.Only.desktop"), entry("Only"));
    const GameCatalogResult result = scan({{first, true, 4}, {second, true, 4}});
    EXPECT_EQ(names(result), (std::vector<QString> {QStringLiteral("From a"), QStringLiteral("Only")}));
}

TEST_F(GameCatalogScannerTest, TheEntryBudgetIsSharedByAllRoots)
{
    const QString first = path(QStringLiteral("first"));
    const QString second = path(QStringLiteral("second"));
    const QString third = path(QStringLiteral("third"));
    for (int i = 0; i < 3; ++i)
        writeTestFile(first + QStringLiteral("/game%1.desktop").arg(i), entry("First " + QByteArray::number(i)));
    writeTestFile(second + QStringLiteral("/folder/game.desktop"), entry("Second")); // two entries
    writeTestFile(third + QStringLiteral("/third.desktop"), entry("Third"));

    // Folders count as well as files: 3 in the first root, 2 in the second and 1 in the third make
    // 6. Reaching the limit exactly must not raise the message.
    const GameCatalogResult whole = scan({{first, true, 4}, {second, true, 4}, {third, true, 4}}, 6);
    EXPECT_EQ(whole.games.size(), 5u);
    EXPECT_TRUE(whole.messages.isEmpty()) << "exactly the budget: no limit";

    // The three files and the second root's folder use up 4, so the entry inside that folder is
    // not reached, nor is the third root. What was found before is kept, and the message appears
    // once.
    const GameCatalogResult cut = scan({{first, true, 4}, {second, true, 4}, {third, true, 4}}, 4);
    EXPECT_EQ(names(cut), (std::vector<QString> {QStringLiteral("First 0"), QStringLiteral("First 1"), QStringLiteral("First 2")}));
    EXPECT_EQ(cut.messages, QStringList {QStringLiteral("Scan limit reached. Choose a more specific games folder.")});
}

TEST_F(GameCatalogScannerTest, MissingAndUnreadableFolders)
{
    const QString games = path(QStringLiteral("Games"));
    writeTestFile(games + QStringLiteral("/Open/open.desktop"), entry("Open"));
    writeTestFile(games + QStringLiteral("/Locked/locked.desktop"), entry("Locked"));
    // With no permission bits left the folder cannot be listed, though its parent still shows that
    // it is there.
    QFile::setPermissions(games + QStringLiteral("/Locked"), QFileDevice::Permissions {});
    QFile::link(path(QStringLiteral("loop-b")), path(QStringLiteral("loop-a")));
    QFile::link(path(QStringLiteral("loop-a")), path(QStringLiteral("loop-b")));

    GameCatalogResult result;
    // Permission bits do not hold back a process with the right to override them, such as one run
    // by root, and Locked would then be read after all.
    withoutFileAccessOverride([&] {
        result = scan({{path(QStringLiteral("missing")), false, 2}, {games, true, 4}, {path(QStringLiteral("loop-a")), true, 4}});
    });
    // Given back so that the temporary folder can be removed with everything in it.
    QFile::setPermissions(games + QStringLiteral("/Locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(names(result), std::vector<QString> {QStringLiteral("Open")});
    // The missing root adds no message. The locked folder and the looping root are each named by
    // their last path part, in scan order, and neither keeps Open from being found.
    EXPECT_EQ(result.messages,
        (QStringList {QStringLiteral("Could not read Locked. Choose that games folder to grant access."),
            QStringLiteral("Could not read loop-a. Choose that games folder to grant access.")}));
}
