/*
 * Drives the games settings pane in a QML window with synthetic mouse, wheel and key events, then
 * checks the items on screen, the pane's models and the stored settings. A test puts games,
 * sessions and settings in place first, then calls showPane, which loads the QML, finds the pane
 * and its model and waits for the first refresh to end. After that, items are looked up by object
 * name and clicked at the centre of their rectangle. The item and model pointers kept in the
 * fixture live inside the returned view, so a test holds that view until its last check.
 */
#include "Kelvane/app/dialog_host.h"
#include "Kelvane/app/dialogs/files_dialog_model.h"
#include "Kelvane/ui/settings/application_picker_model.h"
#include "Kelvane/ui/settings/game_sessions_model.h"
#include "tests/support/bounds.h"
#include "tests/views/clip_view_support.h"
#include "tests/views/games_fixture.h"

#include <QIcon>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// showPane finds the pane again by this object name, so the two must change together. The bindings
// need an object called root around this snippet, with an appModel and a shell.
const QByteArray paneRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        GamesSettingsView {
            objectName: "gamesPane"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");

// Visible itself and up to the root.
bool shown(const QQuickItem *item)
{
    // Position plays no part: an item scrolled out of the window still counts as shown. Null gives
    // false, which makes an absent item look the same as a hidden one.
    return item && item->isVisible();
}

// Clicks at a point of the window: whatever lies topmost there takes the press. An item outside
// the window is missed, and one under a modal popup is blocked, which the naming sheet test relies
// on.
void click(QQuickView &view, const QQuickItem &item)
{
    QTest::mouseClick(&view, Qt::LeftButton, {}, ViewHarness::rectOf(item).center());
}

QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

class GamesViewTest : public GamesPaneTest
{
protected:
    // The tall default keeps the lower sections inside the window, where a click at their centre
    // can land. The wheel test passes a height of 700 instead, because it needs a pane that
    // scrolls.
    std::unique_ptr<QQuickView> showPane(QSize size = {720, 2200})
    {
        auto view = views->showQml(QStringLiteral("GamesPane"), paneRoot, size);
        // A QML load error leaves no root object. The model is then still null, so the caller's
        // ASSERT stops the test before either pointer is used.
        if (!view->rootObject())
            return view;
        paneView = ViewHarness::item(*view, QStringLiteral("gamesPane"));
        model = paneView ? paneView->findChild<GamesPaneModel *>() : nullptr;
        if (model) {
            // Until the refresh ends, the installed list and its summary can still change under
            // the test. A timeout here is reported but does not stop the test.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isRefreshing(); }, Bounds::hangMs));
        }
        return view;
    }

    // Everything at once, with outside texts that try markup, line breaks
    // and length.
    void fillEverything()
    {
        // A thousand letters without a space give no word break to wrap at, which puts the
        // two-line limit on installed names to the test.
        const QString longName = QString(1000, u'W');
        views->settings().setCaptureMode(CaptureMode::entireDisplay);
        views->settings().setBufferPolicy(BufferPolicy::manual);
        writeTestFile(apps() + "/org.example.Tower.desktop", entry("<b>Tower</b>", "Categories=Game;\n").toUtf8());
        writeTestFile(apps() + "/org.example.Long.desktop", entry(longName, "Categories=Game;\n").toUtf8());
        writeTestFile(apps() + "/org.example.Orbit.desktop", entry("Orbit", "Categories=Game;\n").toUtf8());
        const QString harbor = install(QStringLiteral("Harbor"));
        // The four differ in how they match the installed entries. Tower carries the identifier of
        // one, Gone has no entry here, and Long shares its name with an installed entry but is
        // org.test.Long, not org.example.Long. Matching goes by identifier, so one installed row,
        // Tower's, is marked as added.
        views->settings().setSelectedGames({SelectedGame {harbor, "Harbor"}, game("org.example.Tower", "<b>Tower</b>"),
            game("org.test.Gone", "Gone <i>game</i>\nsecond line"), SelectedGame {QStringLiteral("org.test.Long"), longName}});
        GameSessionOptions options;
        options.geforceNow = true;
        options.whisky = true;
        // This stored rule is the first of the two that the naming sheet test counts at its end.
        options.rules.push_back({QUuid::createUuid(), GameSessionKind::whisky, "portal", "<a href='x'>Portal</a>"});
        views->model().games().setSessionOptions(options);
        views->modelHarness().games.snapshot = {GameSessionSnapshot::State::ready,
            {sessionWindow(GameSessionKind::whisky, 2, "<u>Hades</u>"), sessionWindow(GameSessionKind::geforceNow, 3, longName)}};
        // The identifier equals that of the Orbit desktop entry, so the running game is matched to
        // its installed row, which then shows the running mark.
        views->modelHarness().setGames({makeApplication(60, "Orbit", QStringLiteral("org.example.Orbit"))});
    }

    QQuickItem *paneView = nullptr;
    GamesPaneModel *model = nullptr;
};

} // namespace

