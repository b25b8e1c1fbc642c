// The player window's root and the editor view, offscreen over real clips,
// with a player driven by hand.
#include "Kelvane/app/shell_views.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/ui/editor/clip_editor_session.h"
#include "Kelvane/ui/settings/general_pane_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_media_player.h"
#include "tests/views/clip_view_support.h"
#include "tests/views/scripted_export.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// This bounds a wait that has gone wrong. QTest::qWaitFor returns as soon as its condition holds,
// so a passing test does not spend this time.
constexpr int waitMs = Bounds::hangMs;

// Runs the player window's QML over the real stores, with FakeMediaPlayer in place of a real
// player, so a seek ends when the test says so. A test adds a clip, opens it with showPlayer() and
// passes the view to loaded(), which returns the editor session once the load has settled. From
// there a test acts through keys, the mouse, the session or the metadata store, and reads the
// result back from the items by object name. The player factory and the export operation are
// static on ClipEditorSession, so they are set before a view exists and cleared in TearDown().
class ClipPlayerViewTest : public ClipViewTest
{
protected:
    // The base goes first, as it prepares what the tests share. The factory must be in place
    // before a view creates its session, because loaded() casts the session's player to the fake.
    void SetUp() override
    {
        ClipViewTest::SetUp();
        ClipEditorSession::setPlayerFactory([] { return std::make_unique<FakeMediaPlayer>(); });
    }
    // The order matters: the warnings are read while the views still exist, the exports are ended
    // and waited for, and the base tears down last.
    void TearDown() override
    {
        // Nothing the views did may have failed quietly.
        EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
        // Empty functions take the static hooks back, so a later test does not get this fixture's
        // player or a callable tied to its script.
        ClipEditorSession::setPlayerFactory({});
        ClipEditorSession::setExportOperation({});
        // The script exists just in tests that called scriptExports(). Ending its open calls lets
        // the wait below finish; an export left hanging would hold it until the bound.
        if (script)
            script->endAll();
        // The activity object is shared by the whole process, so an export still running here
        // would show up in the next test as its own.
        EXPECT_TRUE(QTest::qWaitFor([] { return !EditorExportActivity::shared().isActive(); }, waitMs));
        ClipViewTest::TearDown();
    }

    // Sessions made from here on export through a script the test drives.
    void scriptExports()
    {
        // Call this before showPlayer(). The fixture keeps the script, so a test can report
        // progress and end calls long after the session has started them.
        script = std::make_unique<ScriptedExport>();
        ClipEditorSession::setExportOperation(script->operation());
    }

    // Where the video and every row of the player pane lie, laid out as drawn.
    static std::string places(QQuickView &view)
    {
        // Positions are read after the layout has come to rest; otherwise two calls could differ
        // just because one came in the middle of a layout pass.
        settle(view);
        std::string text;
        for (const char *name : {"videoSurface", "trimStrip", "exportButton", "shareExportButton", "saveAsButton", "exportStatus",
                 "bookmarkStrip", "playPauseButton"}) {
            const QQuickItem *item = oneItem(view.rootObject(), QString::fromLatin1(name));
            if (!item) {
                // An item that cannot be found becomes a line of its own instead of a failure.
                // Comparing two results then shows which item disappeared, next to any that moved.
                text += std::string("no ") + name + "\n";
                continue;
            }
            text += ViewHarness::placeLine(name, *item);
        }
        return text;
    }

    // Null until scriptExports() runs, which TearDown() checks for.
    std::unique_ptr<ScriptedExport> script;

    // The address goes in as an initial property, so the root has it from the start. A failed load
    // is reported with the QML warnings through EXPECT, because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<QQuickView> showPlayer(const QUrl &url)
    {
        auto view = views->show(QUrl(QString::fromLatin1(ShellViews::ClipPlayerLoader)), {900, 560}, {{QStringLiteral("url"), url}});
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        return view;
    }

    // Looks the session up by type in the tree below the root. Null means that no editor is there,
    // which tests also use to prove that one has gone. The view must have a root object.
    static ClipEditorSession *session(QQuickView &view) { return view.rootObject()->findChild<ClipEditorSession *>(); }

