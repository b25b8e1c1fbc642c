/*
 * Drives the games pane, the application picker, the session naming sheet and the icon provider,
 * then reads back settings, row maps and texts. Running applications and session windows are
 * injected through the model harness; installed games come from desktop files on disk. Catalogue
 * scans, folder links and session checks finish later, so tests wait for a condition, with
 * Bounds::hangMs as the limit, before reading the outcome. Dialogs are answered by calling accept
 * on the model that openDialog finds, where an empty URL means cancel.
 */
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/game_icon_provider.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "Kelvane/ui/settings/application_picker_model.h"
#include "Kelvane/ui/settings/game_sessions_model.h"
#include "Kelvane/ui/settings/games_pane_model.h"
#include "tests/support/bounds.h"
#include "tests/views/games_fixture.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

TEST_F(GamesPaneTest, CaptureModeChoosesItsDescriptionAndTheWindowNote)
{
    struct Case
    {
        int index;
        CaptureMode stored;
        const char *description;
        bool note;
    };
    // The order counts. Going from index 1 to index 0 makes the second case a real change whatever
    // mode was stored at the start, and it leaves gameWindow in place for the out-of-range check
    // below.
    const Case cases[] = {
        {1, CaptureMode::entireDisplay, "Records everything on screen, exactly as you see it.", false},
        {0, CaptureMode::gameWindow,
            "Records just the game, cropped to its window. Overlays, chat windows, and your desktop stay out of the clip.", true},
    };
    EXPECT_EQ(GamesPaneModel::captureModeOptions(), QStringList({"Game window only", "Entire display"}));
    for (const Case &c : cases) {
        pane->setCaptureMode(c.index);
        EXPECT_EQ(views->settings().captureMode(), c.stored);
        EXPECT_EQ(pane->captureModeDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(pane->showsWindowNote(), c.note);
    }
    // Two options exist, so valid indexes are 0 and 1. Clamping 7 to the last one would store
    // entireDisplay and fail the next line.
    pane->setCaptureMode(7);
    EXPECT_EQ(views->settings().captureMode(), CaptureMode::gameWindow) << "an index out of range changes nothing";
}

TEST_F(GamesPaneTest, DetectionRowManualNoteAndFooterFollowTheServices)
{
    EXPECT_EQ(pane->detectedText(), "No running game detected");
    EXPECT_EQ(pane->detectedSymbol(), "gamecontroller");
    views->modelHarness().setGames({makeApplication(40, "Steam Game", QStringLiteral("com.valvesoftware.steam.app.570"))});
    ASSERT_TRUE(views->model().games().currentGame());
    // The expected name is taken from the detector, so the check holds whatever name it settles on
    // for this application.
    EXPECT_EQ(pane->detectedText(), "Detected: " + views->model().games().currentGame()->name);
    EXPECT_EQ(pane->detectedSymbol(), "gamecontroller.fill");

    struct Policy
    {
        BufferPolicy policy;
        const char *note;
    };
    for (const Policy &p : {Policy {BufferPolicy::manual, "Manual buffering is on. Detecting a game does not start recording."},
             Policy {BufferPolicy::whilePlaying, ""}, Policy {BufferPolicy::always, ""}}) {
        views->settings().setBufferPolicy(p.policy);
        // An empty expected text matches a null QString too, since QString's == treats null and
        // empty as equal.
        EXPECT_EQ(pane->manualNote(), QString::fromUtf8(p.note));
    }

    struct Footer
    {
        bool geforceNow;
        bool appWindow;
        const char *text;
    };
    // The main switch decides first: with GeForce NOW off, an app window setting left on gives no
    // footer. With it on, the second switch chooses between the two sentences.
    const Footer footers[] = {
        {false, true, ""},
        {true, true, "GeForce NOW window buffering is enabled and includes its launcher and menus."},
        {true, false,
            "GeForce NOW recording waits for the game-stream window. Enable automatic GeForce NOW window buffering above if your game "
            "stays in the main app."},
    };
    for (const Footer &f : footers) {
        // Options are set as a whole, so the current ones are read and two fields changed.
        // Starting from a fresh GameSessionOptions would also reset the other switches.
        GameSessionOptions options = views->model().games().sessionOptions();
        options.geforceNow = f.geforceNow;
        options.geforceNowAppWindow = f.appWindow;
        views->model().games().setSessionOptions(options);
        EXPECT_EQ(pane->sessionsFooter(), QString::fromUtf8(f.text));
    }
}

TEST_F(GamesPaneTest, RefreshingCoversDetectorAndCatalogueAndTheSummaryCountsGames)
{
    // Written before appear(), because that call starts the scan which has to find it.
    writeTestFile(apps() + "/org.example.Tower.desktop", entry("Tower", "Categories=Game;\n").toUtf8());
    EXPECT_TRUE(pane->installedSummary().isEmpty()) << "no line before the first scan";
    EXPECT_EQ(pane->refreshTitle(), "Refresh games");
    pane->appear();
    // Nothing runs the event loop between appear() and these checks, so the refreshing state must
    // already be set when the call returns.
    EXPECT_TRUE(pane->isRefreshing());
    EXPECT_EQ(pane->refreshTitle(), "Refreshing…");
    EXPECT_EQ(pane->installedEmptyText(), "Looking for installed games…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isRefreshing(); }, Bounds::hangMs));
    EXPECT_EQ(pane->refreshTitle(), "Refresh games");
    ASSERT_EQ(pane->installedGames().size(), 1);
    EXPECT_TRUE(pane->installedSummary().startsWith("1 installed games found · Checked ")) << pane->installedSummary().toStdString();
    EXPECT_FALSE(pane->installedSummary().contains(QLocale().toString(QDate::currentDate(), QLocale::ShortFormat)));
    // The pattern is not anchored, so one hour digit is enough: it finds 9:05:07 and also the
    // 4:05:07 within 14:05:07. Together with the line above it asks for a time with seconds and no
    // date for a check made today.
    EXPECT_TRUE(pane->installedSummary().contains(QRegularExpression("\\d:\\d\\d:\\d\\d")));
}

TEST_F(GamesPaneTest, AddingKeepsOneEntryPerIdentifierSortedByName)
{
    // The second b.id is dropped along with its name, so beta stays. Had it replaced the first,
    // the list would read Alpha, alpha, Another name. Alpha and alpha have different identifiers,
    // so both are kept, in the order they were added.
    pane->add(game("b.id", "beta"));
    pane->add(game("a.id", "Alpha"));
    pane->add(game("b.id", "Another name"));
    pane->add(game("c.id", "alpha"));
    EXPECT_EQ(names(views->settings().selectedGames()), QStringList({"Alpha", "alpha", "beta"}))
        << "stable: names equal but for case keep their order";
    // An empty identifier is refused even when a name is given, so the count stays at 3.
    pane->add(QString(), QStringLiteral("No identifier"));
    EXPECT_EQ(views->settings().selectedGames().size(), 3u);
    ASSERT_EQ(pane->myGames().size(), 3);
    EXPECT_EQ(pane->myGames()[0].toMap()["bundleIdentifier"], "a.id");
}

TEST_F(GamesPaneTest, RemovingTakesTheSelectionAndKeepsTheRestInOrder)
{
    for (const SelectedGame &g : {game("a", "A"), game("b", "B"), game("c", "C"), game("d", "D")})
        pane->add(g);
    EXPECT_FALSE(pane->canRemove());
    // False replaces the selection and true toggles one row. The steps give b, then b and d, then
    // b, d and a, and finally b and d again.
    pane->selectRow("b", false);
    pane->selectRow("d", true);
    pane->selectRow("a", true);
    pane->selectRow("a", true); // a second Ctrl-click takes it out
    EXPECT_EQ(pane->selection(), QStringList({"b", "d"}));
    EXPECT_TRUE(pane->canRemove());
    pane->removeSelected();
    EXPECT_EQ(names(views->settings().selectedGames()), QStringList({"A", "C"}));
    // Removal has to clear the selection too, or it would go on naming rows that are gone and
    // canRemove() would stay true.
    EXPECT_TRUE(pane->selection().isEmpty());
    EXPECT_FALSE(pane->canRemove());
    pane->selectRow("c", false);
    pane->selectRow("a", false);
    EXPECT_EQ(pane->selection(), QStringList({"a"})) << "a plain click selects only its row";
}

TEST_F(GamesPaneTest, RowsShowRunningBeforeNotInstalledAndIconsOnlyForInstalledGames)
{
    const QString installedID = install(QStringLiteral("Harbor"));
    pane->add(SelectedGame {installedID, "Harbor"});
    pane->add(game("org.test.Missing", "Missing"));
    pane->add(game("org.test.Elsewhere", "Elsewhere"));
    // These three test the matching. Elsewhere runs under its exact identifier, ORG.TEST.MISSING
    // differs from the added game by case alone and must not count, and the last has no identifier
    // to match.
    views->modelHarness().setGames({makeApplication(41, "Elsewhere", QStringLiteral("org.test.Elsewhere")),
        makeApplication(42, "Other case", QStringLiteral("ORG.TEST.MISSING")), makeApplication(43, "No id")});

    struct Row
    {
        QString id;
        bool installed;
        bool running;
        const char *status;
    };
    // Rows follow the name, not the order of adding, which was Harbor, Missing, Elsewhere.
    // Elsewhere is both running and not installed, so it shows which status wins.
    const Row rows[] = {
        {"org.test.Elsewhere", false, true, "Running"},
        {installedID, true, false, ""},
        {"org.test.Missing", false, false, "Not installed"},
    };
    ASSERT_EQ(pane->myGames().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QVariantMap row = pane->myGames()[i].toMap();
        EXPECT_EQ(row["bundleIdentifier"].toString(), rows[i].id);
        EXPECT_EQ(row["isInstalled"].toBool(), rows[i].installed) << i;
        EXPECT_EQ(row["isRunning"].toBool(), rows[i].running) << i;
        EXPECT_EQ(row["status"].toString(), QString::fromUtf8(rows[i].status)) << i;
        // Compares two booleans, so it fails both for an installed game without an icon and for a
        // missing game that has one.
        EXPECT_EQ(row["icon"].toString().isEmpty(), !rows[i].installed) << i;
    }
    EXPECT_TRUE(pane->isRunning(QStringLiteral("org.test.Elsewhere")));
    EXPECT_FALSE(pane->isRunning(QStringLiteral("org.test.Missing"))) << "identifiers compare case-sensitively";
}

// A game the user added runs where only its entry's program names its
// process (started by its path while several entries run that program).
TEST_F(GamesPaneTest, AnAddedGameIsRunningWhereOnlyItsProgramNamesIt)
{
    const QString id = install(QStringLiteral("Harbor")); // Exec=false
    // The canonical path resolves symbolic links, as on systems where /bin is a link to /usr/bin.
    // It is empty when the program was not found, hence the assertion that follows.
    const QString program = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("false"))).canonicalFilePath();
    ASSERT_FALSE(program.isEmpty());
    GameApplication started = makeApplication(44, "false");
    started.executableURL = program;
    views->modelHarness().setGames({started});
    // The process carries no identifier, and its program has not yet been tied to an added game,
    // so nothing makes the entry count as running.
    EXPECT_FALSE(pane->isRunning(id));

    pane->add(SelectedGame {id, "Harbor"});
    // As the started model hands the list to the detector.
    views->model().games().setSelectedBundleIDs({id});
    // Waits for a complete detection pass, so that the checks below read a result made with the
    // identifier selected.
    ASSERT_TRUE(finishes(views->model().games().refresh()));
    EXPECT_TRUE(pane->isRunning(id));
    ASSERT_EQ(pane->myGames().size(), 1);
    EXPECT_EQ(pane->myGames().front().toMap()["status"].toString(), "Running");
}

