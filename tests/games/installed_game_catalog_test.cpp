/*
 * Runs the game catalog with its real scanner against a temporary folder that holds one desktop
 * entry named Tower. The fixture wraps the scanner to count scans and keep their roots; tests then
 * link, rename or delete folders and compare the catalog's games, folders and messages. Linking
 * and refreshing return futures, so a test waits with finishes() before it reads results. What was
 * saved is read back through a second settings object on the same file.
 */
#include "Kelvane/games/installed_game_catalog.h"

#include "tests/games/detector_sources.h"
#include "tests/support/read_only_path.h"
#include "tests/support/test_files.h"

#include "platform/core/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The smallest Steam app manifest these tests need. Both values go in unescaped, so neither may
// contain a quote.
QByteArray manifest(const QByteArray &appID, const QByteArray &name)
{
    return "\"AppState\" { \"appid\" \"" + appID + "\" \"name\" \"" + name + "\" }";
}

// Member order matters: defaults takes its path from folder, so folder is built first and removed
// last. The scanner made by make() keeps a pointer to the fixture, so a catalog must not outlive
// its test; the tests hold theirs as locals.
class InstalledGameCatalogTest : public ::testing::Test
{
protected:
    InstalledGameCatalogTest()
        : defaults(folder.filePath(QStringLiteral("settings/settings.conf")))
    {
        QDir().mkpath(folder.filePath(QStringLiteral("settings")));
        writeTestFile(
            apps() + QStringLiteral("/org.example.Tower.desktop"), "[Desktop Entry]\nType=Application\nName=Tower\nCategories=Game;\n");
    }

    QString apps() const { return folder.filePath(QStringLiteral("applications")); }
    QString library(const QString &name) const { return folder.filePath(name); }

    // The real scan, counted.
    std::unique_ptr<InstalledGameCatalog> make(std::vector<GameDiscoveryRoot> roots = {})
    {
        // An empty list means the default roots, so a test cannot ask for none. The second default
        // root is never created, which makes these tests also cover a machine without Steam.
        if (roots.empty())
            roots = {{apps(), false, 2}, {folder.filePath(QStringLiteral("no-steam/steamapps")), true, 4}};
        // Counting happens around the real scanner, so scans rises once per scan actually started,
        // not once per refresh() call. The roots are copied before the move hands them on.
        auto scanner = [this](std::vector<GameDiscoveryRoot> given) {
            ++scans;
            lastRoots = given;
            return InstalledGameCatalog::defaultScanner()(std::move(given));
        };
        return std::make_unique<InstalledGameCatalog>(defaults, roots, scanner);
    }

    QJsonArray storedFolders() const
    {
        // Opening the file anew shows what was saved rather than what the catalog holds. A missing
        // key gives an empty document and so an empty array.
        UserDefaults reader(defaults.filePath());
        return reader.json(InstalledGameCatalog::defaultsKey).value_or(QJsonDocument()).array();
    }

    QTemporaryDir folder;
    UserDefaults defaults;
    int scans = 0;
    std::vector<GameDiscoveryRoot> lastRoots;
};

} // namespace

TEST_F(InstalledGameCatalogTest, RefreshesOnlyWhenAskedOneScanAtATime)
{
    auto catalog = make();
    QTest::qWait(20);
    EXPECT_EQ(scans, 0) << "no scan at creation";
    QSignalSpy refreshing(catalog.get(), &InstalledGameCatalog::isRefreshingChanged);
    const QFuture<void> first = catalog->refresh();
    // Asked while the first refresh is still running, this call joins it: both futures finish, yet
    // only one scan is counted.
    const QFuture<void> second = catalog->refresh();
    EXPECT_TRUE(catalog->isRefreshing());
    ASSERT_TRUE(finishes(first));
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(refreshing.count(), 2);
    ASSERT_EQ(catalog->games().size(), 1u);
    EXPECT_EQ(catalog->games().front().game, (SelectedGame {QStringLiteral("org.example.Tower"), QStringLiteral("Tower")}));
    EXPECT_TRUE(catalog->messages().isEmpty()) << "no Steam installation is no message";
    EXPECT_TRUE(catalog->lastRefreshedAt().has_value());
}