    // Waits for the editor's load and lets its first seek land.
    static ClipEditorSession *loaded(QQuickView &view)
    {
        // The editor may come later than the window, so its session is awaited before anything on
        // it is touched. Null tells the caller that a wait ran out.
        if (!QTest::qWaitFor([&] { return session(view) != nullptr; }, waitMs))
            return nullptr;
        ClipEditorSession *editor = session(view);
        // Either outcome ends the wait: a selection after a good load, or a failed load for a
        // broken file. A non-null result therefore does not prove that the clip can play.
        if (!QTest::qWaitFor([&] { return editor->playback()->hasSelection() || editor->playback()->loadFailed(); }, waitMs))
            return nullptr;
        // The cast is valid because SetUp() made the fake the player of sessions created in this
        // fixture.
        auto &player = static_cast<FakeMediaPlayer &>(editor->playback()->player());
        // The fake leaves a seek pending until it is completed by hand. Looping until the queue is
        // empty also covers a seek that is asked for while an earlier one completes.
        while (!player.seeks.empty())
            player.completeSeek();
        // Lets queued events reach the view before the test reads its captions.
        QCoreApplication::processEvents();
        return editor;
    }

    // An item that is not there gives a marker with its name, so a failed comparison tells an
    // absent item from one with empty text.
    static QString text(QQuickView &view, const QString &name)
    {
        QQuickItem *item = oneItem(view.rootObject(), name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    // False for an item that is hidden and for one that does not exist. isVisible() takes the
    // parents into account, so an item inside a hidden pane counts as hidden too.
    static bool shown(QQuickView &view, const QString &name)
    {
        QQuickItem *item = oneItem(view.rootObject(), name);
        return item && item->isVisible();
    }
};

} // namespace

TEST_F(ClipPlayerViewTest, AListedClipOpensTheEditorNamedAfterTheFile)
{
    const Clip clip = addClip(QStringLiteral("Chess 2025-03-01 at 20.15.09"));
    // The range is stored before the window opens, so the captions below prove that the editor
    // reads it while loading. From 0.25 to 0.75 leaves 0.50, which both the selection caption and
    // the export length must show.
    metadata().setTrimRange(ClipTrimRange {.start = 0.25, .end = 0.75}, clip.url);
    auto view = showPlayer(clip.url);
    ClipEditorSession *editor = loaded(*view);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(view->title(), QStringLiteral("Chess 2025-03-01 at 20.15.09"));
    EXPECT_TRUE(editor->playback()->isPlaying());
    EXPECT_TRUE(editor->isPlayerFocused());
    QQuickItem *pane = oneItem(view->rootObject(), QStringLiteral("playerPane"));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->hasActiveFocus()) << "the keys work at once";

    EXPECT_EQ(text(*view, QStringLiteral("inCaption")), QStringLiteral("In 0.25s"));
    EXPECT_EQ(text(*view, QStringLiteral("selectedCaption")), QStringLiteral("0.50s selected"));
    EXPECT_EQ(text(*view, QStringLiteral("outCaption")), QStringLiteral("Out 0.75s"));
    EXPECT_EQ(text(*view, QStringLiteral("exportLength")), QStringLiteral("Export: 0.50s"));
    EXPECT_TRUE(shown(*view, QStringLiteral("bookmarksEmpty")));
    EXPECT_EQ(text(*view, QStringLiteral("bookmarkCount")), QStringLiteral("0"));
    // What the buttons say.
    const std::pair<const char *, QString> titles[] = {{"setInButton", QStringLiteral("Set In")},
        {"setOutButton", QStringLiteral("Set Out")}, {"playSelectionButton", QStringLiteral("Play Selection")},
        {"resetButton", QStringLiteral("Reset")}, {"exportButton", QStringLiteral("Export clip")},
        {"shareExportButton", QStringLiteral("Share\u2026")}, {"saveAsButton", QStringLiteral("Save as\u2026")}};
    for (const auto &[name, title] : titles)
        EXPECT_EQ(text(*view, QString::fromLatin1(name)), title) << name;