TEST_F(GamesPaneTest, AddAppAddsEveryApplicationFileAndSkipsTheRest)
{
    const QString good = folder.filePath("good.desktop");
    const QString second = folder.filePath("second.desktop");
    writeTestFile(good, entry("Zeta <b>Quest</b>").toUtf8());
    writeTestFile(second, entry("Aurora").toUtf8());
    const QString notAnApp = folder.filePath("link.desktop");
    writeTestFile(notAnApp, "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    const QString binary = folder.filePath("binary.desktop");
    // The length is needed because the data begins with a zero byte, where QByteArray would
    // otherwise stop and be empty. Five raw bytes and the 15 characters of the group header make
    // 20.
    writeTestFile(binary, QByteArray("\x00\x01\x02\xff\xfe[Desktop Entry]", 20));
    const QString huge = folder.filePath("huge.desktop");
    // The entry is valid apart from its size: the comment alone is 2 MiB, or 2097152 bytes. A file
    // this large must be left out although its name and type could be read.
    writeTestFile(huge, entry("Huge").toUtf8() + "Comment=" + QByteArray(2 * 1024 * 1024, 'x') + "\n");
    const QString loop = folder.filePath("loop.desktop");
    // The two links point at each other, so opening either one fails instead of reaching a file.
    // The first can be made before its target exists, as a symbolic link does not need one.
    QFile::link(folder.filePath("loop2.desktop"), loop);
    QFile::link(loop, folder.filePath("loop2.desktop"));
    const QString malformed = folder.filePath("malformed.desktop");
    writeTestFile(malformed, "Name=No group\n");

    // The good files stand first and last, with the rejected ones between them. If a bad file
    // ended the loop instead of being skipped, Aurora would be missing.
    pane->addApplicationFiles({good, notAnApp, binary, huge, loop, malformed, folder.filePath("missing.desktop"), second});
    EXPECT_EQ(names(views->settings().selectedGames()), QStringList({"Aurora", "Zeta <b>Quest</b>"}));

    // Through the dialog: it starts in the system's application folder and
    // takes desktop entries; cancelling adds nothing.
    views->settings().setSelectedGames({});
    pane->addFromFilePicker(nullptr);
    FilesDialogModel *dialog = openDialog<FilesDialogModel>();
    ASSERT_NE(dialog, nullptr) << "an open-files dialog";
    EXPECT_EQ(dialog->startFolder(), QUrl::fromLocalFile("/usr/share/applications"));
    EXPECT_EQ(dialog->acceptLabel(), "Add");
    EXPECT_EQ(dialog->nameFilters(), QStringList({"Applications (*.desktop)"}));
    dialog->accept(QUrl());
    EXPECT_TRUE(views->settings().selectedGames().empty());
    pane->addFromFilePicker(nullptr);
    ASSERT_NE(openDialog<FilesDialogModel>(), nullptr);
    openDialog<FilesDialogModel>()->accept(QUrl::fromLocalFile(good));
    EXPECT_EQ(names(views->settings().selectedGames()), QStringList({"Zeta <b>Quest</b>"}));

    // Several at once: the one that names no application is left out, the
    // other two are added.
    views->settings().setSelectedGames({});
    pane->addFromFilePicker(nullptr);
    ASSERT_NE(openDialog<FilesDialogModel>(), nullptr);
    openDialog<FilesDialogModel>()->acceptAll({QUrl::fromLocalFile(good), QUrl::fromLocalFile(notAnApp), QUrl::fromLocalFile(second)});
    EXPECT_EQ(names(views->settings().selectedGames()), QStringList({"Aurora", "Zeta <b>Quest</b>"}));
}

TEST_F(GamesPaneTest, InstalledGamesMarkAddedAndRunningAndSizeTheirList)
{
    for (const char *name : {"Tower", "Canal", "Orbit"})
        writeTestFile(apps() + "/org.example." + name + ".desktop", entry(name, "Categories=Game;\n").toUtf8());
    refreshCatalog();
    ASSERT_EQ(pane->installedGames().size(), 3);
    // Three rows take 114, which is 38 a row. At that rate six would need 228, but the height
    // stops at 220, and it is still 220 with the 36 games listed at the end.
    EXPECT_EQ(pane->installedListHeight(), 114);
    // The identifier equals the desktop file's name without its suffix. That is what links this
    // added game, and the running Orbit below, to their catalogue rows.
    pane->add(game("org.example.Tower", "Tower"));
    views->modelHarness().setGames({makeApplication(50, "Orbit", QStringLiteral("org.example.Orbit"))});
    for (const QVariant &value : pane->installedGames()) {
        const QVariantMap row = value.toMap();
        EXPECT_EQ(row["isAdded"].toBool(), row["name"] == "Tower") << row["name"].toString().toStdString();
        EXPECT_EQ(row["isRunning"].toBool(), row["name"] == "Orbit") << row["name"].toString().toStdString();
    }
    for (const char *name : {"Delta", "Ember", "Fjord"})
        writeTestFile(apps() + "/org.example." + name + ".desktop", entry(name, "Categories=Game;\n").toUtf8());
    refreshCatalog();
    EXPECT_EQ(pane->installedGames().size(), 6);
    EXPECT_EQ(pane->installedListHeight(), 220);
    for (int i = 0; i < 30; ++i)
        writeTestFile(apps() + QStringLiteral("/org.example.Many%1.desktop").arg(i),
            entry(QStringLiteral("Many %1").arg(i), "Categories=Game;\n").toUtf8());
    refreshCatalog();
    EXPECT_EQ(pane->installedListHeight(), 220);
    // Asked for while 36 games are listed: the text still answers for an empty list, so a caller
    // has to look at the list before showing it.
    EXPECT_EQ(pane->installedEmptyText(), "No recognized games found in accessible application folders or the default Steam library.");
}

TEST_F(GamesPaneTest, FolderChoicesLinkReplaceAndReportFailures)
{
    const QString library = folder.filePath("Library");
    writeTestFile(library + "/org.example.Far.desktop", entry("Far").toUtf8());
    // An empty id asks for a new folder. Passing the id of a linked one, as further down, replaces
    // that folder instead.
    pane->chooseGamesFolder(QString(), nullptr);
    FolderDialogModel *dialog = openDialog<FolderDialogModel>();
    ASSERT_NE(dialog, nullptr) << "a folder dialog";
    EXPECT_EQ(dialog->acceptLabel(), "Scan games");
    dialog->accept(QUrl::fromLocalFile(library));
    // Waiting for the scan to end as well keeps it from overlapping the next link.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->folders().size() == 1 && !pane->isRefreshing(); }, Bounds::hangMs));
    const QString id = pane->folders()[0].toMap()["id"].toString();
    EXPECT_EQ(pane->folders()[0].toMap()["name"], "Library");
    EXPECT_TRUE(pane->folderError().isEmpty());

    // A failed link shows the error; a cancelled choice keeps it; the next
    // confirmed choice clears it before it links.
    bookmarksFail = true;
    // The path is never created, which does not matter here: the bookmark step is made to fail
    // through the flag that the fixture's replacement reads.
    pane->linkFolder(folder.filePath("Other"), std::nullopt);
    const QString failure = QStringLiteral("Could not save access to this folder. Choose it again.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->folderError() == failure; }, Bounds::hangMs));
    pane->chooseGamesFolder(QString(), nullptr);
    ASSERT_NE(openDialog<FolderDialogModel>(), nullptr);
    openDialog<FolderDialogModel>()->accept(QUrl());
    EXPECT_EQ(pane->folderError(), failure);
    bookmarksFail = false;

    // Reconnecting keeps the folder's id and moves it to the end.
    const QString second = folder.filePath("Second");
    // No entry is written into this folder, so nothing else would create it.
    QDir().mkpath(second);
    pane->linkFolder(second, std::nullopt);
    EXPECT_TRUE(pane->folderError().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->folders().size() == 2 && !pane->isRefreshing(); }, Bounds::hangMs));
    pane->chooseGamesFolder(id, nullptr);
    ASSERT_NE(openDialog<FolderDialogModel>(), nullptr);
    openDialog<FolderDialogModel>()->accept(QUrl::fromLocalFile(library));
    // The list goes from Library, Second to Second, Library. Its size is 2 before and after, so
    // waiting on the size alone could succeed before the reconnect has happened; the id in the
    // last place is what shows the change.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pane->folders().size() == 2 && pane->folders()[1].toMap()["id"] == id && !pane->isRefreshing(); }, Bounds::hangMs));
    EXPECT_EQ(pane->folders()[0].toMap()["name"], "Second");
}

