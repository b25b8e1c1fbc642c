// The workspace library page offscreen over the real model and real MP4
// files: its states, the toolbar, the grids, renaming and the error line,
// in two palettes and both densities.
#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/clip_listing.h"
#include "Kelvane/ui/product_style.h"
#include "Kelvane/ui/product_theme.h"
#include "Kelvane/ui/workspace/library_page_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/test_applications.h"
#include "tests/views/clip_view_support.h"
#include "tests/views/library_page_support.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Drives the library page as a user would: a small QML root hosts the page and records what it
// asks to open, and the tests send it mouse and key events. Items are found by object name, and
// what they show is compared with the page's own model, the store and the files on disk. Most
// tests add their clips first, then show the page, which lists the folder as it comes into view.
// Bindings and delegates need the event loop to catch up, so the helpers settle the view before
// they look.
const QByteArray pageRoot = testRoot(R"(
    property int opened: 0
    property url openedUrl

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: ProductStyle.theme.background
        }

        MacLibraryWorkspaceView {
            objectName: "page"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
            onOpenEditor: url => {
                root.opened++
                root.openedUrl = url
            }
        }
    })");

const QStringList shotPalettes {QStringLiteral("Pine"), QStringLiteral("Ember")};

// Adds to the clip fixture the means to show the page, find its parts by object name and operate
// its pickers. The lookups are static and take the view, so each works on whichever window the
// test has open.
class LibraryPageViewTest : public ClipViewTest
{
protected:
    // The default width leaves the grid 940, which holds three columns in both densities. Clips
    // added before the call are on the page when it returns.
    std::unique_ptr<QQuickView> showPage(QSize size = {1000, 760})
    {
        auto view = views->showQml(QStringLiteral("LibraryPageHost"), pageRoot, size);
        // An EXPECT because a fatal assertion can't be used in a function that returns a value.
        // The QML warnings go into the message, since they usually name the reason a page did not
        // load.
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        // The page lists the folder when it comes into view.
        waitForListing(*view);
        return view;
    }

    void waitForListing(QQuickView &view)
    {
        // Keeps the event loop running while it waits, which the end of a listing needs in order
        // to arrive. The bound turns a listing that hangs into a failure.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store().isLoading(); }, Bounds::hangMs));
        // The rows change when the listing ends; settling lets the view build their items before a
        // test looks for them.
        settle(view);
    }

