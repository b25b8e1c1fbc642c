// The clips window: its model on the real store and metadata, and the view
// offscreen over real MP4 files.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/clip_listing.h"
#include "Kelvane/ui/menubar/clip_library_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/test_applications.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives two ways to look at the library: a model without a window from makeModel, and the model
// that the shown window creates, found by libraryOf. They are separate objects over the same
// clips, so a search or selection set on one does not reach the other. The view helpers find items
// by object name, so renaming one in the QML breaks them.
class ClipLibraryTest : public ClipViewTest
{
protected:
    // Returns the view even when loading failed, since ASSERT cannot be used in a function with a
    // return value. The QML warnings are put into the failure text because they hold the reason.
    std::unique_ptr<QQuickView> showLibrary(QSize size = {760, 520})
    {
        auto view = views->show(QUrl(QString::fromLatin1(ShellViews::ClipLibraryView)), size);
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        return view;
    }

    // Null when the window has no such model, so tests assert on it before use. The model is part
    // of the view's object tree and must not be used after the view is gone.
    static ClipLibraryModel *libraryOf(QQuickView &view)
    {
        return view.rootObject()->findChild<ClipLibraryModel *>(QStringLiteral("clipLibraryModel"));
    }

    // The model alone, on the harness's model.
    std::unique_ptr<ClipLibraryModel> makeModel()
    {
        // The caller owns it with no window attached, so a test can destroy it midway, as the one
        // about opening a folder does.
        auto library = std::make_unique<ClipLibraryModel>();
        library->setAppModel(&views->model());
        return library;
    }

    // Keeps the section order. A library with a single untitled section gives a list holding one
    // empty string, not an empty list.
    static QStringList titles(const ClipLibraryModel &library)
    {
        QStringList result;
        for (const ClipSection &section : library.sections())
            result << section.title;
        return result;
    }

    // The section headers the list shows: title and whether the star is yellow.
    static QList<std::pair<QString, bool>> headers(QQuickView &view)
    {
        // Lets the view catch up with the model first; otherwise the headers of the previous
        // listing could be read.
        settle(view);
        QList<std::pair<QString, bool>> result;
        for (QQuickItem *header : namedItems(view.rootObject(), QStringLiteral("sectionHeader"))) {
            // What a person sees of it: an untitled section draws nothing.
            if (!header->isVisible() || !oneItem(header, QStringLiteral("sectionHeaderBackground"))->isVisible())
                continue;
            EXPECT_GT(header->height(), 0);
            const QString title = oneItem(header, QStringLiteral("sectionTitle"))->property("text").toString();
            const QColor colour = oneItem(header, QStringLiteral("sectionSymbol"))->property("color").value<QColor>();
            // Compared with a small leeway instead of exactly. The result is true for the yellow
            // star and false for the plain symbol.
            const std::pair<QString, bool> found {title, colourDistance(colour, QColor(0xffd60a)) < 8};
            // Title and star are compared together, so two sections both called "Favorites" stay
            // apart when one has the yellow star and the other has not.
            if (!result.contains(found)) // the pinned copy of the first header
                result << found;
        }
        return result;
    }