TEST_F(GamesPaneTest, PickerListsRegularApplicationsOncePerIdentifierByName)
{
    const QString installedID = install(QStringLiteral("Paint"));
    GameApplication accessory = makeApplication(6, "Tray tool", QStringLiteral("org.test.tray"), false);
    // Seven applications leave four rows. The second window repeats Browser's identifier, one has
    // no identifier, and the accessory is not a regular application. The two zeal identifiers
    // differ in case and therefore count as two.
    views->modelHarness().setGames({
        makeApplication(1, "zeal", QStringLiteral("org.test.zeal")),
        makeApplication(2, "Browser", QStringLiteral("org.test.browser")),
        makeApplication(3, "Browser (second window)", QStringLiteral("org.test.browser")),
        makeApplication(4, "No identifier"),
        makeApplication(5, "Paint", installedID),
        accessory,
        makeApplication(7, "Zeal upper", QStringLiteral("org.test.Zeal")),
    });
    ApplicationPickerModel picker;
    picker.setAppModel(&views->model());
    QStringList listed;
    for (const QVariant &value : picker.applications())
        listed << value.toMap()["name"].toString();
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed.mid(0, 2), QStringList({"Browser", "Paint"}));
    // Both orders are accepted because they depend on the comparison: ignoring case, the shorter
    // zeal comes first, while by character code the capital Z does.
    EXPECT_TRUE(listed.mid(2) == QStringList({"zeal", "Zeal upper"}) || listed.mid(2) == QStringList({"Zeal upper", "zeal"}));
    EXPECT_FALSE(picker.applications()[1].toMap()["icon"].toString().isEmpty());
    EXPECT_TRUE(picker.applications()[0].toMap()["icon"].toString().isEmpty()) << "no installed application: no icon";

    // An application already chosen is still listed; choosing it again changes nothing.
    pane->add(game("org.test.browser", "Browser"));
    pane->add(game("org.test.browser", "Browser"));
    EXPECT_EQ(views->settings().selectedGames().size(), 1u);
    EXPECT_EQ(picker.applications().size(), 4);

    EXPECT_TRUE(picker.canRefresh());
    picker.refresh();
    // The refresh must block a second one as soon as it is called, before the event loop runs
    // again.
    EXPECT_FALSE(picker.canRefresh());
    EXPECT_EQ(picker.applications().size(), 4) << "the last snapshot stays until the refresh publishes";
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.canRefresh(); }, Bounds::hangMs));

    views->modelHarness().setGames({accessory});
    EXPECT_TRUE(picker.applications().isEmpty());
}