    // Space reaches the session through the focused pane.
    QTest::keyClick(view.get(), Qt::Key_Space);
    // The clip was playing after the load, so a single press has to pause it. Had the key not
    // reached the session, it would still be playing.
    EXPECT_FALSE(editor->playback()->isPlaying());
    // The thumbnails load on their own, so the picture is taken once they are done and does not
    // depend on how far they had got.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->thumbnailsLoading(); }, waitMs));
    ViewHarness::keepShot(*view, QStringLiteral("editor_window_paused"));
}

TEST_F(ClipPlayerViewTest, ABookmarksToolTipShowsItsLabelAsTyped)
{
    const Clip clip = addClip(QStringLiteral("Marked"));
    auto view = showPlayer(clip.url);
    ASSERT_NE(loaded(*view), nullptr);
    // Markup that would load a picture, and bold text.
    const QString label = QStringLiteral("<img src=\"file:///etc/hostname\"><b>boss</b>");
    // The bookmark goes straight into the store, past the session, so the marker appears only if
    // the view follows changes of the store.
    metadata().addBookmark(Bookmark {.id = QUuid::createUuid(), .time = 0.4, .label = label}, clip.url);
    QCoreApplication::processEvents();
    const QList<QQuickItem *> markers = namedItems(view->rootObject(), QStringLiteral("bookmarkMarker"));
    ASSERT_EQ(markers.size(), 1);
    QObject *tip = markers.first()->findChild<QObject *>(QStringLiteral("bookmarkToolTip"));
    ASSERT_NE(tip, nullptr);
    // A real pointer move opens the tip, through the same hover handling a user would meet.
    QTest::mouseMove(view.get(), ViewHarness::rectOf(*markers.first()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, waitMs));
    // The time is shown in whole seconds, so 0.4 reads as 0:00. The label follows it with its
    // markup untouched.
    const QString expected = QStringLiteral("0:00 \u00B7 ") + label;
    EXPECT_EQ(tip->property("text").toString(), expected);
    auto *content = tip->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    // The tip's own text says nothing about how it is drawn. The item that draws it must be set to
    // plain text, since a QML text item left to detect the format would take this label for rich
    // text.
    EXPECT_EQ(content->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(content->property("text").toString(), expected);
    ViewHarness::keepShot(*view, QStringLiteral("editor_bookmark_hostile_tool_tip"));
}

TEST_F(ClipPlayerViewTest, TimeAndTrimCaptionsKeepTheirWidthAsTheirDigitsChange)
{
    const Clip clip = addClip(QStringLiteral("Chess 2025-03-01 at 20.15.10"));
    auto view = showPlayer(clip.url);
    ASSERT_NE(loaded(*view), nullptr);
    // Drawn in the font they are given: a changing number must not make
    // the caption jitter, so every digit is as wide as every other.
    for (const char *name : {"inCaption", "selectedCaption", "outCaption", "currentTimeText", "durationText"}) {
        QQuickItem *caption = oneItem(view->rootObject(), QString::fromLatin1(name));
        ASSERT_NE(caption, nullptr) << name;
        // The metrics come from the font the item really has, so a caption given another font by
        // mistake is caught as well.
        const QFontMetricsF metrics(caption->property("font").value<QFont>());
        const qreal ones = metrics.horizontalAdvance(QStringLiteral("1111"));
        // Four digits in a row also bring in any spacing between neighbours, which a single digit
        // would not show.
        for (const char *digits : {"0000", "8888", "4444", "7777"})
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QString::fromLatin1(digits)), ones) << name << " " << digits;
        // And the item measures the same: "In 1.11s" is as wide as "In 0.00s".
        const QString shown = caption->property("text").toString();
        // Swaps each digit for a different one: a 1 becomes 0 and any other digit becomes 1, so
        // "0.50s" turns into "1.11s". The rest of the text stays, so a difference in width can
        // come from the digits alone.
        QString other = shown;
        for (QChar &c : other)
            if (c.isDigit())
                c = c == u'1' ? u'0' : u'1';
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(shown), metrics.horizontalAdvance(other)) << name;
    }
}