    static QString textOf(QQuickView &view, const QString &name)
    {
        // A missing item gives a visible marker, so a failed comparison does not look like an item
        // with empty text.
        QQuickItem *item = oneItem(view.rootObject(), name);
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    static bool isShown(QQuickView &view, const QString &name)
    {
        // A missing item counts as not shown, so the checks hold whether the window hides a part
        // or does not create it.
        QQuickItem *item = oneItem(view.rootObject(), name);
        return item && item->isVisible();
    }

    // The list's row for a clip (its delegate's ClipRow).
    static QQuickItem *rowOf(QQuickView &view, const QString &stem)
    {
        // Looks for the visible name label with this text, then climbs its parents to the item
        // that holds the row's model. The search for the model covers direct children only, so the
        // result is the item that owns it and not a larger ancestor. The climb gives up at a
        // loader or at the hover area, and null is returned when no label leads to a row.
        settle(view);
        for (QQuickItem *name : namedItems(view.rootObject(), QStringLiteral("clipRowName"))) {
            if (name->isVisible() && name->property("text").toString() == stem) {
                QQuickItem *item = name;
                while (item && !item->inherits("QQuickLoader") && item->objectName() != QStringLiteral("clipRowHover")) {
                    if (item->findChild<QObject *>(QStringLiteral("clipRowModel"), Qt::FindDirectChildrenOnly))
                        return item;
                    item = item->parentItem();
                }
            }
        }
        return nullptr;
    }
};

TEST_F(ClipLibraryTest, AnEmptyFolderTeachesTheSaveShortcut)
{
    struct Case
    {
        const char *name;
        // The changes add up, because the cases run in order on the same settings: the 90 seconds
        // still apply in the third case, whose hint names no duration.
        std::function<void(SettingsStore &)> setUp;
        QString hint;
    };
    // Whole minutes are written out, so 60 seconds becomes "1 minute"; 90 seconds is split into "1
    // min 30 sec".
    const Case cases[] {
        {"default binding, 60 s", [](SettingsStore &) {},
            QStringLiteral("Press Ctrl+Alt+R while the buffer is running to save the last 1 minute.")},
        {"90 s", [](SettingsStore &settings) { settings.setReplayDuration({90}); },
            QStringLiteral("Press Ctrl+Alt+R while the buffer is running to save the last 1 min 30 sec.")},
        {"no save binding",
            [](SettingsStore &settings) {
                // Works on a copy, so the change takes effect only when the bindings are set
                // again.
                HotkeyBindings bindings = settings.hotkeys();
                bindings.erase(HotkeyAction::saveReplay);
                settings.setHotkeys(bindings);
            },
            QStringLiteral("Set a save shortcut in Settings, then press it while the buffer is running.")},
    };
    auto view = showLibrary();
    ClipLibraryModel *library = libraryOf(*view);
    ASSERT_NE(library, nullptr);
    for (const Case &c : cases) {
        // The window is already open at this point, so the hint has to follow a change of settings
        // and not just be right when loaded.
        c.setUp(views->settings());
        EXPECT_EQ(library->content(), ClipLibraryModel::Empty) << c.name;
        EXPECT_EQ(library->emptyHint(), c.hint) << c.name;
        EXPECT_TRUE(isShown(*view, QStringLiteral("emptyState"))) << c.name;
        QQuickItem *empty = oneItem(view->rootObject(), QStringLiteral("emptyState"));
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(oneItem(empty, QStringLiteral("emptyStateTitle"))->property("text").toString().toStdString(), "No Clips Yet");
        EXPECT_EQ(oneItem(empty, QStringLiteral("emptyStateMessage"))->property("text").toString(), c.hint) << c.name;
        EXPECT_EQ(oneItem(empty, QStringLiteral("emptyStateSymbol"))->property("name").toString().toStdString(), "film.stack");
        // Empty state, no results and list exclude one another; the other tests check the same
        // three names for the other kinds of content.
        EXPECT_FALSE(isShown(*view, QStringLiteral("noResults")));
        EXPECT_FALSE(isShown(*view, QStringLiteral("clipList")));
    }
    ViewHarness::keepShot(*view, QStringLiteral("clip_library_empty"));
}

TEST_F(ClipLibraryTest, ASearchWithoutMatchesIsNotAnEmptyFolder)
{
    addClip(QStringLiteral("Racer 2025-03-09 at 21.04.17"));
    auto view = showLibrary();
    ClipLibraryModel *library = libraryOf(*view);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->content(), ClipLibraryModel::List);