TEST_F(GamesPaneTest, IconProviderDrawsInstalledIconsAndNothingOtherwise)
{
    const QString id = install(QStringLiteral("Icon game"));
    GameIconProvider provider;
    QSize size;
    // The identifier is percent-encoded, the form in which it travels inside an image URL, and the
    // provider has to decode it before looking up the application.
    const QImage known = provider.requestImage(QString::fromLatin1(QUrl::toPercentEncoding(id)), &size, QSize(20, 20));
    EXPECT_FALSE(known.isNull());
    EXPECT_LE(known.width(), 20);
    // An unknown identifier, an empty one, broken escapes with an encoded zero byte, and 1000
    // characters. They must yield a transparent image and not a null one, which Qt Quick would
    // report as a failed load.
    for (const QString &unknown : {QStringLiteral("org.test.none"), QString(), QStringLiteral("%ZZ%00"), QString(1000, u'x')}) {
        const QImage image = provider.requestImage(unknown, &size, QSize(100000, 100000));
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(image.width(), 512) << "a huge request is bounded";
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
    EXPECT_EQ(GameIconProvider::bundleIdentifier(GamesPaneModel::iconSource("a b/c?d").mid(QStringLiteral("image://gameicon/").size())),
        "a b/c?d");
}

TEST_F(GamesPaneTest, SessionSwitchesWriteTheWholeOptionsAndGateTheRefresh)
{
    GameSessionsModel sessions;
    sessions.setAppModel(&views->model());
    EXPECT_FALSE(sessions.canRefresh()) << "both kinds off";
    sessions.setGeforceNow(true);
    sessions.setGeforceNowAppWindow(true);
    // Switching the kind off hides the app window choice but must not clear it, so switching it on
    // again brings the choice back without a further call.
    sessions.setGeforceNow(false);
    EXPECT_TRUE(views->model().games().sessionOptions().geforceNowAppWindow) << "kept while hidden";
    sessions.setGeforceNow(true);
    EXPECT_TRUE(sessions.geforceNowAppWindow());
    // Waits instead of expecting it at once, since a check in progress also makes canRefresh()
    // false, as the steps after refresh() show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.canRefresh(); }, Bounds::hangMs));
    EXPECT_EQ(sessions.refreshTitle(), "Refresh sessions");
    sessions.refresh();
    EXPECT_EQ(sessions.refreshTitle(), "Checking…");
    EXPECT_FALSE(sessions.canRefresh());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.canRefresh(); }, Bounds::hangMs));
    // Reads the options afresh from the defaults, so the switch has to be stored and not merely
    // held by the running detector.
    EXPECT_EQ(GameSessionOptions::load(views->modelHarness().defaults).geforceNowAppWindow, true);
}