TEST_F(InstalledGameCatalogTest, ALinkedSteamLibraryIsRememberedAndScanned)
{
    writeTestFile(library(QStringLiteral("SteamLibrary/steamapps/appmanifest_620.acf")), manifest("620", "Portal 2"));
    auto catalog = make();
    const auto linked = catalog->link(library(QStringLiteral("SteamLibrary")));
    ASSERT_TRUE(finishes(linked));
    ASSERT_TRUE(linked.result().has_value());
    ASSERT_EQ(catalog->folders().size(), 1u);
    const GameLibraryFolder folder = catalog->folders().front();
    EXPECT_EQ(folder.name, QStringLiteral("SteamLibrary"));
    EXPECT_EQ(lastRoots.back(), (GameDiscoveryRoot {library(QStringLiteral("SteamLibrary")), true, 4}));
    // Portal 2 precedes Tower although its root was passed last, so the order of the games does
    // not follow that of the roots.
    ASSERT_EQ(catalog->games().size(), 2u);
    EXPECT_EQ(catalog->games()[0].game, (SelectedGame {QStringLiteral("com.valvesoftware.steam.app.620"), QStringLiteral("Portal 2")}));

    const QJsonArray stored = storedFolders();
    ASSERT_EQ(stored.size(), 1);
    const QJsonObject object = stored.at(0).toObject();
    // QJsonObject returns its keys sorted, so this also proves that no further field is stored.
    EXPECT_EQ(object.keys(), (QStringList {QStringLiteral("bookmark"), QStringLiteral("id"), QStringLiteral("name")}));
    EXPECT_EQ(object.value(QStringLiteral("id")).toString(), folder.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(QByteArray::fromBase64(object.value(QStringLiteral("bookmark")).toString().toLatin1()), folder.bookmark);

    // A new catalogue reads the list back.
    auto again = make();
    EXPECT_EQ(again->folders(), catalog->folders());
}

TEST_F(InstalledGameCatalogTest, LinkingTheSameLocationAgainAddsNothing)
{
    QDir().mkpath(library(QStringLiteral("Games")));
    auto catalog = make();
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Games")))));
    const std::vector<GameLibraryFolder> once = catalog->folders();
    const int before = scans;
    // The trailing "/./" spells the same directory differently, so a plain comparison of the two
    // strings would add a second entry.
    const auto again = catalog->link(library(QStringLiteral("Games")) + QStringLiteral("/./"));
    ASSERT_TRUE(finishes(again));
    EXPECT_TRUE(again.result().has_value());
    EXPECT_EQ(catalog->folders(), once);
    EXPECT_EQ(storedFolders().size(), 1);
    EXPECT_EQ(scans, before + 1) << "and still refreshes";
}

TEST_F(InstalledGameCatalogTest, UnavailableFoldersAreReportedAndCanBeLinkedAgain)
{
    QDir().mkpath(library(QStringLiteral("Disk A")));
    QDir().mkpath(library(QStringLiteral("Disk B")));
    auto catalog = make();
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Disk A")))));
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Disk B")))));
    const QUuid a = catalog->folders()[0].id;

    // Disk A is unplugged: its folder is gone.
    QDir(library(QStringLiteral("Disk A"))).removeRecursively();
    ASSERT_TRUE(finishes(catalog->refresh()));
    EXPECT_EQ(catalog->unavailableFolderIDs(), QSet<QUuid> {a});
    EXPECT_EQ(catalog->messages(), QStringList {QStringLiteral("Reconnect Disk A to scan that games folder.")});
    EXPECT_EQ(catalog->games().size(), 1u) << "the other roots are still scanned";

    // Linked again at its new place, it keeps its identifier and moves to the end.
    QDir().mkpath(library(QStringLiteral("Disk A2")));
    // The second argument names the entry to replace. With it the list goes from [A, B] to [B,
    // A2], A2 under A's identifier.
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Disk A2")), a)));
    ASSERT_EQ(catalog->folders().size(), 2u);
    EXPECT_EQ(catalog->folders()[1].id, a);
    EXPECT_EQ(catalog->folders()[1].name, QStringLiteral("Disk A2"));
    EXPECT_TRUE(catalog->unavailableFolderIDs().isEmpty());
    EXPECT_TRUE(catalog->messages().isEmpty());

    // Linking A again to the place B links removes A and adds nothing.
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Disk B")), a)));
    // From [B, A2], the entry with A's identifier is dropped and B's existing one serves the
    // location, so one entry remains.
    ASSERT_EQ(catalog->folders().size(), 1u);
    EXPECT_EQ(catalog->folders()[0].name, QStringLiteral("Disk B"));
}

TEST_F(InstalledGameCatalogTest, ARenamedFolderIsStaleAndLinkingItsNewNameAddsASecondEntry)
{
    QDir().mkpath(library(QStringLiteral("Old")));
    auto catalog = make();
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Old")))));
    // The stored entry is not followed to the new name, so New counts as a new location and Old
    // stays behind as unavailable.
    ASSERT_TRUE(QDir().rename(library(QStringLiteral("Old")), library(QStringLiteral("New"))));
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("New")))));
    ASSERT_EQ(catalog->folders().size(), 2u);
    EXPECT_EQ(catalog->unavailableFolderIDs(), QSet<QUuid> {catalog->folders()[0].id});
}