TEST_F(ClipPlayerViewTest, AnUnlistedClipIsUnavailableUntilTheLibraryBringsItIn)
{
    // No file has this name yet. The window is opened on an address that the library does not
    // list.
    const QString path = QDir(folder()).filePath(QStringLiteral("Late.mp4"));
    auto view = showPlayer(QUrl::fromLocalFile(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*view, QStringLiteral("clipUnavailable")); }, waitMs));
    EXPECT_EQ(text(*view, QStringLiteral("emptyStateTitle")), QStringLiteral("Clip Unavailable"));
    EXPECT_EQ(text(*view, QStringLiteral("emptyStateMessage")), QStringLiteral("It may have been moved, renamed, or deleted."));
    ViewHarness::keepShot(*view, QStringLiteral("editor_unavailable"));

    // The file arrives; the library lists it again and the editor replaces the notice.
    ClipFixtures::copyRealClip(path, 1);
    // Copying the file is not enough for this test: the library has to read its folder again
    // before the clip counts as listed.
    refresh();
    // The view is the one that showed the notice. It was not opened again, so the editor has to
    // appear in the running window.
    ClipEditorSession *editor = loaded(*view);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(shown(*view, QStringLiteral("clipUnavailable")));

    // Deleted while open: the notice comes back and the editor goes.
    ASSERT_TRUE(QFile::remove(path));
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*view, QStringLiteral("clipUnavailable")); }, waitMs));
    // This is checked without a wait, so the session must already be gone when the notice becomes
    // visible.
    EXPECT_EQ(session(*view), nullptr) << "the editor went with its clip";
}

TEST_F(ClipPlayerViewTest, AnOpenPlayerStaysUsableAcrossAnotherClipsFolder)
{
    const Clip clip = addClip(QStringLiteral("Chess 2025-03-01 at 20.15.11"));
    auto view = showPlayer(clip.url);
    ClipEditorSession *loadedEditor = loaded(*view);
    ASSERT_NE(loadedEditor, nullptr);
    // The pointer turns null when the session is destroyed, so the last check can ask whether it
    // has gone without touching freed memory.
    const QPointer<ClipEditorSession> editor(loadedEditor);
    // This reference is good for as long as the session owns its player. Its last use is the seek
    // below, before the clip's file is removed.
    auto &player = static_cast<FakeMediaPlayer &>(editor->playback()->player());
    // A reload would set a source again and raise this count, even if the session object stayed
    // the same.
    const int sourcesSet = player.sourcesSet;

    // The user picks another clips folder in the settings.
    GeneralPaneModel pane;
    // The folder is changed through the model of the settings pane, so the change takes the same
    // path as a user's choice.
    pane.setAppModel(&views->model());
    const QString elsewhere = views->modelHarness().root.filePath(QStringLiteral("Elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    pane.useFolder(QUrl::fromLocalFile(elsewhere));
    // These two conditions give the rest its meaning: the store has moved to the new folder and
    // lists nothing, so the open clip is no longer one of its clips.
    ASSERT_EQ(store().directory(), QUrl::fromLocalFile(elsewhere));
    refresh();
    ASSERT_TRUE(store().clips().isEmpty());

    // The same editor on the same loaded clip: nothing started over.
    EXPECT_EQ(session(*view), editor.data());
    EXPECT_EQ(player.sourcesSet, sourcesSet);
    EXPECT_FALSE(shown(*view, QStringLiteral("clipUnavailable")));
    EXPECT_TRUE(shown(*view, QStringLiteral("trimStrip")));
    EXPECT_EQ(view->title(), QStringLiteral("Chess 2025-03-01 at 20.15.11"));
    // It pauses, seeks and keeps bookmarks as before.
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_FALSE(editor->playback()->isPlaying());
    QTest::keyClick(view.get(), Qt::Key_Right);
    // The key must have asked the player for a seek. It stays pending in the fake until the next
    // line completes it.
    ASSERT_FALSE(player.seeks.empty());
    player.completeSeek();
    editor->addBookmark();
    // Bookmarks are looked up by the clip's address, which still points into the old folder, so
    // they must be kept although the store now works elsewhere.
    EXPECT_EQ(metadata().bookmarks(clip.url).size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(*view, QStringLiteral("bookmarkCount")), QStringLiteral("1"));
    ViewHarness::keepShot(*view, QStringLiteral("editor_after_clips_folder_change"));

    // Its file goes from the old folder, which nothing lists now: the player says so.
    ASSERT_TRUE(QFile::remove(clip.path()));
    // There is no refresh() here, unlike in the test before. The player has to notice the loss of
    // the file by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*view, QStringLiteral("clipUnavailable")); }, waitMs));
    EXPECT_EQ(text(*view, QStringLiteral("emptyStateTitle")), QStringLiteral("Clip Unavailable"));
    // The session may outlive the appearance of the notice for a moment here, so its end is
    // awaited.
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, waitMs)) << "the editor went with its clip";
    ViewHarness::keepShot(*view, QStringLiteral("editor_unavailable_after_clips_folder_change"));
}