    // Contains markup on purpose, so that a title drawn as rich text would swallow the tags and
    // show the word in bold.
    library->setSearchText(QStringLiteral("<b>zzz</b>"));
    EXPECT_EQ(library->content(), ClipLibraryModel::NoResults);
    EXPECT_TRUE(isShown(*view, QStringLiteral("noResults")));
    EXPECT_FALSE(isShown(*view, QStringLiteral("emptyState")));
    EXPECT_FALSE(isShown(*view, QStringLiteral("clipList")));
    // The searched text stays plain inside the standard wording.
    QQuickItem *noResults = oneItem(view->rootObject(), QStringLiteral("noResults"));
    ASSERT_NE(noResults, nullptr);
    QQuickItem *title = oneItem(noResults, QStringLiteral("emptyStateTitle"));
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("No Results for \u201C<b>zzz</b>\u201D"));
    // The text property reads the same in either format, so the format has to be checked by
    // itself.
    EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(oneItem(noResults, QStringLiteral("emptyStateMessage"))->property("text").toString(),
        QStringLiteral("Check the spelling or try a new search."));
    ViewHarness::keepShot(*view, QStringLiteral("clip_library_no_results"));

    // Clearing the search must bring back the list and its row, not leave the window on the
    // no-results page.
    library->setSearchText({});
    EXPECT_EQ(library->content(), ClipLibraryModel::List);
    EXPECT_TRUE(isShown(*view, QStringLiteral("clipList")));
    EXPECT_NE(rowOf(*view, QStringLiteral("Racer 2025-03-09 at 21.04.17")), nullptr);
}

TEST_F(ClipLibraryTest, TheSummaryCountsTheVisibleClipsAndSizesTheFolder)
{
    // The first three are named "Lap clip 0" to "Lap clip 2" and the other nine "Menu clip 3" to
    // "Menu clip 11".
    for (int i = 0; i < 12; ++i)
        ClipFixtures::copyRealClip(QDir(folder()).filePath(QStringLiteral("%1 clip %2.mp4").arg(i < 3 ? "Lap" : "Menu").arg(i)), 1);
    // The files were copied without telling the store, so one listing picks up the twelve
    // together.
    refresh();
    ASSERT_EQ(store().clips().size(), 12);
    const auto library = makeModel();

    EXPECT_EQ(library->countText(), QStringLiteral("12 clips"));
    // Empty while nothing is filtered out; "12 clips of 12" would say nothing.
    EXPECT_EQ(library->ofText(), QString());
    // Lower case against "Lap" in the names, so the match must ignore case.
    library->setSearchText(QStringLiteral("lap"));
    EXPECT_EQ(library->visibleCount(), 3);
    EXPECT_EQ(library->countText(), QStringLiteral("3 clips"));
    EXPECT_EQ(library->ofText(), QStringLiteral("of 12"));
    // Still the size of the whole folder, although the search leaves three clips visible.
    EXPECT_EQ(library->sizeText(), Formatters::fileSize(store().totalSize()));
    // The twelve files are copies of the same clip, so a total above eleven times one of them has
    // to include them all.
    EXPECT_GT(store().totalSize(), store().clips().front().fileSize * 11);
    // Matches "Menu clip 11" alone, since "clip 1" is too short to contain it. The count turns
    // singular while the total stays 12.
    library->setSearchText(QStringLiteral("clip 11"));
    EXPECT_EQ(library->countText(), QStringLiteral("1 clip"));
    EXPECT_EQ(library->ofText(), QStringLiteral("of 12"));

    auto view = showLibrary();
    // The window has a model of its own, so the search set on the other one has to be set again
    // here.
    libraryOf(*view)->setSearchText(QStringLiteral("lap"));
    settle(*view);
    EXPECT_EQ(textOf(*view, QStringLiteral("countText")), QStringLiteral("3 clips"));
    EXPECT_EQ(textOf(*view, QStringLiteral("ofText")), QStringLiteral("of 12"));
    EXPECT_EQ(textOf(*view, QStringLiteral("sizeText")), Formatters::fileSize(store().totalSize()));
}