TEST_F(InstalledGameCatalogTest, FailedLinksChangeNothing)
{
    auto catalog = make();
    const auto missing = catalog->link(library(QStringLiteral("not-there")));
    ASSERT_TRUE(finishes(missing));
    EXPECT_EQ(missing.result(), std::unexpected(InstalledGameCatalog::LinkError::bookmarkFailed));
    EXPECT_TRUE(catalog->folders().empty());
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(InstalledGameCatalog::description(InstalledGameCatalog::LinkError::saveFailed),
        QStringLiteral("Could not save access to this folder. Choose it again."));

    QDir().mkpath(library(QStringLiteral("Games")));
    defaults.set(QStringLiteral("something"), 1); // the file exists
    ReadOnlyPath readOnly(defaults.filePath());
    // The save below fails only if the file really refuses writes; otherwise the link would
    // succeed, so the rest is skipped.
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "the settings file cannot be made read-only here";
    const auto unsaved = catalog->link(library(QStringLiteral("Games")));
    ASSERT_TRUE(finishes(unsaved));
    EXPECT_EQ(unsaved.result(), std::unexpected(InstalledGameCatalog::LinkError::saveFailed));
    // Memory must match the file, so a folder that could not be saved is not kept for this session
    // either.
    EXPECT_TRUE(catalog->folders().empty());
}

TEST_F(InstalledGameCatalogTest, AMalformedStoredListLoadsEmptyAndIsReplacedByTheNextLink)
{
    // The first record is valid, the second has an unusable id. One bad record rejects the whole
    // list, so Good is not salvaged.
    defaults.set(InstalledGameCatalog::defaultsKey,
        QStringLiteral(
            R"([{"id":"0F3C2A8E-9D41-4C55-B1A2-7E6F5D4C3B2A","name":"Good","bookmark":"e30="},{"id":"not a uuid","name":"Bad","bookmark":"e30="}])"));
    auto catalog = make();
    EXPECT_TRUE(catalog->folders().empty());
    QDir().mkpath(library(QStringLiteral("Games")));
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Games")))));
    ASSERT_EQ(storedFolders().size(), 1);
    EXPECT_EQ(storedFolders().at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Games"));
}

TEST_F(InstalledGameCatalogTest, RepeatedMessagesAppearOnceAfterTheReconnectMessages)
{
    QDir().mkpath(library(QStringLiteral("x")));
    QDir().mkpath(library(QStringLiteral("y")));
    // A link that points at itself exists but can never be resolved, which makes the root
    // unreadable; an absent Steam root gives no message.
    QFile::link(library(QStringLiteral("x/loop")), library(QStringLiteral("x/loop")));
    QFile::link(library(QStringLiteral("y/loop")), library(QStringLiteral("y/loop")));
    QDir().mkpath(library(QStringLiteral("Gone")));
    // Both roots end in the same name, so both would yield the same sentence, which must be shown
    // once. These roots replace the default ones.
    auto catalog = make({{library(QStringLiteral("x/loop")), true, 4}, {library(QStringLiteral("y/loop")), true, 4}});
    ASSERT_TRUE(finishes(catalog->link(library(QStringLiteral("Gone")))));
    QDir(library(QStringLiteral("Gone"))).removeRecursively();
    ASSERT_TRUE(finishes(catalog->refresh()));
    EXPECT_EQ(catalog->messages(),
        (QStringList {QStringLiteral("Reconnect Gone to scan that games folder."),
            QStringLiteral("Could not read loop. Choose that games folder to grant access.")}));
}