    void useLook(const ViewHarness::Look &look)
    {
        // Changes the settings under an open page, so each look also tests that the page follows a
        // theme and density switched at run time.
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = look.theme;
            a.density = look.density;
        });
    }

    static LibraryPageModel *pageOf(QQuickView &view)
    {
        // Null when the page did not load, so callers assert on it before use.
        return view.rootObject()->findChild<LibraryPageModel *>(QStringLiteral("libraryPageModel"));
    }

    static QQuickItem *shown(QQuickView &view, const QString &name)
    {
        settle(view);
        QQuickItem *item = oneItem(view.rootObject(), name);
        // Null stands both for an item that was not made and for one that is hidden, so a test can
        // check for absence whichever way the page does it. Visibility includes the parents': an
        // item in a hidden state counts as hidden.
        return item && item->isVisible() ? item : nullptr;
    }

    static QString textOf(QQuickView &view, const QString &name)
    {
        QQuickItem *item = oneItem(view.rootObject(), name);
        // The marker keeps a missing item apart from one whose text is empty.
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    // The cards the page has made, by the stem they show.
    static QList<QQuickItem *> cards(QQuickView &view)
    {
        settle(view);
        // Counts the items that exist, not the clips in the model: the list creates rows around
        // its visible part, so a test that wants every card needs a tall enough window.
        return namedItems(view.rootObject(), QStringLiteral("clipCard"));
    }

    static QQuickItem *cardOf(QQuickView &view, const QString &stem)
    {
        // Compares the whole name shown, so "Boss fight" does not find the card of "Boss fight
        // final".
        for (QQuickItem *card : cards(view)) {
            QQuickItem *name = oneItem(card, QStringLiteral("clipCardName"));
            if (name && name->property("text").toString() == stem)
                return card;
        }
        // Also the result for a clip whose row lies out of view and has no card yet.
        return nullptr;
    }

    static QStringList eyebrows(QQuickView &view)
    {
        settle(view);
        QStringList result;
        for (QQuickItem *eyebrow : namedItems(view.rootObject(), QStringLiteral("sectionEyebrow"))) {
            // The label's text as displayed, which is in capitals where the model's own eyebrow is
            // not.
            if (eyebrow->isVisible())
                result << oneItem(eyebrow, QStringLiteral("eyebrowLabel"))->property("text").toString();
        }
        return result;
    }

    // Opens a picker's list and clicks the entry with `text`.
    static void choose(QQuickView &view, const QString &picker, const QString &text)
    {
        QQuickItem *box = oneItem(view.rootObject(), picker);
        // A failed assertion here leaves this helper, not the test that called it; the test goes
        // on and its next checks fail too.
        ASSERT_NE(box, nullptr) << picker.toStdString();
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(*box));
        settle(view);
        // Entries still move while the popup opens, and a click aimed at a moving entry could miss
        // it.
        QTest::qWait(300); // the popup's opening transition
        settle(view);
        // Searched from the window's content item because an open popup lives in an overlay beside
        // the page's root, not inside it.
        const QList<QQuickItem *> entries = namedItems(view.contentItem(), QStringLiteral("choice_") + text);
        ASSERT_EQ(entries.size(), 1) << text.toStdString();
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(*entries.first()));
        settle(view);
    }

    // Waits until every card made shows its clip's poster, faded in over
    // the placeholder.
    static bool waitForPosters(QQuickView &view)
    {
        return QTest::qWaitFor(
            [&] {
                // Settles on every try, as a changed look or width can replace the thumbnails
                // between two tries.
                settle(view);
                const QList<QQuickItem *> thumbnails = namedItems(view.rootObject(), QStringLiteral("clipCardThumbnail"));
                // The emptiness check matters: all_of is true for an empty list, so the wait would
                // end before any card existed.
                return !thumbnails.isEmpty() && std::ranges::all_of(thumbnails, [](QQuickItem *thumbnail) {
                    // A poster that has loaded may still be fading in, so the placeholder must be
                    // gone as well; a screenshot taken earlier would show a mix of both.
                    return thumbnail->property("hasPoster").toBool()
                        && !oneItem(thumbnail, QStringLiteral("thumbnailPlaceholder"))->isVisible();
                });
            },
            Bounds::hangMs);
    }

    // Five clips, two of them favourites.
    void addFiveClips()
    {
        // The order sets the ages: a clip added later is newer. Racer is therefore the oldest, and
        // "Lap record" comes before it among the favourites.
        for (const char *stem : {"Racer 2025-03-09 at 21.04.17", "Menu music", "Lap record", "Boss fight", "Photo mode"})
            addClip(QString::fromLatin1(stem));
        metadata().toggleFavorite(listed(QStringLiteral("Lap record")).url);
        metadata().toggleFavorite(listed(QStringLiteral("Racer 2025-03-09 at 21.04.17")).url);
        // Just this clip gets a game, so its badge can be told from the general one on the others.
        metadata().setGameName(QStringLiteral("Racer"), listed(QStringLiteral("Racer 2025-03-09 at 21.04.17")).url);
    }
};