TEST_F(ClipLibraryTest, OneClipIsSingular)
{
    addClip(QStringLiteral("Solo"));
    const auto library = makeModel();
    EXPECT_EQ(library->countText(), QStringLiteral("1 clip"));
    EXPECT_EQ(library->ofText(), QString());
}

TEST_F(ClipLibraryTest, HeadersShowOnlyBesideFavouritesAndTheStarFollowsTheKind)
{
    // Under the game sort the text before the date serves as the game, here "Favorites". The
    // second clip has no date in its name and falls under "Other".
    const Clip game = addClip(QStringLiteral("Favorites 2025-03-09 at 21.04.17"));
    const Clip other = addClip(QStringLiteral("Best run"));
    auto view = showLibrary({760, 640});
    ClipLibraryModel *library = libraryOf(*view);
    ASSERT_NE(library, nullptr);

    // Without favourites there is one untitled section, and the window draws no header for it.
    EXPECT_EQ(titles(*library), QStringList {QString()});
    EXPECT_TRUE(headers(*view).isEmpty());

    // Changed in the metadata behind an open window, so the model has to regroup by itself.
    metadata().toggleFavorite(other.url);
    EXPECT_EQ(titles(*library), (QStringList {QStringLiteral("Favorites"), QStringLiteral("All Clips")}));
    EXPECT_EQ(
        headers(*view), (QList<std::pair<QString, bool>> {{QStringLiteral("Favorites"), true}, {QStringLiteral("All Clips"), false}}));
    ViewHarness::keepShot(*view, QStringLiteral("clip_library_sections"));

    // A game called "Favorites" under the game sort keeps the plain symbol.
    library->setSortIndex(int(ClipSort::game));
    // "Best run" sits under the real favourites and the other clip under the game of the same
    // name. The titles are equal, so the star is what tells the two apart.
    EXPECT_EQ(
        headers(*view), (QList<std::pair<QString, bool>> {{QStringLiteral("Favorites"), true}, {QStringLiteral("Favorites"), false}}));
    // With the favourite gone both sections are game sections. Their headers stay, because they
    // have titles, and neither has the yellow star.
    metadata().toggleFavorite(other.url);
    EXPECT_EQ(headers(*view), (QList<std::pair<QString, bool>> {{QStringLiteral("Favorites"), false}, {QStringLiteral("Other"), false}}));
    // Takes the same two steps as a header: the row's section role gives a key, and section()
    // turns the key into the details. The first section holds one clip.
    EXPECT_EQ(library->section(library->data(library->index(0), ClipLibraryModel::SectionRole).toString()).value("count").toInt(), 1);
    Q_UNUSED(game);
}

TEST_F(ClipLibraryTest, RenamingToATakenNameNumbersItAndTheSelectionFollows)
{
    const Clip first = addClip(QStringLiteral("Lap"));
    const Clip second = addClip(QStringLiteral("Second"));
    const auto library = makeModel();

    library->beginRename(second.url);
    EXPECT_EQ(library->renamingClip(), second.url);
    // The draft starts as the current name, so committing without typing changes nothing.
    EXPECT_EQ(library->draftName(), QStringLiteral("Second"));
    library->setDraftName(QStringLiteral("Lap"));
    library->commitRename();

    // "Lap" is taken by the first clip, so the rename still goes through, with a number added.
    const Clip renamed = listed(QStringLiteral("Lap (2)"));
    ASSERT_FALSE(renamed.url.isEmpty()) << ClipFixtures::displayNames(store().clips()).join(u',').toStdString();
    // Clips are selected by URL and a rename changes the URL, so the selection has to be moved to
    // the new one or it would point at nothing.
    EXPECT_EQ(library->selection(), renamed.url);
    EXPECT_TRUE(library->renamingClip().isEmpty());
    // The clip that had the name first must not have been replaced.
    EXPECT_TRUE(QFile::exists(first.path()));
    // The row of the renamed clip is the selected one.
    for (int i = 0; i < library->rowCount(); ++i) {
        const QModelIndex at = library->index(i);
        // Checks both directions: the renamed clip's row is selected and the others are not.
        EXPECT_EQ(library->data(at, ClipLibraryModel::IsSelectedRole).toBool(),
            library->data(at, ClipLibraryModel::UrlRole).toUrl() == renamed.url);
    }
}