TEST_F(ClipPlayerViewTest, ABrokenClipCannotPlayAndItsTransportIsOff)
{
    // The name ends in .mp4, so the library lists the file, but its 4096 equal bytes hold no video
    // that could be loaded.
    ClipFixtures::writeFile(QDir(folder()).filePath(QStringLiteral("broken.mp4")), QByteArray(4096, 'x'));
    refresh();
    const Clip clip = listed(QStringLiteral("broken"));
    // An empty address would mean that the file is not listed, and the window would then show a
    // different notice from the one tested here.
    ASSERT_FALSE(clip.url.isEmpty());
    auto view = showPlayer(clip.url);
    ClipEditorSession *editor = loaded(*view);
    ASSERT_NE(editor, nullptr);
    // loaded() returns for both outcomes, so the failed load is made certain before its effects
    // are checked.
    ASSERT_TRUE(editor->playback()->loadFailed());
    EXPECT_TRUE(shown(*view, QStringLiteral("cantPlay")));
    EXPECT_EQ(text(*view, QStringLiteral("emptyStateTitle")), QStringLiteral("Can't Play This Clip"));
    EXPECT_EQ(text(*view, QStringLiteral("emptyStateMessage")), QStringLiteral("The file may be damaged or still being written."));
    EXPECT_FALSE(shown(*view, QStringLiteral("trimStrip")));
    QQuickItem *play = oneItem(view->rootObject(), QStringLiteral("playPauseButton"));
    ASSERT_NE(play, nullptr);
    // The button stays in its place but takes no clicks, whereas the trim strip is not shown at
    // all.
    EXPECT_FALSE(play->isEnabled());
    EXPECT_TRUE(shown(*view, QStringLiteral("bookmarksEmpty"))) << "the bookmark sections stay";
    ViewHarness::keepShot(*view, QStringLiteral("editor_cant_play"));
}