TEST_F(GamesPaneTest, SessionRowsAndTheNamingSheet)
{
    GameSessionOptions options;
    options.geforceNow = true;
    options.whisky = true;
    views->model().games().setSessionOptions(options);
    GameSessionWindow client = sessionWindow(GameSessionKind::geforceNow, 1, "Anything at all", "com.nvidia.gfnpc.mall");
    client.allowsGeForceAppWindow = true;
    const GameSessionWindow wine = sessionWindow(GameSessionKind::whisky, 2, "  Hollow   Knight  ");
    const GameSessionWindow untitled = sessionWindow(GameSessionKind::whisky, 3, "wine64");
    const GameSessionWindow stream = sessionWindow(GameSessionKind::geforceNow, 4, "Fortnite - GeForce NOW", "com.nvidia.gfnpc.streamer");
    // The rows keep the order of this list, so index 1 is the wine window here and again after it
    // has been confirmed.
    views->modelHarness().games.snapshot = {GameSessionSnapshot::State::ready, {client, wine, untitled, stream}};
    ASSERT_TRUE(finishes(views->model().games().refresh()));

    GameSessionsModel sessions;
    sessions.setAppModel(&views->model());
    struct Row
    {
        const char *title;
        const char *kind;
        const char *button;
    };
    // Titles are tidied before they are shown. The client window gets a fixed text instead of its
    // own title, the outer spaces around Hollow Knight go while the inner ones stay, wine64 counts
    // as no title and falls back to a general one, and Fortnite loses its GeForce NOW ending.
    const Row rows[] = {
        {"GeForce NOW window · menus included", "GeForce NOW", "Name session…"},
        {"Hollow   Knight", "Wine / Proton", "Confirm / name…"},
        {"Wine / Proton game", "Wine / Proton", "Confirm / name…"},
        {"Fortnite", "GeForce NOW", "Name session…"},
    };
    ASSERT_EQ(sessions.windows().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QVariantMap row = sessions.windows()[i].toMap();
        EXPECT_EQ(row["displayTitle"].toString(), QString::fromUtf8(rows[i].title)) << i;
        EXPECT_EQ(row["kindLabel"].toString(), QString::fromUtf8(rows[i].kind)) << i;
        EXPECT_EQ(row["buttonTitle"].toString(), QString::fromUtf8(rows[i].button)) << i;
    }

    // Opening: the title as name; remembering on for a titled Wine window,
    // off (but possible) for a titled stream, off and impossible untitled.
    sessions.openNaming(wine.id());
    EXPECT_TRUE(sessions.isNaming());
    EXPECT_EQ(sessions.gameName(), "Hollow   Knight");
    EXPECT_TRUE(sessions.remember());
    EXPECT_TRUE(sessions.namingHasTitle());
    sessions.cancelNaming();
    EXPECT_FALSE(sessions.isNaming());
    sessions.openNaming(stream.id());
    EXPECT_EQ(sessions.gameName(), "Fortnite");
    EXPECT_FALSE(sessions.remember());
    EXPECT_TRUE(sessions.namingHasTitle());
    // The sheet is still open for the stream. Opening it for another window must replace its whole
    // state, or Fortnite would remain as the suggested name.
    sessions.openNaming(untitled.id());
    EXPECT_EQ(sessions.namingTitle(), "This window does not expose a game title.");
    EXPECT_FALSE(sessions.namingHasTitle());
    EXPECT_TRUE(sessions.gameName().isEmpty());
    EXPECT_FALSE(sessions.canConfirm());
    sessions.setGameName(" \n\t ");
    EXPECT_FALSE(sessions.canConfirm());
    // Calls confirm although canConfirm() is false: the model has to refuse by itself and not rely
    // on a disabled button.
    sessions.confirmNaming();
    EXPECT_TRUE(sessions.isNaming()) << "a blank name cannot be confirmed";
    sessions.cancelNaming();

    // Confirming with remember: stored trimmed, the row recognised, a rule shown.
    sessions.openNaming(wine.id());
    sessions.setGameName(QStringLiteral("  Hollow Knight <i>GOTY</i>\n"));
    sessions.confirmNaming();
    EXPECT_FALSE(sessions.isNaming());
    // The rule may be listed while the sessions are still being checked again, so both are awaited
    // before isRecognized is read from the row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.rules().size() == 1 && !sessions.isRefreshing(); }, Bounds::hangMs));
    EXPECT_EQ(sessions.rules()[0].toMap()["gameName"], "Hollow Knight <i>GOTY</i>");
    EXPECT_TRUE(sessions.windows()[1].toMap()["isRecognized"].toBool());
    sessions.openNaming(wine.id());
    EXPECT_EQ(sessions.gameName(), "Hollow Knight <i>GOTY</i>") << "a recognised window opens with its game's name";
    sessions.cancelNaming();

    // A sheet whose window went meanwhile confirms nothing, and closes.
    sessions.openNaming(stream.id());
    // The stream is gone from this list while its sheet is open. Confirming must then look for the
    // window among the current ones, find none, and record no session for its id.
    views->modelHarness().games.snapshot = {GameSessionSnapshot::State::ready, {client, wine, untitled}};
    ASSERT_TRUE(finishes(views->model().games().refresh()));
    EXPECT_TRUE(sessions.isNaming()) << "the open sheet keeps its window";
    sessions.confirmNaming();
    EXPECT_FALSE(sessions.isNaming());
    EXPECT_FALSE(views->model().games().confirmedSessions().contains(stream.id()));

    // Forgetting the last rule empties the list.
    sessions.forget(sessions.rules()[0].toMap()["id"].toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.rules().isEmpty(); }, Bounds::hangMs));
    // A valid id that belongs to no rule must change nothing, even with the list already empty.
    sessions.forget(QUuid::createUuid().toString());
    EXPECT_TRUE(sessions.rules().isEmpty());
}