TEST_F(ClipLibraryTest, RenamingToBlanksOrTheSameNameChangesNothing)
{
    const Clip clip = addClip(QStringLiteral("Keep"));
    const auto library = makeModel();
    library->select(clip.url);
    // Blank, unchanged, and unchanged once the surrounding white space is trimmed. Without
    // trimming the third would count as a new name. In each case the commit ends the renaming.
    for (const QString &draft : {QStringLiteral("   "), QStringLiteral("Keep"), QStringLiteral(" Keep\t")}) {
        library->beginRename(clip.url);
        library->setDraftName(draft);
        library->commitRename();
        EXPECT_TRUE(library->renamingClip().isEmpty()) << draft.toStdString();
        EXPECT_EQ(ClipFixtures::displayNames(store().clips()), QStringList {QStringLiteral("Keep")}) << draft.toStdString();
        EXPECT_EQ(library->selection(), clip.url);
    }
}

TEST_F(ClipLibraryTest, AClipGoneBeforeTheCommitIsNotRenamed)
{
    const Clip clip = addClip(QStringLiteral("Going"));
    const Clip stays = addClip(QStringLiteral("Stays"));
    const auto library = makeModel();
    // The draft is a name already in use, so a rename that went ahead in spite of the deletion
    // would leave something other than the single "Stays" in the list.
    library->beginRename(clip.url);
    library->setDraftName(QStringLiteral("Stays"));
    ASSERT_TRUE(store().deleteClip(listed(QStringLiteral("Going"))));
    library->commitRename();
    EXPECT_TRUE(library->renamingClip().isEmpty());
    EXPECT_EQ(ClipFixtures::displayNames(store().clips()), QStringList {QStringLiteral("Stays")});
    // The commit must not select the clip that is gone, nor fall back to another one.
    EXPECT_TRUE(library->selection().isEmpty());
    // Beginning a rename of a clip that is not listed does nothing.
    library->beginRename(clip.url);
    EXPECT_TRUE(library->renamingClip().isEmpty());
    Q_UNUSED(stays);
}