TEST_F(ClipPlayerViewTest, BookmarksListByTimeWithTheirMarkers)
{
    const Clip clip = addClip(QStringLiteral("Marks"));
    auto view = showPlayer(clip.url);
    ClipEditorSession *editor = loaded(*view);
    ASSERT_NE(editor, nullptr);
    // Each bookmark gets a fresh id. The times are added as 0.8, 0.2 and 0.5, so neither the order
    // of adding nor its reverse would pass for the order by time.
    const auto add = [&](double time, const QString &label) {
        metadata().addBookmark(Bookmark {.id = QUuid::createUuid(), .time = time, .label = label}, clip.url);
    };
    add(0.8, QStringLiteral("<b>late</b>"));
    add(0.2, QStringLiteral("early"));
    // A label of 300 characters puts the layout of a row under strain. By its time it belongs in
    // the middle, at sorted[1].
    add(0.5, QString(300, u'x'));
    QCoreApplication::processEvents();
    EXPECT_EQ(text(*view, QStringLiteral("bookmarkCount")), QStringLiteral("3"));
    EXPECT_FALSE(shown(*view, QStringLiteral("bookmarksEmpty")));
    const QList<QQuickItem *> rows = namedItems(view->rootObject(), QStringLiteral("bookmarkRow"));
    ASSERT_EQ(rows.size(), 3);
    // The search returns the rows in the order of the item tree, which need not be the order on
    // screen. Sorting by y gives what a user reads from top to bottom.
    QList<QQuickItem *> sorted = rows;
    std::ranges::sort(sorted, {}, [](QQuickItem *row) { return row->y(); });
    EXPECT_EQ(oneItem(sorted[0], QStringLiteral("bookmarkLabel"))->property("text").toString(), QStringLiteral("early"));
    EXPECT_EQ(oneItem(sorted[2], QStringLiteral("bookmarkLabel"))->property("text").toString(), QStringLiteral("<b>late</b>"));
    EXPECT_EQ(namedItems(view->rootObject(), QStringLiteral("bookmarkMarker")).size(), 3);

    // Typed and added at the playhead; the field empties.
    editor->setNewBookmarkLabel(QStringLiteral("  goal\t"));
    // The session adds the bookmark from the label typed into it. The spaces before the word and
    // the tab after it must not be stored.
    editor->addBookmark();
    EXPECT_TRUE(editor->newBookmarkLabel().isEmpty());
    const QList<Bookmark> stored = metadata().bookmarks(clip.url);
    ASSERT_EQ(stored.size(), 4);
    // The new bookmark's place in the list depends on where the playhead is, so it is searched for
    // by label and not by index.
    EXPECT_TRUE(std::ranges::any_of(stored, [](const Bookmark &b) { return b.label == QStringLiteral("goal"); }));
    QCoreApplication::processEvents();
    ViewHarness::keepShot(*view, QStringLiteral("editor_bookmarks_full"));
}

// A trim handle's tip goes when the pointer does: after a drag, and when the
// handle moves away from a pointer that stays still.
TEST_F(ClipPlayerViewTest, AHandlesToolTipLeavesWithThePointer)
{
    const Clip clip = addClip(QStringLiteral("Trimmed"));
    auto view = showPlayer(clip.url);
    ClipEditorSession *editor = loaded(*view);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(view.get(), Qt::Key_Space); // paused: nothing moves by itself
    QQuickItem *handle = oneItem(view->rootObject(), QStringLiteral("trimStartHandle"));
    ASSERT_NE(handle, nullptr);
    QObject *tip = handle->findChild<QObject *>(QStringLiteral("handleToolTip"));
    ASSERT_NE(tip, nullptr);
    // A popup that fades out is no longer opened but still visible. Asking for both means that a
    // closed tip has left the screen completely.
    const auto open = [&] { return tip->property("opened").toBool() || tip->property("visible").toBool(); };

    QPoint at = ViewHarness::rectOf(*handle).center();
    QTest::mouseMove(view.get(), at);
    ASSERT_TRUE(QTest::qWaitFor(open, waitMs));

    // Dragged to the right and let go, then the pointer goes down to the captions.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
    // Ten moves of 20 pixels lead to the point 200 pixels away where the button is released, so
    // the handle sees a drag with a path and not one jump.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(view.get(), at + QPoint(step * 20, 0));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at + QPoint(200, 0));
    const QPoint captions = ViewHarness::rectOf(*oneItem(view->rootObject(), QStringLiteral("inCaption"))).center();
    QTest::mouseMove(view.get(), captions);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !open(); }, Bounds::hangMs)) << "left after a drag";

    // Back over the handle; then the handle moves away under a still pointer.
    at = ViewHarness::rectOf(*handle).center();
    // The drag moved the handle, so its centre was measured again; the first position no longer
    // lies on it.
    QTest::mouseMove(view.get(), at);
    ASSERT_TRUE(QTest::qWaitFor(open, waitMs));
    // The reset sends the handle back without any pointer event, so the tip cannot rely on the
    // pointer moving to find out that it should close.
    editor->resetSelection();
    QCoreApplication::processEvents();
    // If the handle still lay under the pointer, the tip would be right to stay, and the check
    // below would prove nothing.
    ASSERT_FALSE(ViewHarness::rectOf(*handle).contains(at)) << "the handle moved";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !open(); }, Bounds::hangMs)) << "left with the handle";
}

