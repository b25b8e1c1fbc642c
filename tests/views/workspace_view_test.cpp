// The workspace window and the game overlay's frame offscreen, over the real
// model and real clip files, with the editor's player driven by hand.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/appearance_pane_model.h"
#include "Kelvane/ui/editor/clip_editor_session.h"
#include "Kelvane/ui/settings/settings_section.h"
#include "Kelvane/ui/workspace/game_overlay_workspace_model.h"
#include "Kelvane/ui/workspace/workspace_shell.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_media_player.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using State = CaptureControl::State;

constexpr int waitMs = Bounds::hangMs;

// QML gives its generated types a suffix after an underscore, as in
// MacLibraryWorkspaceView_QMLTYPE_12, and the number can differ between runs. Cutting at the first
// underscore leaves the stable component name. A type whose own name held an underscore would be
// cut short too.
QString className(const QObject *object)
{
    // A null object yields a readable name, so a failed comparison prints it instead of crashing.
    return object ? QString::fromLatin1(object->metaObject()->className()).section(u'_', 0, 0) : QStringLiteral("<none>");
}

// Fixture for tests that show a whole workspace or overlay, find items by name, drive them by
// mouse clicks or by emitting their signals, and then read QML properties or pixels. Opening
// another page replaces the page item, so tests fetch page-owned items again after navigating and
// keep a QPointer where the teardown itself is under test.
class WorkspaceViewTest : public ClipViewTest
{
protected:
    void SetUp() override
    {
        // A skip in the base SetUp returns from that function alone, so the skipped state has to
        // be checked here before views is touched.
        ClipViewTest::SetUp();
        if (IsSkipped())
            return;
        views->modelHarness().setPermission(true);
        // The factory is set on the class, not on one session, so it applies to each editor
        // session built later and has to be in place before a test shows a view.
        ClipEditorSession::setPlayerFactory([] { return std::make_unique<FakeMediaPlayer>(); });
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when views may never have been created.
        if (views) {
            // A QML warning still uncollected at the end fails the test, even if its own
            // expectations held. A binding error therefore can't pass unnoticed.
            EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
        }
        // The factory outlives the fixture, so it is cleared here. Otherwise a later test in the
        // same process would still get the fake player.
        ClipEditorSession::setPlayerFactory({});
        ClipViewTest::TearDown();
    }

    std::unique_ptr<QQuickView> showWorkspace(QSize size = {1320, 850}, const QVariantMap &extra = {})
    {
        auto view = views->show(QUrl(QString::fromLatin1(ShellViews::MacWorkspaceView)), size, extra);
        // The streamed text is evaluated only on failure. On success the warnings are not taken
        // here and stay collected for the check in TearDown.
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        return view;
    }

    std::unique_ptr<QQuickView> showOverlay(QSize size)
    {
        auto view = views->show(QUrl(QString::fromLatin1(ShellViews::GameOverlayWorkspaceView)), size);
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        return view;
    }

    // Works for the window's root and for the workspace item nested in the overlay, since both
    // expose a workspace property. Yields null for a null root or when the property holds no
    // shell, so callers can assert on the result.
    static WorkspaceShell *shellOf(QQuickItem *workspaceRoot)
    {
        return workspaceRoot ? workspaceRoot->property("workspace").value<WorkspaceShell *>() : nullptr;
    }
    // Reads the property at each call, because the item behind it is replaced on navigation. The
    // root must not be null.
    static QQuickItem *page(QQuickItem *workspaceRoot) { return workspaceRoot->property("page").value<QQuickItem *>(); }

    // Sends a real mouse click through the window at the item's centre, so hit testing and
    // handlers take part. The ASSERT macros return from this helper alone: the calling test goes
    // on after a failure here, though it is marked as failed.
    static void click(QQuickView &view, QQuickItem *item)
    {
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isVisible());
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(*item));
    }
    // The title goes into the object name unchanged, spaces included: "Quick Editor" is looked up
    // as "pageItem_Quick Editor".
    static void clickPage(QQuickView &view, const QString &title) { click(view, oneItem(view.rootObject(), u"pageItem_"_qs + title)); }
    // Destroys items that were released with deleteLater. Queued events run first, as they may
    // release more items; the deferred deletes are then sent explicitly, because ordinary event
    // processing can hold them back for an outer event loop. Call it before expecting a QPointer
    // to be null.
    static void dropDeleted()
    {
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A missing item gives "<no name>" with the name looked for, so a failed text comparison says
    // which item was absent.
    static QString text(QQuickItem *under, const QString &name)
    {
        QQuickItem *item = oneItem(under, name);
        return item ? item->property("text").toString() : u"<no "_qs + name + u'>';
    }
};