TEST_F(GamesViewTest, AFreshPaneShowsItsEmptyStates)
{
    auto view = showPane();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    EXPECT_TRUE(shown(oneItem(paneView, "windowNote")));
    EXPECT_TRUE(shown(oneItem(paneView, "myGamesEmpty")));
    EXPECT_FALSE(shown(oneItem(paneView, "myGamesList")));
    EXPECT_FALSE(oneItem(paneView, "removeButton")->isEnabled());
    EXPECT_FALSE(shown(oneItem(paneView, "manualNote")));
    EXPECT_FALSE(shown(oneItem(paneView, "sessionsFooter")));
    EXPECT_FALSE(shown(oneItem(paneView, "appWindowSwitch")));
    EXPECT_FALSE(oneItem(paneView, "refreshSessionsButton")->isEnabled()) << "both kinds of session off";
    EXPECT_TRUE(shown(oneItem(paneView, "installedEmpty")));
    EXPECT_EQ(textOf(oneItem(paneView, "installedEmptyText")),
        "No recognized games found in accessible application folders or the default Steam library.");
    EXPECT_TRUE(textOf(oneItem(paneView, "installedSummary")).startsWith("0 installed games found · Checked "))
        << "the pane refreshed when shown";
    EXPECT_EQ(textOf(oneItem(paneView, "detectedText")), "No running game detected");
    ViewHarness::keepShot(*view, QStringLiteral("games_empty"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

TEST_F(GamesViewTest, APopulatedPaneShowsOutsideTextsAsPlainText)
{
    fillEverything();
    auto view = showPane();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    EXPECT_FALSE(shown(oneItem(paneView, "windowNote")));
    EXPECT_TRUE(shown(oneItem(paneView, "manualNote")));
    EXPECT_TRUE(shown(oneItem(paneView, "sessionsFooter")));
    EXPECT_TRUE(shown(oneItem(paneView, "appWindowSwitch")));

    const QList<QQuickItem *> rows = namedItems(paneView, "myGameRow");
    ASSERT_EQ(rows.size(), 4);
    // With an automatic text format, <b>Tower</b> would be taken for rich text and lose its tags.
    // The format property is checked because the text property reads the same either way.
    for (QQuickItem *name : namedItems(paneView, "myGameName"))
        EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText);
    for (QQuickItem *name : namedItems(paneView, "installedName")) {
        EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText);
        EXPECT_LE(name->property("lineCount").toInt(), 2) << "cut at the second line";
    }
    for (const char *plain : {"sessionWindowTitle", "ruleName"}) {
        for (QQuickItem *item : namedItems(paneView, plain))
            EXPECT_EQ(item->property("textFormat").toInt(), Qt::PlainText) << plain;
    }
    const QList<QQuickItem *> installedRows = namedItems(paneView, "installedRow");
    ASSERT_EQ(installedRows.size(), 3);
    EXPECT_EQ(oneItem(paneView, "installedList")->height(), 114);
    // Orbit runs and may be added; Tower is already listed.
    int added = 0;
    int running = 0;
    for (QQuickItem *row : installedRows) {
        added += shown(oneItem(row, "installedAdded")) ? 1 : 0;
        running += shown(oneItem(row, "installedRunning")) ? 1 : 0;
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(running, 1);
    ViewHarness::keepShot(*view, QStringLiteral("games_filled"));

    // Two rows selected, then removed.
    auto *list = oneItem(paneView, "myGamesList");
    ASSERT_TRUE(list);
    click(*view, *rows[0]);
    // Control keeps the first row selected while adding this one, hence the size of 2. The row
    // between them stays out, so the removal has to cope with a gap.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier, ViewHarness::rectOf(*rows[2]).center());
    EXPECT_EQ(model->selection().size(), 2);
    EXPECT_TRUE(oneItem(paneView, "removeButton")->isEnabled());
    ViewHarness::keepShot(*view, QStringLiteral("games_selected"));
    click(*view, *oneItem(paneView, "removeButton"));
    EXPECT_EQ(views->settings().selectedGames().size(), 2u);
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

// The wheel over the installed list scrolls the list to its end, then the
// pane, in both directions.
TEST_F(GamesViewTest, TheWheelOverTheInstalledListGoesOnToThePane)
{
    for (int i = 0; i < 12; ++i)
        writeTestFile(apps() + QStringLiteral("/org.example.Game%1.desktop").arg(i),
            entry(QStringLiteral("Game %1").arg(i), "Categories=Game;\n").toUtf8());
    auto view = showPane({720, 700});
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *list = oneItem(paneView, "installedList");
    ASSERT_TRUE(shown(list));
    // The named item is a wrapper. Its contentItem is the flickable inside, which holds contentY
    // and contentHeight, and the same goes for the pane.
    auto *inner = list->property("contentItem").value<QQuickItem *>();
    auto *outer = paneView->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(inner && outer);
    ASSERT_GT(inner->property("contentHeight").toReal(), list->height()) << "the list must overflow";

    // The pane at its end, with the list in the window.
    const qreal paneEnd = outer->property("contentHeight").toReal() - outer->height();
    ASSERT_GT(paneEnd, 0) << "the pane must scroll";
    // From here a downward scroll can't move the pane any further, so any movement seen is the
    // list's. The upward part then has the full paneEnd to scroll back through.
    outer->setProperty("contentY", paneEnd);
    ASSERT_TRUE(ViewHarness::rectOf(*list).intersects(QRect(QPoint(0, 0), view->size()))) << "the list must be in the window";
    // A positive count scrolls up, a negative one down, one notch of 120 units per event. The
    // centre is worked out again before each event, because the list moves within the window once
    // the pane scrolls. sendEvent delivers before it returns, so the event can live on the stack
    // and positions can be read right after.
    const auto wheel = [&](int steps) {
        for (int i = 0; i < std::abs(steps); ++i) {
            const QPointF at = ViewHarness::rectOf(*list).center();
            QWheelEvent event(at, view->mapToGlobal(at), {}, {0, steps > 0 ? 120 : -120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(view.get(), &event);
        }
    };
    wheel(-1);
    EXPECT_GT(inner->property("contentY").toReal(), 0) << "the list moves";
    wheel(-40);
    const qreal listEnd = inner->property("contentHeight").toReal() - inner->height();
    EXPECT_NEAR(inner->property("contentY").toReal(), listEnd, 1);
    EXPECT_EQ(outer->property("contentY").toReal(), paneEnd) << "the pane was at its end already";

    // Up: the list to its start first, then the pane.
    const int listSteps = int(std::ceil(listEnd / 40));
    wheel(listSteps);
    EXPECT_EQ(inner->property("contentY").toReal(), 0);
    EXPECT_EQ(outer->property("contentY").toReal(), paneEnd) << "the pane waits for the list";
    wheel(2);
    EXPECT_EQ(inner->property("contentY").toReal(), 0);
    // Two notches of 40 pixels make 80, all of it the pane's now that the list is at its start.
    EXPECT_NEAR(outer->property("contentY").toReal(), paneEnd - 80, 1) << "then the pane goes on";
}

TEST_F(GamesViewTest, ThePickerAddsTheChosenApplicationAndCloses)
{
    const QString paint = install(QStringLiteral("Paint"));
    // The last argument, false for Tray, keeps it out of the picker, so three applications give
    // two rows.
    views->modelHarness().setGames(
        {makeApplication(1, "Paint", paint), makeApplication(2, "<b>Bold</b> tool", QStringLiteral("org.test.bold")),
            makeApplication(3, "Tray", QStringLiteral("org.test.tray"), false)});
    auto view = showPane();
    ASSERT_NE(model, nullptr);
    click(*view, *oneItem(paneView, "addRunningButton"));
    QQuickItem *first = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The popup's rows hang under the window's content item, not under the pane, so the
            // search starts there. The pointer is set anew on each poll and goes back to null
            // while the count is not two, so no row from an earlier poll is kept.
            const QList<QQuickItem *> rows = namedItems(view->contentItem(), "pickerRow");
            first = rows.size() == 2 ? rows.first() : nullptr;
            return first && !model->isRefreshing();
        },
        Bounds::hangMs));
    // Bold was passed second but comes first here, so the picker does not keep the order it was
    // given.
    EXPECT_EQ(textOf(oneItem(first, "pickerName")), "<b>Bold</b> tool");
    ViewHarness::keepShot(*view, QStringLiteral("games_picker"));
    click(*view, *first);
    ASSERT_EQ(views->settings().selectedGames().size(), 1u);
    EXPECT_EQ(views->settings().selectedGames()[0].bundleIdentifier, "org.test.bold");
    ASSERT_TRUE(QTest::qWaitFor([&] { return namedItems(view->contentItem(), "pickerRow").isEmpty(); }, Bounds::hangMs))
        << "the popup closed";
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

TEST_F(GamesViewTest, TheNamingSheetIsModalAndConfirmsWithReturn)
{
    fillEverything();
    auto view = showPane();
    ASSERT_NE(model, nullptr);
    auto *sessions = paneView->findChild<GameSessionsModel *>();
    ASSERT_NE(sessions, nullptr);
    const QList<QQuickItem *> buttons = namedItems(paneView, "nameSessionButton");
    ASSERT_EQ(buttons.size(), 2);
    // A press, then its release: a click whose two events carry one
    // timestamp does not reach this button.
    const QPoint centre = ViewHarness::rectOf(*buttons[0]).center();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, centre);
    // The last argument waits 20 ms before the release, which gives it a later timestamp than the
    // press.
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre, 20);
    ASSERT_TRUE(sessions->isNaming());
    // A popup: a QObject, its item under the window's overlay.
    QObject *sheet = paneView->findChild<QObject *>(QStringLiteral("namingSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }, Bounds::hangMs));
    QQuickItem *field = oneItem(view->contentItem(), "gameNameField");
    ASSERT_TRUE(field);
    EXPECT_EQ(textOf(field), "<u>Hades</u>");
    // The switch starts on, so confirming with Return stores a rule for this window too.
    EXPECT_TRUE(oneItem(view->contentItem(), "rememberSwitch")->property("on").toBool());
    ViewHarness::keepShot(*view, QStringLiteral("games_naming_sheet"));

    // Modal: the pane underneath takes no clicks.
    click(*view, *oneItem(paneView, "removeButton"));
    click(*view, *oneItem(paneView, "refreshGamesButton"));
    // showPane returned with no refresh running, so a true here would mean that the click on the
    // refresh button got through the sheet.
    EXPECT_FALSE(model->isRefreshing());

    // Key events go to the item with focus, so a Return sent too early would not reach the field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, Bounds::hangMs));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_FALSE(sessions->isNaming());
    // One rule from fillEverything plus the one remembered for this window makes 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions->rules().size() == 2; }, Bounds::hangMs));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

// "Add App…" as a new user tries it, on a Debian game's own desktop entry:
// the dialog lists the game by its name and icon, and the game is added
// under that name.
TEST_F(GamesViewTest, AddAppListsEachApplicationByItsNameAndIcon)
{
    const QString installed = QStringLiteral("/usr/share/applications/chromium-bsu.desktop");
    if (!QFileInfo::exists(installed))
        GTEST_SKIP() << "chromium-bsu is not installed (scripts/install-deps installs it)";
    // Offscreen Qt knows no icon theme; on X11 the program has the
    // desktop's (hicolor in /usr/share/icons at least), where the game's
    // icon lies.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    // The icon theme is global to the process, so it has to be put back even when an ASSERT
    // returns early, or later tests would run with hicolor. The guard refers to the two saved
    // values, which are declared before it and so outlive it.
    const auto restoreTheme = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    });
    // A folder of its own keeps the row count exact: the two files placed here are the two rows
    // awaited below. Declared before the view, it is removed after the view is gone.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(installed, folder.filePath(QStringLiteral("chromium-bsu.desktop"))));
    writeTestFile(folder.filePath(QStringLiteral("org.example.Tower.desktop")), entry("Tower").toUtf8());
    auto view = showPane();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();

    DialogService &dialogs = *views->shell().dialogs();
    click(*view, *oneItem(paneView, "addAppButton"));
    ASSERT_EQ(dialogs.openDialogs().size(), 1);
    DialogHost *host = dialogs.openDialogs().front();
    FilesDialogModel *request = host->model<FilesDialogModel>();
    ASSERT_NE(request, nullptr) << "an open-files dialog";
    FilesBrowserModel *files = request->files();
    ASSERT_NE(files, nullptr);
    QQuickView *window = host->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, Bounds::hangMs));
    // Where the user goes, as with the Up button and a double click.
    files->enter(QUrl::fromLocalFile(folder.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !files->isListing() && files->rowCount() == 2; }, Bounds::hangMs));

    // Gives the first visible row with this text, or null. Hidden rows are passed over because a
    // list view can keep delegates it no longer shows.
    const auto rowNamed = [&](const QString &name) -> QQuickItem * {
        for (QQuickItem *row : namedItems(window->contentItem(), "filesDialogRow")) {
            if (row->isVisible() && row->property("text").toString() == name)
                return row;
        }
        return nullptr;
    };
    QQuickItem *gameRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (gameRow = rowNamed(QStringLiteral("Chromium B.S.U."))) != nullptr; }, Bounds::hangMs));
    EXPECT_NE(rowNamed(QStringLiteral("Tower")), nullptr);
    EXPECT_EQ(rowNamed(QStringLiteral("chromium-bsu.desktop")), nullptr) << "no raw file names";
    QQuickItem *icon = oneItem(gameRow, "filesDialogIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->property("status").toInt() == 1; }, Bounds::hangMs)); // Image.Ready
    // Drawn: much of the icon's square differs from the row beside it.
    const QImage shown = ViewHarness::grab(*window);
    const QRect iconRect = ViewHarness::rectOf(*icon);
    const QRect rowRect = ViewHarness::rectOf(*gameRow);
    // A point 4 pixels in from the row's right edge stands for the plain background. Item
    // coordinates index the image directly, which fits a grab with one pixel per unit.
    const QColor rowColour = shown.pixelColor(rowRect.right() - 4, rowRect.center().y());
    int drawn = 0;
    for (int y = iconRect.top(); y <= iconRect.bottom(); ++y) {
        for (int x = iconRect.left(); x <= iconRect.right(); ++x)
            drawn += shown.pixelColor(x, y) != rowColour;
    }
    // A quarter leaves room for transparent parts: a 32 by 32 icon has 1024 pixels and needs more
    // than 256 that differ.
    EXPECT_GT(drawn, iconRect.width() * iconRect.height() / 4) << "the game's icon is not drawn";
    QTest::mouseClick(window, Qt::LeftButton, {}, ViewHarness::rectOf(*gameRow).center());
    ASSERT_EQ(request->pickedUrls(), QList<QUrl> {QUrl::fromLocalFile(folder.filePath(QStringLiteral("chromium-bsu.desktop")))});
    ViewHarness::keepShot(*window, QStringLiteral("games_add_app_dialog"));

    QQuickItem *accept = oneItem(window->contentItem(), "filesDialogAccept");
    ASSERT_NE(accept, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, ViewHarness::rectOf(*accept).center());
    ASSERT_TRUE(dialogs.openDialogs().isEmpty());
    ASSERT_EQ(views->settings().selectedGames().size(), 1u);
    // The identifier is the file name without .desktop, while the displayed name is the one the
    // dialog listed.
    EXPECT_EQ(views->settings().selectedGames().front(), game("chromium-bsu", "Chromium B.S.U."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return namedItems(paneView, "myGameName").size() == 1; }, Bounds::hangMs));
    EXPECT_EQ(textOf(namedItems(paneView, "myGameName").front()), "Chromium B.S.U.");
    ViewHarness::keepShot(*view, QStringLiteral("games_added_app"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

// The pane's switches and radio buttons are the kit's, as the General
// pane's: the knob inside its track at the trailing edge, past the title;
// the ring as small as the General pane's.
TEST_F(GamesViewTest, ItsControlsAreTheKitsAsInTheGeneralPane)
{
    fillEverything();
    auto view = showPane();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *pane = view->rootObject();
    // No stock control draws here.
    QList<QQuickItem *> all {pane};
    // Walks the tree breadth first. The list grows while it is read, so the loop goes by index and
    // asks for the size each time; append could invalidate iterators.
    for (qsizetype i = 0; i < all.size(); ++i)
        all.append(all[i]->childItems());
    for (QQuickItem *item : all) {
        // Checking by class name needs no private Qt header and also catches QML types derived
        // from these classes.
        EXPECT_FALSE(item->inherits("QQuickSwitch")) << item->objectName().toStdString();
        EXPECT_FALSE(item->inherits("QQuickRadioButton")) << item->objectName().toStdString();
        EXPECT_FALSE(item->inherits("QQuickCheckBox")) << item->objectName().toStdString();
    }

    const QList<QQuickItem *> toggles {
        oneItem(paneView, "geforceNowSwitch"), oneItem(paneView, "appWindowSwitch"), oneItem(paneView, "whiskySwitch")};
    for (QQuickItem *toggle : toggles) {
        ASSERT_NE(toggle, nullptr);
        SCOPED_TRACE(toggle->objectName().toStdString());
        QQuickItem *track = oneItem(toggle, "toggleTrack");
        QQuickItem *knob = oneItem(toggle, "toggleKnob");
        QQuickItem *label = oneItem(toggle, "toggleLabel");
        ASSERT_TRUE(track && knob && label);
        const QRect trackRect = ViewHarness::rectOf(*track);
        EXPECT_EQ(trackRect.size(), QSize(34, 18));
        EXPECT_TRUE(trackRect.contains(ViewHarness::rectOf(*knob))) << "the knob inside its track";
        EXPECT_EQ(trackRect.right(), ViewHarness::rectOf(*toggle).right()) << "at the trailing edge";
        EXPECT_LT(ViewHarness::rectOf(*label).right(), trackRect.left()) << "after the title";
        // fillEverything turned on both kinds of session and left the window option alone, so the
        // three switches must read true, false, true.
        EXPECT_EQ(toggle->property("on").toBool(), toggle->objectName() != u"appWindowSwitch");
    }
    // A click asks the model, which the switch then shows.
    click(*view, *oneItem(toggles[2], "toggleTrack"));
    EXPECT_FALSE(views->model().games().sessionOptions().whisky);
    EXPECT_FALSE(toggles[2]->property("on").toBool());

    for (const char *name : {"captureMode0", "captureMode1"}) {
        QQuickItem *choice = oneItem(paneView, name);
        ASSERT_NE(choice, nullptr) << name;
        QQuickItem *ring = oneItem(choice, "choiceRing");
        ASSERT_NE(ring, nullptr) << name;
        EXPECT_EQ(ViewHarness::rectOf(*ring).size(), QSize(14, 14)) << name;
    }
    EXPECT_TRUE(oneItem(paneView, "captureMode1")->property("selected").toBool()) << "entire display";
    click(*view, *oneItem(paneView, "captureMode0"));
    EXPECT_EQ(views->settings().captureMode(), CaptureMode::gameWindow);
    EXPECT_TRUE(oneItem(paneView, "captureMode0")->property("selected").toBool());
    ViewHarness::keepShot(*view, QStringLiteral("games_controls"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}