TEST_F(ClipLibraryTest, TheRenameFieldCommitsOnReturnAndCancelsOnEscape)
{
    addClip(QStringLiteral("Alpha"));
    auto view = showLibrary();
    ClipLibraryModel *library = libraryOf(*view);
    ASSERT_NE(library, nullptr);
    view->requestActivate();
    // Key events and focus depend on an active window, so typing before this could get lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), Bounds::hangMs));

    // Escape: the clip keeps its name.
    library->beginRename(listed(QStringLiteral("Alpha")).url);
    settle(*view);
    QQuickItem *field = oneItem(view->rootObject(), QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    // Nobody clicked into the field, so it has to take the focus by itself when it appears.
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Alpha"));
    typeText(*view, QStringLiteral("XY"));
    // The typed letters land behind the old name, and the model's draft follows before anything is
    // committed.
    EXPECT_EQ(library->draftName(), QStringLiteral("AlphaXY"));
    ViewHarness::keepShot(*view, QStringLiteral("clip_library_renaming"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(library->renamingClip().isEmpty());
    EXPECT_EQ(ClipFixtures::displayNames(store().clips()), QStringList {QStringLiteral("Alpha")});
    settle(*view);
    // The field is removed from the window and not just hidden, so the old pointer is of no use
    // and the second half looks the field up again.
    EXPECT_EQ(oneItem(view->rootObject(), QStringLiteral("renameField")), nullptr);

    // Return: renamed.
    library->beginRename(listed(QStringLiteral("Alpha")).url);
    settle(*view);
    field = oneItem(view->rootObject(), QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    // Puts the cursor at the end explicitly, so " 2" is appended wherever the cursor started.
    QTest::keyClick(view.get(), Qt::Key_End);
    typeText(*view, QStringLiteral(" 2"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(ClipFixtures::displayNames(store().clips()), QStringList {QStringLiteral("Alpha 2")});
    EXPECT_EQ(library->selection(), listed(QStringLiteral("Alpha 2")).url);
}

TEST_F(ClipLibraryTest, OneClickSelectsAndADoubleClickPlays)
{
    addClip(QStringLiteral("First"));
    addClip(QStringLiteral("Second"));
    auto view = showLibrary();
    ClipLibraryModel *library = libraryOf(*view);
    ASSERT_NE(library, nullptr);
    // Playing is asked for through a signal of the shell, so counting it is enough to tell whether
    // a click plays.
    QSignalSpy played(&views->shell(), &ShellContext::playerRequested);

    QQuickItem *row = rowOf(*view, QStringLiteral("First"));
    ASSERT_NE(row, nullptr);
    // Away from the hover buttons: over the details line.
    const QPoint point = centreOf(*oneItem(row, QStringLiteral("clipRowSubtitle")));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, point);
    EXPECT_EQ(library->selection(), listed(QStringLiteral("First")).url);
    // Outlasts the double-click interval, so a play that a single click set off late would be
    // seen, and the clicks that follow are not joined with this one.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    EXPECT_TRUE(played.isEmpty());

    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, point);
    ASSERT_EQ(played.size(), 1);
    EXPECT_EQ(played.first().first().toUrl(), listed(QStringLiteral("First")).url);
    settle(*view);
    // Each match sits inside a row, so the row's isSelected property picks the highlight that
    // belongs to the selected clip.
    QQuickItem *highlight = nullptr;
    for (QQuickItem *item : namedItems(view->rootObject(), QStringLiteral("selectionHighlight"))) {
        if (item->parentItem() && item->parentItem()->property("isSelected").toBool())
            highlight = item;
    }
    ASSERT_NE(highlight, nullptr);
    // An item can be there and still be transparent; the alpha value shows that something is
    // really painted.
    EXPECT_GT(highlight->property("color").value<QColor>().alphaF(), 0.1);
}

TEST_F(ClipLibraryTest, AFolderThatCannotBeMadeOpensNothing)
{
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    const auto library = makeModel();
    library->openClipsFolder();
    // The folder opens some time after the call returns, so the test waits before it reads what
    // was opened.
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {store().directory().toLocalFile()});
    EXPECT_EQ(library->fileNotice(), QString());

    // A plain file where the folder's parent should be.
    const QString blocked = QDir(folder()).filePath(QStringLiteral("blocker"));
    // A directory cannot be created below a plain file, so making the clips folder is bound to
    // fail.
    ClipFixtures::writeFile(blocked, "x");
    store().setDirectory(QUrl::fromLocalFile(blocked + QStringLiteral("/Clips")), std::nullopt);
    library->openClipsFolder();
    EXPECT_EQ(applications.opened().size(), 1);
    EXPECT_FALSE(store().storageErrorText().isEmpty());
    // The store already carries an error text, and the notice stays empty so that the failure is
    // not reported twice.
    EXPECT_EQ(library->fileNotice(), QString()) << "the store's error says why";
}

// The window may close while the folder's application is looked up: the
// folder opens all the same, and the answer reaches nobody.
TEST_F(ClipLibraryTest, AFolderAskedForOpensAfterTheWindowWentAway)
{
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    auto library = makeModel();
    library->openClipsFolder();
    // Awaited through a watcher of its own, which goes with it.
    EXPECT_EQ(library->findChildren<QFutureWatcherBase *>().size(), 1);
    // Destroyed before the test has waited for the opening, so the request has to be carried
    // through without the model.
    library.reset();
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {store().directory().toLocalFile()});
    // The turn its answer comes in, with nobody left to take it.
    QCoreApplication::processEvents();
}

// Nothing here opens folders: the window says so under its toolbar, for its
// own button and for a row's reveal alike, until put away or a folder opens.
TEST_F(ClipLibraryTest, WithoutAFileManagerTheWindowSaysWhatToDo)
{
    addClip(QStringLiteral("Boss fight"));
    // No file manager is added at first, which is what makes the opening fail.
    TestApplications applications;
    auto view = showLibrary();
    ClipLibraryModel *library = libraryOf(*view);
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(isShown(*view, QStringLiteral("fileNoticeBar")));
    // Built with the same path helper and home folder instead of a fixed path, since the clips
    // folder belongs to the test run.
    const QString expected = QStringLiteral("No file manager found. Install one, or open “%1” yourself.")
                                 .arg(ClipListing::shownFolder(store().directory().toLocalFile(), QDir::homePath()));

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(view->rootObject(), QStringLiteral("openFolderButton"))));
    // The answer that nothing can open the folder arrives later, so the text is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->fileNotice() == expected; }, Bounds::hangMs)) << library->fileNotice().toStdString();
    settle(*view);
    ASSERT_TRUE(isShown(*view, QStringLiteral("fileNoticeBar")));
    QQuickItem *text = oneItem(view->rootObject(), QStringLiteral("noticeText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), expected);
    // The text contains a folder path, which may hold characters that rich text would read as
    // markup.
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
    // Between the toolbar and the clips, which move down for it.
    const QRect bar = ViewHarness::rectOf(*oneItem(view->rootObject(), QStringLiteral("fileNoticeBar")));
    EXPECT_GE(bar.top(), ViewHarness::rectOf(*oneItem(view->rootObject(), QStringLiteral("clipLibraryToolbar"))).bottom());
    EXPECT_LE(bar.bottom(), ViewHarness::rectOf(*oneItem(view->rootObject(), QStringLiteral("clipList"))).top());
    ViewHarness::keepShot(*view, QStringLiteral("clip_library_no_file_manager"));

    // Put away.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(view->rootObject(), QStringLiteral("noticeDismiss"))));
    EXPECT_EQ(library->fileNotice(), QString());
    settle(*view);
    EXPECT_FALSE(isShown(*view, QStringLiteral("fileNoticeBar")));

    // A row's reveal finds no file manager either: the same place says so.
    QQuickItem *row = rowOf(*view, QStringLiteral("Boss fight"));
    ASSERT_NE(row, nullptr);
    auto *rowModel = row->findChild<QObject *>(QStringLiteral("clipRowModel"));
    ASSERT_NE(rowModel, nullptr);
    // Called by name on the row's model, which spares the test from hovering over the row to bring
    // up its buttons.
    QMetaObject::invokeMethod(rowModel, "reveal");
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->fileNotice() == expected; }, Bounds::hangMs)) << library->fileNotice().toStdString();

    // Once a file manager is there, the folder opens and the notice goes.
    ASSERT_TRUE(applications.addFileManager());
    // The same button that failed before, in the same window: the earlier answer must not be
    // remembered.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(view->rootObject(), QStringLiteral("openFolderButton"))));
    ASSERT_TRUE(applications.waitForOpened(1));
    // The notice goes after the folder has opened, so it needs a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return library->fileNotice().isEmpty(); }, Bounds::hangMs)) << library->fileNotice().toStdString();
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