TEST_F(ClipPlayerViewTest, TheTrimControlsHelpLeavesTheCaptionsInSight)
{
    const Clip clip = addClip(QStringLiteral("Helped"));
    auto view = showPlayer(clip.url);
    ClipEditorSession *editor = loaded(*view);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(view.get(), Qt::Key_Space);
    QObject *tip = view->rootObject()->findChild<QObject *>(QStringLiteral("controlsToolTip"));
    ASSERT_NE(tip, nullptr);
    QQuickItem *reset = oneItem(view->rootObject(), QStringLiteral("resetButton"));
    // Aims one button width to the left of the Reset button's centre. With a width of 60 that is
    // 30 pixels outside its left edge, so the pointer rests beside the button and not on it.
    QTest::mouseMove(view.get(), ViewHarness::rectOf(*reset).center() - QPoint(ViewHarness::rectOf(*reset).width(), 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, waitMs));
    auto *content = tip->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    // A popup is not an item and has no rectangle in the scene, so the item that holds its text is
    // measured instead.
    const QRect tipRect = ViewHarness::rectOf(*content);
    for (const char *caption : {"inCaption", "selectedCaption", "outCaption"})
        EXPECT_FALSE(tipRect.intersects(ViewHarness::rectOf(*oneItem(view->rootObject(), QString::fromLatin1(caption))))) << caption;
    ViewHarness::keepShot(*view, QStringLiteral("editor_trim_controls_help"));
    // The pointer has not moved since the tip opened, so it has to close without the pointer
    // leaving.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tip->property("visible").toBool(); }, waitMs)) << "it goes by itself";
}

// The window manager and the taskbar show the title among other text: a
// name's own direction controls must not reorder it, nor its line breaks
// split it.
TEST_F(ClipPlayerViewTest, TheWindowsTitleShowsTheClipsNameIsolatedOnOneLine)
{
    // The first two names carry an override character, which is dropped, and the rest is wrapped
    // in U+2068 and U+2069 so its direction cannot spread to the text around it. The line break
    // becomes a space. The last name has nothing to change and must come through without added
    // characters.
    const struct
    {
        QString stem;
        QString title;
    } cases[] = {
        {QStringLiteral("evil\u202Egnp"), QStringLiteral("\u2068evilgnp\u2069")},
        {QStringLiteral("\u05D0\u05D1 \u202Dclip"), QStringLiteral("\u2068\u05D0\u05D1 clip\u2069")},
        {QStringLiteral("two\nlines"), QStringLiteral("two lines")},
        {QStringLiteral("Plain 2025-03-01 at 20.15.09"), QStringLiteral("Plain 2025-03-01 at 20.15.09")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stem.toStdString());
        const Clip clip = addClip(c.stem);
        // The odd characters must have survived as a file name and been listed, or the title would
        // not be that of the clip.
        ASSERT_FALSE(clip.url.isEmpty());
        auto view = showPlayer(clip.url);
        ClipEditorSession *editor = loaded(*view);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(view->title(), c.title);
        // The window and the session are checked separately, so neither can show the raw name
        // while the other is right.
        EXPECT_EQ(editor->title(), c.title);
    }
}