TEST_F(LibraryPageViewTest, AnEmptyLibraryLoadsThenInvitesTheFirstReplay)
{
    // Made by hand because this test adds no clip that would need the folder.
    ASSERT_TRUE(QDir().mkpath(folder()));
    auto view = showPage();
    LibraryPageModel *page = pageOf(*view);
    ASSERT_NE(page, nullptr);

    // Checked before the listing can end: an empty folder lists at once.
    page->refresh();
    // Asserted straight after the call, with no event processed in between.
    ASSERT_EQ(page->content(), LibraryPageModel::Loading);
    // Looked up without shown(), which would settle the view and could let the listing finish
    // before the loading state was seen.
    QQuickItem *loading = oneItem(view->rootObject(), QStringLiteral("loadingState"));
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(loading->isVisible());
    EXPECT_EQ(textOf(*view, QStringLiteral("loadingText")), "Loading recordings\u2026");
    EXPECT_FALSE(oneItem(view->rootObject(), QStringLiteral("firstReplayCard"))->isVisible());
    ViewHarness::keepShot(*view, QStringLiteral("library_page_loading"));
    waitForListing(*view);
    EXPECT_FALSE(shown(*view, QStringLiteral("loadingState")));

    for (const ViewHarness::Look &look : ViewHarness::looks(shotPalettes)) {
        useLook(look);
        QQuickItem *card = shown(*view, QStringLiteral("firstReplayCard"));
        ASSERT_NE(card, nullptr) << look.name.toStdString();
        // The padding follows the density: at least 260 + 48 = 308 when comfortable and 260 + 36 =
        // 296 when compact.
        EXPECT_GE(card->height(), 260 + 2 * (look.density == WorkspaceDensity::compact ? 18 : 24));
        EXPECT_EQ(oneItem(card, QStringLiteral("emptyStateTitle"))->property("text").toString(), "Your first replay starts here");
        EXPECT_EQ(oneItem(card, QStringLiteral("emptyStateMessage"))->property("text").toString(),
            "Start buffering a window, then save a replay. Your recordings appear here.");
        EXPECT_EQ(oneItem(card, QStringLiteral("emptyStateSymbol"))->property("name").toString(), "film.stack");
        // The states exclude each other, and the summary goes with them: an empty library has
        // nothing to count.
        EXPECT_FALSE(shown(*view, QStringLiteral("noMatchState")));
        EXPECT_FALSE(shown(*view, QStringLiteral("summaryCount")));
        ViewHarness::keepShot(*view, QStringLiteral("library_page_empty_") + look.name);
    }

    // Set up just before the click, as nothing earlier in the test opens a folder.
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    QQuickItem *button = shown(*view, QStringLiteral("firstReplayOpenFolderButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), "Open recordings folder");
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*button));
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {store().directory().toLocalFile()});
    // Asked for at the end, so it covers binding errors from every look and state the test went
    // through.
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(LibraryPageViewTest, TheGridShowsSectionsOfCardsAtEveryWidth)
{
    addFiveClips();
    // The expected columns for one window width, by density. At 1000 a fourth column would need
    // 1060, or 1042 when compact, and the grid has 940.
    struct Width
    {
        int window;
        int columnsComfortable;
        int columnsCompact;
    };
    // The grid's width is the window's less 60 of margins: 516 fits two
    // columns only with the compact spacing.
    const Width widths[] {{1000, 3, 3}, {576, 1, 2}};
    for (const Width &w : widths) {
        // Tall enough for every card: the list makes only the rows in view.
        auto view = showPage({w.window, 2100});
        // A new window for each width brings a new page and model, so the pointer is fetched again
        // inside the loop.
        LibraryPageModel *page = pageOf(*view);
        ASSERT_NE(page, nullptr);
        for (const ViewHarness::Look &look : ViewHarness::looks(shotPalettes)) {
            SCOPED_TRACE(look.name.toStdString() + " at " + std::to_string(w.window));
            useLook(look);
            // The cards' thumbnails load the real posters (again at a new width).
            EXPECT_TRUE(waitForPosters(*view));
            const bool compact = look.density == WorkspaceDensity::compact;
            const int spacing = compact ? 14 : 20;
            EXPECT_EQ(page->spacing(), spacing);
            // 30 on each side. The model is told the grid's width, not the window's, and derives
            // its columns from that.
            EXPECT_EQ(page->availableWidth(), w.window - 60);
            EXPECT_EQ(page->columns(), compact ? w.columnsCompact : w.columnsComfortable);
            // The sections stay the same at every width and density; just the rows inside them
            // regroup.
            EXPECT_EQ(eyebrows(*view), (QStringList {"FAVORITES \u00B7 2", "ALL CLIPS \u00B7 3"}));

            // Cards side by side at the page's card width, the spacing apart.
            const QList<QQuickItem *> made = cards(*view);
            ASSERT_EQ(made.size(), 5);
            for (QQuickItem *card : made)
                EXPECT_DOUBLE_EQ(card->width(), page->cardWidth());
            // The two favourites open the first section, so they share a row when there are two or
            // more columns and stand one above the other when there is one.
            QQuickItem *lap = cardOf(*view, QStringLiteral("Lap record"));
            QQuickItem *racer = cardOf(*view, QStringLiteral("Racer 2025-03-09 at 21.04.17"));
            ASSERT_TRUE(lap && racer);
            const QRect first = ViewHarness::rectOf(*lap);
            const QRect second = ViewHarness::rectOf(*racer);
            EXPECT_EQ(first.left(), 30);
            if (page->columns() > 1) {
                EXPECT_EQ(second.top(), first.top());
                // QRect's right edge is left + width - 1, so the extra 1 turns the difference into
                // the real gap. Bottom works the same way below.
                EXPECT_NEAR(second.left() - first.right() - 1, spacing, 1);
            } else {
                EXPECT_NEAR(second.top() - first.bottom() - 1, spacing, 1);
            }
            EXPECT_EQ(oneItem(racer, QStringLiteral("gameBadgeText"))->property("text").toString(), "Racer");
            // The badge of a clip without a game set and without one in its name.
            EXPECT_EQ(oneItem(lap, QStringLiteral("gameBadgeText"))->property("text").toString(), "Recording");

            EXPECT_EQ(textOf(*view, QStringLiteral("summaryCount")), "5 clips");
            EXPECT_EQ(textOf(*view, QStringLiteral("summarySize")), Formatters::fileSize(store().totalSize()));
            ViewHarness::keepShot(*view, QStringLiteral("library_page_grid_%1_").arg(w.window) + look.name);
        }
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(LibraryPageViewTest, TheToolbarSearchesFiltersAndSorts)
{
    addFiveClips();
    auto view = showPage();
    LibraryPageModel *page = pageOf(*view);
    ASSERT_NE(page, nullptr);

    // As the page first shows.
    QQuickItem *search = oneItem(view->rootObject(), QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->property("text").toString(), "");
    EXPECT_EQ(search->property("placeholderText").toString(), "Search recordings, games and bookmarks");
    EXPECT_EQ(oneItem(view->rootObject(), QStringLiteral("filterPicker"))->property("displayText").toString(), "All clips");
    EXPECT_EQ(oneItem(view->rootObject(), QStringLiteral("sortPicker"))->property("displayText").toString(), "Newest first");
    // Fixed widths: the pickers must not grow or shrink with the entry they currently show.
    EXPECT_EQ(oneItem(view->rootObject(), QStringLiteral("filterPicker"))->width(), 130);
    EXPECT_EQ(oneItem(view->rootObject(), QStringLiteral("sortPicker"))->width(), 150);
    EXPECT_FALSE(shown(*view, QStringLiteral("clearSearchButton")));

    // One character shows the clear button, which empties the field again.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*search));
    typeText(*view, QStringLiteral("b"));
    // The model follows each key, with no Return needed.
    EXPECT_EQ(page->search(), "b");
    QQuickItem *clear = shown(*view, QStringLiteral("clearSearchButton"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(cards(*view).size(), 1); // "Boss fight"
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*clear));
    EXPECT_EQ(page->search(), "");
    // The field's own text is checked beside the model's, since either could be emptied without
    // the other.
    EXPECT_EQ(search->property("text").toString(), "");
    EXPECT_FALSE(shown(*view, QStringLiteral("clearSearchButton")));
    EXPECT_EQ(cards(*view).size(), 5);

    // Favourites with a search: only matching favourites.
    choose(*view, QStringLiteral("filterPicker"), QStringLiteral("Favorites"));
    EXPECT_TRUE(page->favoritesOnly());
    EXPECT_EQ(cards(*view).size(), 2);
    // The picker took the focus when it was used, so the field has to be clicked again before
    // typing.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*search));
    typeText(*view, QStringLiteral("lap"));
    EXPECT_EQ(cards(*view).size(), 1);
    EXPECT_NE(cardOf(*view, QStringLiteral("Lap record")), nullptr);
    // Typing goes on behind the text already there, making "lapzz", which matches no clip.
    typeText(*view, QStringLiteral("zz"));
    EXPECT_EQ(page->search(), "lapzz");
    EXPECT_EQ(page->content(), LibraryPageModel::NoMatch);
    QQuickItem *noMatch = shown(*view, QStringLiteral("noMatchState"));
    ASSERT_NE(noMatch, nullptr);
    EXPECT_EQ(oneItem(noMatch, QStringLiteral("emptyStateTitle"))->property("text").toString(), "No matching favorites");
    EXPECT_FALSE(shown(*view, QStringLiteral("summaryCount")));

    // The search goes first: with "lapzz" still in place, "All clips" would show no cards either.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*shown(*view, QStringLiteral("clearSearchButton"))));
    choose(*view, QStringLiteral("filterPicker"), QStringLiteral("All clips"));
    EXPECT_EQ(cards(*view).size(), 5);

    // The sort menu's six entries in order; "Game" groups by game.
    EXPECT_EQ(oneItem(view->rootObject(), QStringLiteral("sortPicker"))->property("model").toStringList(),
        (QStringList {"Newest first", "Oldest first", "Largest first", "Smallest first", "Game", "Name"}));
    choose(*view, QStringLiteral("sortPicker"), QStringLiteral("Game"));
    EXPECT_EQ(page->sort(), ClipSort::game);
    // Favourites keep their own section under this sort too. The one clip with a game is a
    // favourite, so no eyebrow for Racer appears and the remaining three fall under "Other".
    EXPECT_EQ(eyebrows(*view), (QStringList {"FAVORITES \u00B7 2", "OTHER \u00B7 3"}));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(LibraryPageViewTest, WithoutFavouritesTheFilterShowsNoMatchingFavorites)
{
    addClip(QStringLiteral("Plain clip"));
    auto view = showPage();
    // With no favourites there is nothing to set apart, so the single section goes without a
    // heading.
    EXPECT_TRUE(eyebrows(*view).isEmpty()) << "one untitled section";
    EXPECT_EQ(cards(*view).size(), 1);
    for (const ViewHarness::Look &look : ViewHarness::looks(shotPalettes)) {
        useLook(look);
        choose(*view, QStringLiteral("filterPicker"), QStringLiteral("Favorites"));
        QQuickItem *noMatch = shown(*view, QStringLiteral("noMatchState"));
        ASSERT_NE(noMatch, nullptr) << look.name.toStdString();
        EXPECT_EQ(oneItem(noMatch, QStringLiteral("emptyStateTitle"))->property("text").toString(), "No matching favorites");
        EXPECT_EQ(oneItem(noMatch, QStringLiteral("emptyStateMessage"))->property("text").toString(),
            "Try another search or switch to All clips.");
        EXPECT_EQ(oneItem(noMatch, QStringLiteral("emptyStateSymbol"))->property("name").toString(), "magnifyingglass");
        // The library holds a clip and the filter merely hides it, so the invitation for an empty
        // library must stay away.
        EXPECT_FALSE(shown(*view, QStringLiteral("firstReplayCard")));
        EXPECT_TRUE(cards(*view).isEmpty());
        ViewHarness::keepShot(*view, QStringLiteral("library_page_no_favorites_") + look.name);
        // Ends each round where it began, so the next look opens the picker from "All clips"
        // again.
        choose(*view, QStringLiteral("filterPicker"), QStringLiteral("All clips"));
        EXPECT_EQ(cards(*view).size(), 1);
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(LibraryPageViewTest, RenamingInACardRenamesTheFile)
{
    addFiveClips();
    auto view = showPage({1000, 1000});
    LibraryPageModel *page = pageOf(*view);
    ASSERT_NE(page, nullptr);

    for (const ViewHarness::Look &look : ViewHarness::looks(shotPalettes)) {
        useLook(look);
        // Started from the model, not the menu, so the card has to notice the change and put up
        // its field by itself.
        page->beginRename(listed(QStringLiteral("Menu music")).url);
        // Settles the view as well, which gives the card time to create the field before it is
        // looked up.
        EXPECT_TRUE(waitForPosters(*view));
        const QList<QQuickItem *> fields = namedItems(view->rootObject(), QStringLiteral("renameField"));
        // One field in the whole page: a rename in one card must not open a field in its
        // neighbours.
        ASSERT_EQ(fields.size(), 1) << look.name.toStdString();
        // Focus has to arrive without a click, or the Escape below would go to some other item.
        EXPECT_TRUE(fields.first()->hasActiveFocus());
        EXPECT_EQ(fields.first()->property("text").toString(), "Menu music");
        ViewHarness::keepShot(*view, QStringLiteral("library_page_renaming_") + look.name);
        // Leaves the file's name alone, so the next look finds "Menu music" again.
        QTest::keyClick(view.get(), Qt::Key_Escape);
        settle(*view);
        EXPECT_TRUE(page->renaming().isEmpty());
        EXPECT_TRUE(namedItems(view->rootObject(), QStringLiteral("renameField")).isEmpty());
    }

    // Through the card's menu, typed, and Return.
    QQuickItem *card = cardOf(*view, QStringLiteral("Boss fight"));
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(*oneItem(card, QStringLiteral("clipCardName"))));
    settle(*view);
    // Gives the menu's opening transition time to end before its entry is clicked.
    QTest::qWait(300);
    // Like a picker's list, the open menu is found from the window's content item and not from the
    // page's root.
    const QList<QQuickItem *> rename = namedItems(view->contentItem(), QStringLiteral("menu_rename"));
    ASSERT_EQ(rename.size(), 1);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*rename.first()));
    settle(*view);
    // Puts the cursor behind the old name and drops any selection, so the typed text is added
    // rather than replacing the name.
    QTest::keyClick(view.get(), Qt::Key_End);
    typeText(*view, QStringLiteral(" final"));
    EXPECT_EQ(page->draftName(), "Boss fight final");
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle(*view);
    EXPECT_TRUE(page->renaming().isEmpty());
    // Checks the disk and then the cards, as the rename has to reach both.
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath(QStringLiteral("Boss fight final.mp4"))));
    EXPECT_NE(cardOf(*view, QStringLiteral("Boss fight final")), nullptr);
    EXPECT_EQ(cardOf(*view, QStringLiteral("Boss fight")), nullptr);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(LibraryPageViewTest, ACardOpensItsClipInTheEditor)
{
    addFiveClips();
    auto view = showPage();
    QQuickItem *card = cardOf(*view, QStringLiteral("Photo mode"));
    ASSERT_NE(card, nullptr);
    // Aimed at the thumbnail's button; a click on the name or the badge would test something else.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(card, QStringLiteral("thumbnailButton"))));
    // A count rather than a flag, so one click that asked for the editor twice would fail.
    EXPECT_EQ(view->rootObject()->property("opened").toInt(), 1);
    EXPECT_EQ(view->rootObject()->property("openedUrl").toUrl(), listed(QStringLiteral("Photo mode")).url);
}

TEST_F(LibraryPageViewTest, TheStoresErrorShowsAsPlainTextAboveTheClips)
{
    addFiveClips();
    auto view = showPage();
    EXPECT_FALSE(shown(*view, QStringLiteral("storageErrorLine")));

    // The folder cannot be made: a plain file stands where its parent should be.
    const QString blocked = QDir(folder()).filePath(QStringLiteral("blocker"));
    ClipFixtures::writeFile(blocked, "x");
    // Kept so that the test can go back to a folder that works after the failure.
    const QUrl clips = store().directory();
    // The name carries tags and a line break, both of which must reach the screen as typed.
    store().setDirectory(QUrl::fromLocalFile(blocked + QStringLiteral("/<b>Clips<br>\nsecond line")), std::nullopt);
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*shown(*view, QStringLiteral("openFolderButton"))));
    EXPECT_TRUE(applications.opened().isEmpty());
    EXPECT_FALSE(shown(*view, QStringLiteral("fileNotice"))) << "the store's error speaks; no notice besides";

    const QString error = QStringLiteral("Ombrix can't write to <b>Clips<br>\nsecond line. Choose a different folder in Settings.");
    QQuickItem *text = oneItem(view->rootObject(), QStringLiteral("storageErrorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(shown(*view, QStringLiteral("storageErrorLine")));
    EXPECT_EQ(text->property("text").toString(), error);
    // A Text item left to choose its format would take "<b>" for markup and hide part of the
    // folder's name.
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
    // The line lies between the toolbar and the clips.
    EXPECT_GT(
        ViewHarness::rectOf(*text).top(), ViewHarness::rectOf(*oneItem(view->rootObject(), QStringLiteral("libraryToolbar"))).bottom());
    ViewHarness::keepShot(*view, QStringLiteral("library_page_folder_error"));
    // Back to a folder that exists: the store clears the text and the line goes.
    store().setDirectory(clips, std::nullopt);
    // Opens the restored folder with the same button, which shows that the earlier failure leaves
    // nothing behind that blocks it.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*shown(*view, QStringLiteral("openFolderButton"))));
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {clips.toLocalFile()});
    EXPECT_FALSE(shown(*view, QStringLiteral("storageErrorLine")));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// Nothing here opens folders: the page says what to do between its toolbar
// and the cards, for its own button and for a card's "Show in File
// Manager" alike.
TEST_F(LibraryPageViewTest, WithoutAFileManagerThePageSaysWhatToDoAboveTheCards)
{
    addFiveClips();
    // No file manager is added to it, which is the condition under test; it stands before the page
    // is shown.
    TestApplications applications;
    auto view = showPage();
    LibraryPageModel *page = pageOf(*view);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitForPosters(*view));
    EXPECT_FALSE(shown(*view, QStringLiteral("fileNotice")));
    // Builds the folder's display form from the store's directory and the home path, so the
    // expected text follows wherever the test's folder lies.
    const QString expected = QStringLiteral("No file manager found. Install one, or open “%1” yourself.")
                                 .arg(ClipListing::shownFolder(store().directory().toLocalFile(), QDir::homePath()));

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*shown(*view, QStringLiteral("openFolderButton"))));
    // Waits for the exact text, because the answer that nothing can open the folder may come after
    // the click has been handled. On a timeout the message shows what the notice said instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->fileNotice() == expected; }, Bounds::hangMs)) << page->fileNotice().toStdString();
    QQuickItem *notice = shown(*view, QStringLiteral("fileNotice"));
    ASSERT_NE(notice, nullptr);
    QQuickItem *text = oneItem(notice, QStringLiteral("noticeText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), expected);
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_GT(
        ViewHarness::rectOf(*notice).top(), ViewHarness::rectOf(*oneItem(view->rootObject(), QStringLiteral("libraryToolbar"))).bottom());
    ViewHarness::keepShot(*view, QStringLiteral("library_page_no_file_manager"));

    // Dismissing it first makes the check at the end meaningful: the line seen there must come
    // from the card's button.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(notice, QStringLiteral("noticeDismiss"))));
    EXPECT_FALSE(shown(*view, QStringLiteral("fileNotice")));

    // A card's own button (the first card's, in view): the page's line again.
    ASSERT_FALSE(cards(*view).isEmpty());
    QQuickItem *card = cards(*view).front();
    // The pointer moves onto the card before it goes to the button, as a real one would.
    QTest::mouseMove(view.get(), centreOf(*card));
    QQuickItem *showFile = oneItem(card, QStringLiteral("showFileButton"));
    ASSERT_NE(showFile, nullptr);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*showFile));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->fileNotice() == expected; }, Bounds::hangMs)) << page->fileNotice().toStdString();
    // The text alone could be left from the first notice; that the line is visible again proves
    // the second one.
    EXPECT_TRUE(shown(*view, QStringLiteral("fileNotice")));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(LibraryPageViewTest, AFailedRenameLeavesRenameModeAndShowsWhyAboveTheCards)
{
    addFiveClips();
    auto view = showPage();
    LibraryPageModel *page = pageOf(*view);
    ASSERT_NE(page, nullptr);
    // The posters first: the one of a file that is gone can't be made.
    ASSERT_TRUE(waitForPosters(*view));
    // The file goes behind the store's back: the move fails.
    const Clip boss = listed(QStringLiteral("Boss fight"));
    ASSERT_TRUE(QFile::remove(boss.path()));
    page->beginRename(boss.url);
    // The field must exist and hold the focus before the keys are sent.
    settle(*view);
    QTest::keyClick(view.get(), Qt::Key_End);
    // Makes the draft differ from the old name, so that Return really tries the move; an unchanged
    // draft would end the rename without one.
    typeText(*view, QStringLiteral("<b>"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle(*view);
    EXPECT_TRUE(page->renaming().isEmpty());
    EXPECT_TRUE(namedItems(view->rootObject(), QStringLiteral("renameField")).isEmpty());
    EXPECT_NE(cardOf(*view, QStringLiteral("Boss fight")), nullptr);

    QQuickItem *text = oneItem(view->rootObject(), QStringLiteral("storageErrorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(shown(*view, QStringLiteral("storageErrorLine")));
    // Names the old stem. The typed "<b>" does not appear in the message.
    EXPECT_EQ(text->property("text").toString(), "Couldn't rename Boss fight.");
    // The failed move takes no clip off the page, not even the one whose file is gone.
    EXPECT_EQ(cards(*view).size(), 5);
    // The line pushes the clips down; the page stays at its top.
    EXPECT_EQ(ViewHarness::rectOf(*oneItem(view->rootObject(), QStringLiteral("libraryHeading"))).top(), 30);
    for (const ViewHarness::Look &look : ViewHarness::looks(shotPalettes)) {
        useLook(look);
        EXPECT_TRUE(waitForPosters(*view));
        // Read from the theme in force for each look, so the expected colour changes along with
        // the palette. A distance below 3 leaves room for rounding.
        const QColor detail = ProductStyle::themeFor(text)->detail();
        EXPECT_LT(colourDistance(text->property("color").value<QColor>(), detail), 3) << look.name.toStdString();
        ViewHarness::keepShot(*view, QStringLiteral("library_page_error_") + look.name);
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(LibraryPageViewTest, TenThousandClipsMakeOnlyTheCardsInView)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(makeLinkedClips(folder(), 10'000));
    // Listing 10,000 files takes a while under the sanitizers.
    ASSERT_EQ(ClipFixtures::refreshAndWait(store(), Bounds::slowWorkMs), ClipStore::RefreshOutcome::listed);
    ASSERT_EQ(store().clips().size(), 10'000);
    auto view = showPage({1000, 760});
    LibraryPageModel *page = pageOf(*view);
    ASSERT_NE(page, nullptr);
    // The model has a row for all of them, 10,000 / 3 rounded up; the limit checked below concerns
    // the items made for those rows.
    EXPECT_EQ(page->rowCount(), 3334);

    // A card is about 270 high: three rows at most in 760, with the heading.
    const qsizetype made = cards(*view).size();
    EXPECT_GE(made, 3);
    // Four rows of three, so at most 12 cards: one row more than fits, for a row partly in view.
    EXPECT_LE(made, 4 * page->columns());

    auto *list = qobject_cast<QQuickItem *>(oneItem(view->rootObject(), QStringLiteral("libraryRows")));
    ASSERT_NE(list, nullptr);
    // Called by name because this is a method of the QML list, with no public C++ function to
    // call.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    settle(*view);
    // The same bound after a jump over thousands of rows: cards left behind must not pile up.
    EXPECT_LE(cards(*view).size(), 4 * page->columns());
    // The summary remains in view at the far end of the list and still counts the whole library,
    // not the cards that exist.
    EXPECT_TRUE(shown(*view, QStringLiteral("summaryCount")));
    EXPECT_EQ(textOf(*view, QStringLiteral("summaryCount")), "10000 clips");
    ViewHarness::keepShot(*view, QStringLiteral("library_page_10000_end"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

} // namespace