TEST_F(ClipLibraryTest, TheWindowStaysUsableAtItsLeastSize)
{
    for (int i = 0; i < 4; ++i)
        addClip(QStringLiteral("Clip %1 with a long name that has to be cut somewhere in the middle").arg(i));
    // Adds a favourite so that the section headers take up their space too.
    metadata().toggleFavorite(store().clips().front().url);
    auto view = showLibrary({560, 400});
    settle(*view);
    EXPECT_EQ(view->minimumSize(), QSize(560, 400));
    // The toolbar's three controls side by side, inside the window.
    QQuickItem *search = oneItem(view->rootObject(), QStringLiteral("searchField"));
    QQuickItem *sort = oneItem(view->rootObject(), QStringLiteral("sortPicker"));
    QQuickItem *open = oneItem(view->rootObject(), QStringLiteral("openFolderButton"));
    // The geometry below dereferences all three, so a missing control has to end the test here.
    ASSERT_TRUE(search && sort && open);
    const QRect searchRect = ViewHarness::rectOf(*search);
    const QRect sortRect = ViewHarness::rectOf(*sort);
    const QRect openRect = ViewHarness::rectOf(*open);
    EXPECT_GE(searchRect.width(), 150);
    // QRect::right() is left + width - 1, so controls that touch without a gap still pass and
    // overlapping ones fail.
    EXPECT_LE(searchRect.right(), sortRect.left());
    EXPECT_LE(sortRect.right(), openRect.left());
    EXPECT_LE(openRect.right(), 560);
    ViewHarness::keepShot(*view, QStringLiteral("clip_library_minimum"));
}

} // namespace