// An export's progress and outcome take a place of their own: the video
// keeps its size and the export buttons stay under the pointer.
TEST_F(ClipPlayerViewTest, TheExportStatusMovesNeitherTheVideoNorARow)
{
    // This comes before the window opens, because the operation applies to sessions made after it
    // is set.
    scriptExports();
    const Clip clip = addClip(QStringLiteral("Exported"));
    auto view = showPlayer(clip.url);
    ClipEditorSession *editor = loaded(*view);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(view.get(), Qt::Key_Space); // paused: nothing moves by itself
    // Thumbnails that are still arriving could change the picture between two measurements, so the
    // baseline waits for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->thumbnailsLoading(); }, waitMs));
    // The baseline is taken while no export has run. Later states are compared with this text as a
    // whole, so a shift of a single row shows.
    const std::string before = places(*view);
    const QQuickItem *statusItem = oneItem(view->rootObject(), QStringLiteral("exportStatus"));
    ASSERT_NE(statusItem, nullptr);
    // The area's rectangle is measured while idle as well. It has to be large enough for whatever
    // the later states put into it.
    const QRect status = ViewHarness::rectOf(*statusItem);
    const auto inside = [&](const char *name) {
        const QQuickItem *item = oneItem(view->rootObject(), QString::fromLatin1(name));
        return item && item->isVisible() && status.contains(ViewHarness::rectOf(*item));
    };
    ViewHarness::keepShot(*view, QStringLiteral("editor_export_idle"));

    // Running, then checking the written file.
    editor->exportToLibrary(false);
    ASSERT_TRUE(script->waitForCalls(1));
    ASSERT_TRUE(script->report(0.4));
    // Progress reaches the session through the main thread's queue, so the queue is emptied before
    // the view is read.
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(places(*view), before);
    EXPECT_TRUE(inside("exportRunning"));
    EXPECT_EQ(text(*view, QStringLiteral("exportStatusText")), QStringLiteral("Exporting\u2026"));
    ViewHarness::keepShot(*view, QStringLiteral("editor_exporting"));
    // The text depends on the progress alone here: 0.4 reads as exporting, while 0.95 already
    // reads as checking the written file.
    ASSERT_TRUE(script->report(0.95));
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(text(*view, QStringLiteral("exportStatusText")), QStringLiteral("Checking export\u2026"));
    EXPECT_EQ(places(*view), before);

    // Done: the message, the share row and the footnote, in the same place.
    const QUrl made = script->calls().back().destination;
    // The test puts a real clip at the destination before success is delivered, so the session
    // finds a file where the export says it is.
    ClipFixtures::copyRealClip(made.toLocalFile(), 1);
    ASSERT_TRUE(endDelivered(*script, made));
    ASSERT_EQ(editor->exporter()->message(), QStringLiteral("Edited clip saved"));
    EXPECT_EQ(places(*view), before);
    for (const char *name : {"exportMessageBox", "shareRow", "shareFootnote"})
        EXPECT_TRUE(inside(name)) << name;
    // The footnote wraps onto two lines, so the area is tested with the taller text and not with a
    // single line that would fit easily.
    EXPECT_EQ(oneItem(view->rootObject(), QStringLiteral("shareFootnote"))->property("lineCount").toInt(), 2);
    ViewHarness::keepShot(*view, QStringLiteral("editor_exported"));

    // A failure with a long reason: the message alone, in that place.
    editor->exportToLibrary(false);
    // The script counts calls from its start, so the second export is awaited as call two.
    ASSERT_TRUE(script->waitForCalls(2));
    EXPECT_EQ(places(*view), before);
    const QString reason = QStringLiteral("the clips folder's disk answered with an input/output error while the exported file was "
                                          "written, and the half-written file was removed again");
    ASSERT_TRUE(endDelivered(*script, std::unexpected(ClipExportService::ExportError::failed(reason))));
    // The message may put words of its own around the reason, but the long reason itself must be
    // in it uncut.
    ASSERT_TRUE(editor->exporter()->message().contains(reason)) << editor->exporter()->message().toStdString();
    EXPECT_EQ(places(*view), before);
    EXPECT_TRUE(inside("exportMessageBox"));
    // The share row belonged to the first, successful export and must not stay beside the message
    // of a failed one.
    EXPECT_FALSE(shown(*view, QStringLiteral("shareRow")));
    ViewHarness::keepShot(*view, QStringLiteral("editor_export_failed"));
}