// The pages ------------------------------------------------------------------------

TEST_F(WorkspaceViewTest, EachSidebarItemShowsAFreshPageWithTheWorkspacesProperties)
{
    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    ASSERT_NE(root, nullptr);
    WorkspaceShell *shell = shellOf(root);
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(className(page(root)), u"MacCaptureWorkspaceView"_qs);

    // The window opens on Capture, so the list starts elsewhere, and no step names the page
    // already shown; if one did, the old page would stay and the teardown check would fail.
    // Library appears twice so that a return to a page seen before is covered as well.
    const struct
    {
        QString item;
        QString view;
    } steps[] = {
        {u"Library"_qs, u"MacLibraryWorkspaceView"_qs},
        {u"Quick Editor"_qs, u"WorkspaceEditorPage"_qs},
        {u"Settings"_qs, u"WorkspaceSettingsPage"_qs},
        {u"Capture"_qs, u"MacCaptureWorkspaceView"_qs},
        {u"Library"_qs, u"MacLibraryWorkspaceView"_qs},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.item.toStdString());
        // Taken before the click, as page() gives the new item afterwards. The QPointer turns null
        // once the old page is destroyed.
        QPointer<QQuickItem> before = page(root);
        clickPage(*view, step.item);
        EXPECT_EQ(shell->pageName(), step.item);
        QQuickItem *shown = page(root);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(className(shown), step.view);
        // The page must hold the very same model and shell objects as the harness, so addresses
        // are compared.
        EXPECT_EQ(shown->property("appModel").value<QObject *>(), &views->model());
        EXPECT_EQ(shown->property("shell").value<QObject *>(), &views->shell());
        EXPECT_FALSE(shown->property("isGameOverlay").toBool());
        // True in the plain window although nothing here has presented the overlay. Pages in the
        // window count as active without it.
        EXPECT_TRUE(shown->property("gameOverlayPresentationActive").toBool());
        dropDeleted();
        EXPECT_TRUE(before.isNull()) << "leaving a page tears it down";

        // Exactly one item has the selected look: the raised tile.
        const QImage shot = ViewHarness::grab(*view);
        for (const QString &title : WorkspaceShell::pageTitles()) {
            QQuickItem *item = oneItem(root, u"pageItem_"_qs + title);
            // The sample lies 4 to the right and 8 down from the item's top left corner and reads
            // the item's fill. Unselected items show the sidebar's own colour there.
            const QColor corner = shot.pixelColor(ViewHarness::rectOf(*item).topLeft() + QPoint(4, 8));
            EXPECT_EQ(corner, title == step.item ? views->colour(ThemeToken::raised) : views->colour(ThemeToken::sidebar))
                << title.toStdString();
        }
    }

    // The item of the page shown keeps it.
    QPointer<QQuickItem> library = page(root);
    clickPage(*view, u"Library"_qs);
    dropDeleted();
    // Had the click rebuilt the page, dropDeleted would have turned library null while page()
    // returned a new item, and the two would differ.
    EXPECT_EQ(page(root), library.data());
}