namespace {

TEST_F(ClipLibraryTest, ShowingTheWindowListsTheFolderAgain)
{
    ClipFixtures::copyRealClip(QDir(folder()).filePath(QStringLiteral("Arrived meanwhile.mp4")), 1);
    // The store does not know about the copied file yet, which ties its later appearance to the
    // window being shown.
    ASSERT_TRUE(store().clips().isEmpty());
    auto view = showLibrary();
    // Listing the folder takes time, so the clip is waited for instead of being read right after
    // showing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().clips().size() == 1; }, Bounds::hangMs));
    EXPECT_EQ(libraryOf(*view)->content(), ClipLibraryModel::List);
}

TEST_F(ClipLibraryTest, TheCurrentSectionsHeaderStaysPinnedAtTheTop)
{
    for (int i = 0; i < 10; ++i)
        ClipFixtures::copyRealClip(QDir(folder()).filePath(QStringLiteral("Clip %1.mp4").arg(i)), 1);
    refresh();
    // One of the ten clips becomes a favourite, leaving nine under "All Clips", more than the low
    // window can show at once.
    metadata().toggleFavorite(store().clips().front().url);
    auto view = showLibrary({560, 400});
    QQuickItem *list = oneItem(view->rootObject(), QStringLiteral("clipList"));
    ASSERT_NE(list, nullptr);
    // The listing the window asks for when shown is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store().isLoading(); }, Bounds::hangMs));
    settle(*view);
    // Far enough that the favourites and the first rows of "All Clips" are gone.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    settle(*view);
    const QRect top = ViewHarness::rectOf(*list);
    // Pinned means that a drawn "All Clips" header starts at exactly the top edge of the list. At
    // the end of the list its ordinary place has scrolled away, so a header found there is being
    // held in view.
    bool pinned = false;
    for (QQuickItem *header : namedItems(list, QStringLiteral("sectionHeader"))) {
        const QRect at = ViewHarness::rectOf(*header);
        if (header->isVisible() && oneItem(header, QStringLiteral("sectionHeaderBackground"))->isVisible() && at.top() == top.top()
            && oneItem(header, QStringLiteral("sectionTitle"))->property("text").toString() == QStringLiteral("All Clips"))
            pinned = true;
    }
    EXPECT_TRUE(pinned);
    ViewHarness::keepShot(*view, QStringLiteral("clip_library_pinned"));
}

} // namespace