TEST_F(WorkspaceViewTest, ThePagesSignalsLeadToTheirPages)
{
    const Clip clip = addClip(u"Signalled"_qs);
    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    WorkspaceShell *shell = shellOf(root);
    ASSERT_NE(shell, nullptr);

    // Invoking a signal by name emits it, which tests the wiring from page to shell without
    // depending on the page's buttons. Each call goes to the page current at that moment:
    // openLibrary is emitted by the capture page, openEditor by the library page it led to.
    ASSERT_TRUE(QMetaObject::invokeMethod(page(root), "openLibrary"));
    EXPECT_EQ(shell->page(), WorkspacePage::library);
    ASSERT_TRUE(QMetaObject::invokeMethod(page(root), "openEditor", Q_ARG(QUrl, clip.url)));
    EXPECT_EQ(shell->page(), WorkspacePage::editor);
    EXPECT_EQ(shell->editorURL(), clip.url);
    QQuickItem *player = page(root)->property("player").value<QQuickItem *>();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->property("clipUrl").toUrl(), clip.url);

    clickPage(*view, u"Capture"_qs);
    ASSERT_TRUE(QMetaObject::invokeMethod(page(root), "openSettings"));
    EXPECT_EQ(shell->page(), WorkspacePage::settings);
    QQuickItem *settings = page(root)->property("settingsView").value<QQuickItem *>();
    ASSERT_NE(settings, nullptr);
    // Settings reached from the capture page open at the recording section, whereas the sidebar
    // item opens general in a fresh window.
    EXPECT_EQ(settings->findChild<SettingsSectionBar *>()->section(), MacSettingsSection::recording);
    ViewHarness::keepShot(*view, u"workspace_settings_recording"_qs);
}

TEST_F(WorkspaceViewTest, TheAppearanceButtonReplacesTheSettingsViewAndATabChosenInsideIsNotKept)
{
    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    WorkspaceShell *shell = shellOf(root);
    // Both lambdas look the view up again at each call, since a section change or a page change
    // replaces it and a stored pointer would dangle.
    const auto settingsView = [&] { return page(root)->property("settingsView").value<QQuickItem *>(); };
    const auto section = [&] { return settingsView()->findChild<SettingsSectionBar *>()->section(); };

    clickPage(*view, u"Settings"_qs);
    ASSERT_NE(settingsView(), nullptr);
    EXPECT_EQ(section(), MacSettingsSection::general);
    QPointer<QQuickItem> general = settingsView();

    click(*view, oneItem(root, u"appearanceButton"_qs));
    EXPECT_EQ(shell->settingsSection(), MacSettingsSection::appearance);
    dropDeleted();
    EXPECT_TRUE(general.isNull()) << "another section: another settings view";
    EXPECT_EQ(section(), MacSettingsSection::appearance);

    // A tab chosen inside stays the view's own.
    settingsView()->findChild<SettingsSectionBar *>()->chooseIndex(4);
    // The shell's section decides what a newly built settings view opens with. A tab chosen in the
    // view doesn't write back to it, so leaving for Library and returning shows appearance again,
    // not the tab at index 4.
    EXPECT_EQ(shell->settingsSection(), MacSettingsSection::appearance);
    clickPage(*view, u"Library"_qs);
    clickPage(*view, u"Settings"_qs);
    EXPECT_EQ(section(), MacSettingsSection::appearance);

    // From any page the button opens the appearance section.
    clickPage(*view, u"Quick Editor"_qs);
    click(*view, oneItem(root, u"appearanceButton"_qs));
    EXPECT_EQ(className(page(root)), u"WorkspaceSettingsPage"_qs);
    EXPECT_EQ(section(), MacSettingsSection::appearance);
}

TEST_F(WorkspaceViewTest, ThePaletteChoiceRepaintsTheWorkspace)
{
    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    // The appearance pane beside it shows the same stored choice.
    click(*view, oneItem(root, u"appearanceButton"_qs));
    auto *pane = page(root)->property("settingsView").value<QQuickItem *>()->findChild<AppearancePaneModel *>();
    ASSERT_NE(pane, nullptr);
    QQuickItem *picker = oneItem(root, u"palettePicker"_qs);
    ASSERT_NE(picker, nullptr);
    EXPECT_DOUBLE_EQ(picker->width(), 140);
    EXPECT_EQ(picker->property("count").toInt(), 13);
    // The signal is emitted directly, without opening a popup. Index 12 is the last of the 13
    // entries and stands for "Custom Theme".
    ASSERT_TRUE(QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 12)));
    EXPECT_EQ(views->settings().appearance().themeName, u"Custom Theme"_qs);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 12);
    EXPECT_EQ(pane->themeName(), u"Custom Theme"_qs);
    // Now the other direction: the pane makes the choice and the picker has to follow, which shows
    // that both read the same stored setting.
    pane->selectPalette(u"Ember"_qs);
    EXPECT_EQ(picker->property("currentText").toString(), u"Ember"_qs);
    // The repaint has to finish before the grab, or the pixel could still have the former
    // palette's colour.
    settle(*view);
    QQuickItem *sidebar = oneItem(root, u"workspaceSidebar"_qs);
    EXPECT_EQ(
        ViewHarness::grab(*view).pixelColor(ViewHarness::rectOf(*sidebar).topLeft() + QPoint(2, 2)), views->colour(ThemeToken::sidebar));
}

// The editor page -----------------------------------------------------------------

TEST_F(WorkspaceViewTest, TheEditorPageShowsTheChosenClipAndANewEditorForAnother)
{
    const Clip first = addClip(u"First take"_qs);
    const Clip second = addClip(u"Second take"_qs);
    // The least window: the player still gets its 380 points.
    auto view = showWorkspace({1040, 680});
    QQuickItem *root = view->rootObject();
    WorkspaceShell *shell = shellOf(root);
    shell->openEditor(first.url);
    // The page item may be held across the clip change, because choosing another clip replaces the
    // player inside it and not the page. The player is kept in a QPointer for that reason.
    QQuickItem *editorPage = page(root);
    QPointer<QQuickItem> player = editorPage->property("player").value<QQuickItem *>();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->property("clipUrl").toUrl(), first.url);
    EXPECT_TRUE(player->property("embedded").toBool());
    EXPECT_FALSE(player->property("isGameOverlay").toBool());
    EXPECT_TRUE(player->property("overlayPresentationActive").toBool());
    EXPECT_GE(player->height(), 380);
    EXPECT_FALSE(oneItem(root, u"editorEmptyState"_qs)->isVisible());

    QQuickItem *picker = oneItem(root, u"clipPicker"_qs);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->property("count").toInt(), 3);
    // Row 0 is the "Choose a recording" entry, so a clip at index i sits in row i + 1, and two
    // clips make a count of 3.
    const int secondRow = store().clips().indexOf(second) + 1;
    ASSERT_TRUE(QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, secondRow)));
    EXPECT_EQ(shell->editorURL(), second.url);
    dropDeleted();
    EXPECT_TRUE(player.isNull()) << "another clip builds another editor";
    QQuickItem *now = editorPage->property("player").value<QQuickItem *>();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->property("clipUrl").toUrl(), second.url);
    EXPECT_EQ(picker->property("currentIndex").toInt(), secondRow);
    ViewHarness::keepShot(*view, u"workspace_editor_clip"_qs);

    // Both library buttons keep the clip for the way back.
    click(*view, oneItem(root, u"pickerLibraryButton"_qs));
    EXPECT_EQ(shell->page(), WorkspacePage::library);
    clickPage(*view, u"Quick Editor"_qs);
    EXPECT_EQ(page(root)->property("player").value<QQuickItem *>()->property("clipUrl").toUrl(), second.url);

    // "Choose a recording" clears the clip.
    picker = oneItem(root, u"clipPicker"_qs);
    ASSERT_TRUE(QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0)));
    EXPECT_TRUE(shell->editorURL().isEmpty());
    EXPECT_TRUE(oneItem(root, u"editorEmptyState"_qs)->isVisible());
    click(*view, oneItem(root, u"emptyLibraryButton"_qs));
    EXPECT_EQ(shell->page(), WorkspacePage::library);
}

TEST_F(WorkspaceViewTest, AClipDeletedWhileEditedLeavesTheEmptyState)
{
    const Clip clip = addClip(u"Short-lived"_qs);
    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    shellOf(root)->openEditor(clip.url);
    QPointer<QQuickItem> player = page(root)->property("player").value<QQuickItem *>();
    ASSERT_NE(player, nullptr);

    ASSERT_TRUE(store().deleteClip(clip));
    dropDeleted();
    EXPECT_TRUE(player.isNull());
    EXPECT_TRUE(oneItem(root, u"editorEmptyState"_qs)->isVisible());
    // The shell keeps the URL of the deleted clip; the empty state comes from the store no longer
    // listing it. The picker accordingly shows index -1, no row at all, and not row 0, which would
    // mean that no clip was chosen.
    EXPECT_EQ(shellOf(root)->editorURL(), clip.url);
    EXPECT_EQ(oneItem(root, u"clipPicker"_qs)->property("currentIndex").toInt(), -1);
    ViewHarness::keepShot(*view, u"workspace_editor_deleted"_qs);
}

TEST_F(WorkspaceViewTest, TenThousandClipsFillThePickerWithoutTrouble)
{
    // One real file plus 9999 hard links to it make 10000 directory entries without copying the
    // media data 9999 times. The folder's file system has to support hard links; if it doesn't,
    // the assertion in the loop stops the test with the system's message.
    const QString original = QDir(folder()).filePath(u"Source.mp4"_qs);
    ClipFixtures::copyRealClip(original, 1);
    for (int i = 0; i < 9999; ++i) {
        std::error_code error;
        std::filesystem::create_hard_link(QFile::encodeName(original).toStdString(),
            QFile::encodeName(QDir(folder()).filePath(QStringLiteral("Clip %1.mp4").arg(i))).toStdString(), error);
        ASSERT_FALSE(error) << error.message();
    }
    // Listing this many files gets the longer time limit. The clips must be listed before the
    // window opens, since the expectations below rely on the first and last entries.
    ASSERT_EQ(ClipFixtures::refreshAndWait(store(), Bounds::slowWorkMs), ClipStore::RefreshOutcome::listed);
    ASSERT_EQ(store().clips().size(), 10000);

    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    clickPage(*view, u"Quick Editor"_qs);
    // With no clip chosen beforehand, opening the editor page picks the first clip in the store,
    // which is row 1 of the picker.
    EXPECT_EQ(shellOf(root)->editorURL(), store().clips().first().url);
    QQuickItem *picker = oneItem(root, u"clipPicker"_qs);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->property("count").toInt(), 10001);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
    // Row 10000 maps to clip index 9999, the last one. The count of 10001 includes the "Choose a
    // recording" row.
    ASSERT_TRUE(QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 10000)));
    EXPECT_EQ(shellOf(root)->editorURL(), store().clips().last().url);
}

// Open-clips --------------------------------------------------------------------------

TEST_F(WorkspaceViewTest, TheWindowTakesTheOpenClipsRequestUntilItGoes)
{
    int clipsWindows = 0;
    // The callback counts the requests that no workspace window took. While the window is open, it
    // answers by going to its library page and the count stays at 0.
    views->model().setOpenClipsWindow([&] { ++clipsWindows; });
    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    views->model().perform(HotkeyAction::openClips);
    EXPECT_EQ(shellOf(root)->page(), WorkspacePage::library);
    EXPECT_EQ(className(page(root)), u"MacLibraryWorkspaceView"_qs);
    EXPECT_EQ(clipsWindows, 0);

    // The window has to be really destroyed, deferred deletes included, before the second request.
    // That request must then reach the callback instead of a shell that is going away.
    view.reset();
    dropDeleted();
    views->model().perform(HotkeyAction::openClips);
    EXPECT_EQ(clipsWindows, 1);
}

// Sidebar and top bar ---------------------------------------------------------------

TEST_F(WorkspaceViewTest, TheStatusShowsOutsideTextPlainlyOnAtMostTwoLines)
{
    auto view = showWorkspace();
    QQuickItem *root = view->rootObject();
    // Three kinds of awkward text: markup that has to appear literally, more line breaks than the
    // two lines allowed, and 1000 letters without a space to wrap at.
    const QString reasons[]
        = {u"<b>Disk</b> full &amp; <a href=\"x\">link</a>"_qs, u"Line one\nLine two\nLine three\nLine four"_qs, QString(1000, u'M')};
    for (const QString &reason : reasons) {
        views->modelHarness().capture->setState(State::failed(reason));
        QQuickItem *status = oneItem(root, u"sidebarStatusText"_qs);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->property("text").toString(), reason);
        EXPECT_EQ(status->property("textFormat").toInt(), int(Qt::PlainText));
        EXPECT_LE(status->property("lineCount").toInt(), 2);
        // Text that can't wrap at a word must not push the item past x = 220.
        EXPECT_LE(ViewHarness::rectOf(*status).right(), 220);
    }
    ViewHarness::keepShot(*view, u"workspace_status_long"_qs);

    views->modelHarness().capture->setState(State::running());
    EXPECT_EQ(text(root, u"sidebarStatusText"_qs), u"Buffer is running"_qs);
    EXPECT_EQ(text(root, u"bufferText"_qs), u"BUFFERING"_qs);
    settle(*view);
    const QImage shot = ViewHarness::grab(*view);
    EXPECT_EQ(shot.pixelColor(centreOf(*oneItem(root, u"statusDot"_qs))), views->colour(ThemeToken::signal));
    EXPECT_EQ(shot.pixelColor(centreOf(*oneItem(root, u"bufferDot"_qs))), views->colour(ThemeToken::signal));
}

TEST_F(WorkspaceViewTest, TheSaveHintWrapsAndIsNeverCut)
{
    views->settings().setHotkeys({});
    auto view = showWorkspace({1040, 680});
    QQuickItem *hint = oneItem(view->rootObject(), u"sidebarSaveHint"_qs);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->property("text").toString(), u"Set a save shortcut in Settings"_qs);
    // Both checks are needed. A hint cut with an ellipsis would fail this one, and a hint that
    // stayed on one line and ran past its space would fail the line count.
    EXPECT_FALSE(hint->property("truncated").toBool());
    EXPECT_GE(hint->property("lineCount").toInt(), 2) << "wrapped in the 176 points it has";
    EXPECT_EQ(text(view->rootObject(), u"overlayHint"_qs), u"Set an overlay shortcut in Settings"_qs);
}

// Looks --------------------------------------------------------------------------------

TEST_F(WorkspaceViewTest, EveryPageInBothDensitiesAndTwoPalettes)
{
    // Gives the library a clip to list and the editor page one to open, so the shots show filled
    // pages.
    const Clip clip = addClip(u"Harbor run 2025-03-09 at 21.04.17"_qs);
    for (const ViewHarness::Look &look : ViewHarness::looks({u"Pine"_qs, u"Ember"_qs})) {
        SCOPED_TRACE(look.name.toStdString());
        // The look is set before the window is built, and each pass builds a new window, so no
        // state carries over from the previous look.
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = look.theme;
            a.density = look.density;
        });
        auto view = showWorkspace();
        QQuickItem *root = view->rootObject();
        ASSERT_NE(root, nullptr);
        for (const QString &title : WorkspaceShell::pageTitles()) {
            clickPage(*view, title);
            settle(*view);
            // Turns the title into a file name part: "Quick Editor" is kept as
            // workspace_quick_editor_ followed by the look's name.
            QString name = title.toLower();
            name.replace(u' ', u'_');
            ViewHarness::keepShot(*view, u"workspace_"_qs + name + u'_' + look.name);
        }
        // The brand and the top bar draw in the palette's colours.
        const QImage shot = ViewHarness::grab(*view);
        QQuickItem *topBar = oneItem(root, u"workspaceTopBar"_qs);
        EXPECT_EQ(shot.pixelColor(ViewHarness::rectOf(*topBar).topLeft() + QPoint(4, 4)), views->colour(ThemeToken::background));
        EXPECT_EQ(shot.pixelColor(ViewHarness::rectOf(*oneItem(root, u"sidebarDivider"_qs)).topLeft() + QPoint(0, 300)),
            views->colour(ThemeToken::line));
    }
}

// The game overlay's frame -------------------------------------------------------------

TEST_F(WorkspaceViewTest, TheOverlayScalesTheWorkspaceAndMarksEverythingInside)
{
    int clipsWindows = 0;
    views->model().setOpenClipsWindow([&] { ++clipsWindows; });
    views->model().setIsGameOverlayPresented(true);

    // The expected scale is the smaller of area width / 1040 and area height / 680, never above 1.
    // At 1280 x 820 the area is 1280 x 751 and both ratios exceed 1, so the scale is 1. At 976 x
    // 533 the area is 976 x 464: the ratios are about 0.938 and 0.682, and the height decides.
    const struct
    {
        QSize size;
        double scale;
    } cases[] = {{{1280, 820}, 1}, {{976, 533}, (533 - 69) / 680.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << " x " << c.size.height());
        auto view = showOverlay(c.size);
        QQuickItem *root = view->rootObject();
        ASSERT_NE(root, nullptr);
        QQuickItem *area = oneItem(root, u"overlayWorkspaceArea"_qs);
        QQuickItem *workspace = oneItem(root, u"overlayWorkspace"_qs);
        ASSERT_TRUE(area && workspace);
        EXPECT_DOUBLE_EQ(area->width(), c.size.width());
        // Below the header and its line, above the frame's rounded corners.
        EXPECT_DOUBLE_EQ(area->height(), c.size.height() - 59 - 10);
        EXPECT_NEAR(workspace->scale(), c.scale, 1e-9);
        // The workspace is laid out larger than the area and then scaled down to fill it exactly.
        // In the small case it is 976 / 0.682, about 1430 wide, and 680 high, so the layout keeps
        // at least its least size of 1040 x 680.
        EXPECT_NEAR(workspace->width() * workspace->scale(), area->width(), 1e-6);
        EXPECT_NEAR(workspace->height() * workspace->scale(), area->height(), 1e-6);
        EXPECT_GE(workspace->width(), 1040 - 1e-6);
        EXPECT_GE(workspace->height(), 680 - 1e-6);
        // Scaling about the default centre would shift the shrunken workspace away from the area's
        // top left corner.
        EXPECT_EQ(workspace->transformOrigin(), QQuickItem::TopLeft);

        WorkspaceShell *shell = shellOf(workspace);
        ASSERT_NE(shell, nullptr);
        EXPECT_TRUE(shell->isGameOverlay());
        QQuickItem *capture = page(workspace);
        EXPECT_TRUE(capture->property("isGameOverlay").toBool());
        EXPECT_TRUE(capture->property("gameOverlayPresentationActive").toBool());
        // Switches the flag off and on again while the page stays open, so the binding must be
        // live and not merely read at creation. It ends at true, which the next case relies on.
        views->model().setIsGameOverlayPresented(false);
        EXPECT_FALSE(capture->property("gameOverlayPresentationActive").toBool()) << "follows the panel";
        views->model().setIsGameOverlayPresented(true);
        EXPECT_TRUE(capture->property("gameOverlayPresentationActive").toBool());

        // No overlay button inside the overlay; the status and the save hint stay.
        EXPECT_FALSE(oneItem(workspace, u"overlayButton"_qs)->isVisible());
        EXPECT_FALSE(oneItem(workspace, u"overlayHint"_qs)->isVisible());
        EXPECT_TRUE(oneItem(workspace, u"sidebarSaveHint"_qs)->isVisible());
        EXPECT_TRUE(oneItem(workspace, u"sidebarStatusText"_qs)->isVisible());

        EXPECT_EQ(text(root, u"overlayTitle"_qs), u"GAME OVERLAY"_qs);
        EXPECT_EQ(text(root, u"overlayToggleHint"_qs), u"Alt+Shift+V to toggle"_qs);
        EXPECT_TRUE(oneItem(root, u"backToGameShortcut"_qs)->isVisible());
        ViewHarness::keepShot(*view, QStringLiteral("overlay_%1x%2").arg(c.size.width()).arg(c.size.height()));

        // The overlay leaves the open-clips request alone.
        views->model().perform(HotkeyAction::openClips);
        // Unlike the window, the overlay's shell doesn't take the request: the callback runs and
        // the page stays at Capture. The counter is then reset so that each case counts from zero.
        EXPECT_EQ(clipsWindows, 1);
        EXPECT_EQ(shell->page(), WorkspacePage::capture);
        clipsWindows = 0;
    }
}

TEST_F(WorkspaceViewTest, TheOverlayIsCutToItsRoundedFrameAtAllFourCorners)
{
    views->model().setIsGameOverlayPresented(true);
    const QSize size(976, 533);
    auto view = showOverlay(size);
    ASSERT_NE(view->rootObject(), nullptr);
    view->setColor(Qt::magenta); // what lies behind the frame, unmistakable
    const QImage shot = ViewHarness::grab(*view);
    ViewHarness::keepShot(*view, QStringLiteral("overlay_corners"));
    const QColor behind(Qt::magenta);
    // Indices of the last column and row, 975 and 532, not the sizes.
    const int w = size.width() - 1;
    const int h = size.height() - 1;
    // Outside the radius-10 arc every corner shows what is behind; inside it the frame.
    for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)}) {
        // A diagonal step from the corner towards the middle of the image. For the top left corner
        // the arc's centre is (10, 10), and the arc meets the diagonal about 2.9 from the corner.
        // Steps 0 and 1 are clearly outside and step 8 is well inside, so the blended edge pixels
        // in between are not sampled.
        const QPoint inward(corner.x() == 0 ? 1 : -1, corner.y() == 0 ? 1 : -1);
        for (const int step : {0, 1})
            EXPECT_EQ(shot.pixelColor(corner + inward * step), behind) << corner.x() << "," << corner.y() << " +" << step;
        EXPECT_NE(shot.pixelColor(corner + inward * 8), behind) << corner.x() << "," << corner.y();
    }
    // The last rows show the frame's background, not the workspace.
    const QColor frame = views->colour(ThemeToken::background);
    // The workspace area ends 10 above the bottom, at 523, so row 529 lies in the strip below it.
    // The second sample at x = 12 is just past the corner's arc.
    EXPECT_EQ(shot.pixelColor(size.width() / 2, h - 3), frame);
    EXPECT_EQ(shot.pixelColor(12, h - 3), frame);
}

TEST_F(WorkspaceViewTest, TheOverlaysEditorFollowsThePresentation)
{
    const Clip clip = addClip(u"Overlay clip"_qs);
    views->model().setIsGameOverlayPresented(true);
    auto view = showOverlay({1280, 820});
    QQuickItem *workspace = oneItem(view->rootObject(), u"overlayWorkspace"_qs);
    shellOf(workspace)->openEditor(clip.url);
    QQuickItem *player = page(workspace)->property("player").value<QQuickItem *>();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->property("isGameOverlay").toBool());
    EXPECT_TRUE(player->property("overlayPresentationActive").toBool());
    // The same player must see the change: the pointer was fetched before the flag was cleared, so
    // this checks a live binding through page and player.
    views->model().setIsGameOverlayPresented(false);
    EXPECT_FALSE(player->property("overlayPresentationActive").toBool());
    ViewHarness::keepShot(*view, u"overlay_editor"_qs);
}

TEST_F(WorkspaceViewTest, TheOverlayWithoutItsShortcutAndInDegenerateSizes)
{
    views->settings().setHotkeys({});
    auto view = showOverlay({1280, 820});
    QQuickItem *root = view->rootObject();
    EXPECT_EQ(text(root, u"overlayToggleHint"_qs), u"Overlay shortcut disabled"_qs);
    EXPECT_FALSE(oneItem(root, u"backToGameShortcut"_qs)->isVisible());

    QQuickItem *workspace = oneItem(root, u"overlayWorkspace"_qs);
    // Degenerate sizes for the scale formula. At 0 x 0 and 300 x 40 nothing is left once the 69
    // for header and bottom strip are taken off the height, and at width 1 the ratio 1 / 1040
    // falls below the floor of 0.01. The floor matters because the layout size is the area divided
    // by the scale, which a scale of zero would make infinite or undefined.
    const QSizeF sizes[] = {{0, 0}, {1, 100000}, {300, 40}, {1280, 820}};
    for (const QSizeF &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        // The size is set on the root item and not on the window, so values no real window would
        // have can be tried.
        root->setSize(size);
        settle(*view);
        EXPECT_TRUE(std::isfinite(workspace->width()) && std::isfinite(workspace->height()));
        EXPECT_GE(workspace->scale(), 0.01);
        EXPECT_LE(workspace->scale(), 1);
    }
    // The last size in the list is the ordinary one again, so this shows that the scale recovers
    // and doesn't stay at the floor.
    EXPECT_NEAR(workspace->scale(), 1, 1e-9);
}

} // namespace
