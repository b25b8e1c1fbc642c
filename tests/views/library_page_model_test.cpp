// The workspace library page's model on the real clip store and metadata:
// its grid arithmetic, its rows, states, summary, choices, rename flow and
// folder action.
#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/workspace/library_page_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/test_applications.h"
#include "tests/views/clip_view_support.h"
#include "tests/views/library_page_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks LibraryPageModel with no QML involved, starting with its static grid arithmetic, which
// needs no fixture. The other tests put clips in the fixture's store, build a page on the shared
// app model, then change a choice, the store or the metadata and read the page back through its
// roles and getters. A page follows changes made after it was built, so the tests often toggle
// favourites or refresh behind it. Clips inserted as bare values serve for ordering and counting;
// renaming and folder listing need clips with real files.
TEST(LibraryPageGrid, ColumnsFitTheWidthAndCardsShareIt)
{
    struct Case
    {
        // May be zero or negative: the last two cases expect one column and a card of width 0
        // rather than a division gone wrong.
        qreal width;
        int spacing;
        int columns;
        qreal cardWidth;
    };
    // The columns agree with (width + spacing) / (250 + spacing), rounded down and at least 1. For
    // 1400 and 14 that is 1414 / 264 = 5.36, so 5 columns, and the four gaps leave (1400 - 56) / 5
    // = 268.8 for each card.
    const Case cases[] {
        // Two columns need 2 * 250 + s: 520 when comfortable, 514 when compact.
        {520, 20, 2, 250},
        {519, 20, 1, 440},
        {514, 14, 2, 250},
        {513, 14, 1, 440},
        {519, 14, 2, 252.5},
        // Three need 3 * 250 + 2s.
        {790, 20, 3, 250},
        {789, 20, 2, 384.5},
        {778, 14, 3, 250},
        {777, 14, 2, 381.5},
        {1000, 20, 3, 320},
        {1400, 14, 5, 268.8},
        // One column only widens up to 440; narrower pages shrink the card.
        {300, 20, 1, 300},
        {440, 20, 1, 440},
        {120, 14, 1, 120},
        {0, 20, 1, 0},
        {-40, 20, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", spacing " << c.spacing);
        EXPECT_EQ(LibraryPageModel::columnsFor(c.width, c.spacing), c.columns);
        // Compared with a tolerance because widths such as 268.8 have no exact binary form.
        EXPECT_NEAR(LibraryPageModel::cardWidthFor(c.width, c.spacing), c.cardWidth, 1e-9);
        // The cards and the spaces between them never overflow a real width.
        if (c.width > 0) {
            // At 789 the sum is 2 * 384.5 + 20 = 789, an exact fill. Width -40 has to stay out of
            // this check, as its one card of width 0 would already exceed it.
            EXPECT_LE(c.columns * LibraryPageModel::cardWidthFor(c.width, c.spacing) + (c.columns - 1) * c.spacing, c.width + 1e-9);
        }
    }
}

class LibraryPageModelTest : public ClipViewTest
{
protected:
    // The defaults are the narrowest page that holds two comfortable columns, so a test that adds
    // clips gets rows of two unless it asks for more. The caller owns the page and drops it before
    // the fixture whose app model it uses.
    std::unique_ptr<LibraryPageModel> makePage(qreal width = 520, int spacing = 20)
    {
        auto page = std::make_unique<LibraryPageModel>();
        page->setAppModel(&views->model());
        page->setSpacing(spacing);
        page->setAvailableWidth(width);
        return page;
    }

    // A clip value in the clips folder, listed without a file behind it.
    Clip insertClip(const QString &stem, int minutesAgo, qint64 size = 1'000'000)
    {
        // Ages count back from a fixed noon, so the order does not depend on when the test runs: 5
        // minutes ago is 11:55 and sorts behind 4 minutes ago at 11:56.
        const Clip clip = ClipFixtures::makeClip(QDir(folder()).filePath(stem + QStringLiteral(".mp4")),
            QDateTime(QDate(2026, 3, 1), QTime(12, 0)).addSecs(-60 * minutesAgo), size, 30);
        store().insert(clip);
        return clip;
    }

    // The rows as text: "eyebrow:<text>" or the stems of a row's cards.
    static QStringList rows(const LibraryPageModel &page)
    {
        QStringList result;
        for (int i = 0; i < page.rowCount(); ++i) {
            const QModelIndex at = page.index(i);
            // The kind decides which role holds the row's content: text for an eyebrow, a list of
            // clips for a row of cards.
            if (page.data(at, LibraryPageModel::KindRole).toInt() == LibraryPageModel::EyebrowRow) {
                result << QStringLiteral("eyebrow:") + page.data(at, LibraryPageModel::EyebrowRole).toString();
                continue;
            }
            QStringList stems;
            for (const QVariant &clip : page.data(at, LibraryPageModel::ClipsRole).toList())
                stems << clip.value<Clip>().displayName();
            // One string per row keeps the grouping visible: five clips in two columns read "E|D",
            // "C|B", "A", so a wrong column count fails as clearly as a wrong order.
            result << stems.join(u'|');
        }
        return result;
    }
};

TEST_F(LibraryPageModelTest, SectionsFlattenIntoEyebrowsAndRowsOfCards)
{
    // Newest first: E is the newest.
    for (const auto &[stem, age] : {std::pair {"A", 5}, {"B", 4}, {"C", 3}, {"D", 2}, {"E", 1}})
        insertClip(QString::fromLatin1(stem), age);
    const auto page = makePage(520, 20);

    // A library without favourites: one untitled section, no eyebrow.
    EXPECT_EQ(rows(*page), (QStringList {"E|D", "C|B", "A"}));
    EXPECT_EQ(page->countText(), "5 clips");

    // The page already exists here, so it has to regroup on the metadata's change alone. D and A
    // move to the favourites rather than being repeated there, which keeps the total at 5, and D
    // stays ahead of A because it is newer.
    metadata().toggleFavorite(listed("D").url);
    metadata().toggleFavorite(listed("A").url);
    EXPECT_EQ(rows(*page), (QStringList {"eyebrow:Favorites \u00B7 2", "D|A", "eyebrow:All Clips \u00B7 3", "E|C", "B"}));
    EXPECT_EQ(page->countText(), "5 clips");

    // A width that fits three regroups the rows; one that keeps two does not.
    QSignalSpy resets(page.get(), &QAbstractItemModel::modelReset);
    // Three columns need 790, so 600 keeps two and only widens the cards to (600 - 20) / 2 = 290.
    // A reset here would make a view rebuild its rows on every small resize.
    page->setAvailableWidth(600);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_DOUBLE_EQ(page->cardWidth(), 290);
    page->setAvailableWidth(800);
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(page->columns(), 3);
    EXPECT_EQ(rows(*page), (QStringList {"eyebrow:Favorites \u00B7 2", "D|A", "eyebrow:All Clips \u00B7 3", "E|C|B"}));

    // Compact spacing fits three columns sooner.
    page->setAvailableWidth(780);
    // With spacing 20, 780 falls 10 short of three columns; with 14 they need 778 and fit.
    EXPECT_EQ(page->columns(), 2);
    page->setSpacing(14);
    EXPECT_EQ(page->columns(), 3);
    // Three columns have two gaps, 2 * 14 = 28.
    EXPECT_DOUBLE_EQ(page->cardWidth(), (780 - 28) / 3.0);
}

TEST_F(LibraryPageModelTest, SortingByGameGivesOneEyebrowPerGame)
{
    // No game is set in the metadata, so the groups rest on the stems: a name followed by a date
    // and time gives the game, and "my clip" has no such part.
    insertClip(QStringLiteral("Racer 2025-03-09 at 21.04.17"), 3);
    insertClip(QStringLiteral("Racer 2025-03-09 at 21.05.00"), 2);
    insertClip(QStringLiteral("Shooter 2025-03-09 at 22.00.00"), 1);
    insertClip(QStringLiteral("my clip"), 0);
    const auto page = makePage(1000, 20);

    EXPECT_EQ(page->sortTitles(), (QStringList {"Newest first", "Oldest first", "Largest first", "Smallest first", "Game", "Name"}));
    EXPECT_EQ(page->sortIndex(), 0);
    // Indexes count from zero through sortTitles(), so 4 is "Game".
    page->setSortIndex(4);
    EXPECT_EQ(page->sort(), ClipSort::game);
    // Groups do not follow age: Shooter's clip is newer than both Racer clips yet comes after
    // them, and "Other" is last although it holds the newest clip. Inside a group the newest still
    // leads.
    EXPECT_EQ(rows(*page),
        (QStringList {"eyebrow:Racer \u00B7 2", "Racer 2025-03-09 at 21.05.00|Racer 2025-03-09 at 21.04.17", "eyebrow:Shooter \u00B7 1",
            "Shooter 2025-03-09 at 22.00.00", "eyebrow:Other \u00B7 1", "my clip"}));

    // Out of range: nothing changes.
    page->setSortIndex(6);
    // 6 is one past the last title, and -1 is what a combo box reports when nothing is selected.
    page->setSortIndex(-1);
    EXPECT_EQ(page->sort(), ClipSort::game);
}

TEST_F(LibraryPageModelTest, TheStatesFollowTheStoreAndTheChoices)
{
    // The folder exists but is empty, so the refresh below has something to list and still finds
    // no clips.
    ASSERT_TRUE(QDir().mkpath(folder()));
    const auto page = makePage();
    EXPECT_EQ(page->content(), LibraryPageModel::FirstReplay);

    // An empty library while the folder is listed shows only the progress.
    QList<LibraryPageModel::Content> seen;
    // Reads the content at the moment of each signal, which catches the short loading state that
    // is over by the time refresh() returns.
    QObject::connect(page.get(), &LibraryPageModel::contentChanged, page.get(), [&] { seen << page->content(); });
    refresh();
    EXPECT_EQ(seen, (QList<LibraryPageModel::Content> {LibraryPageModel::Loading, LibraryPageModel::FirstReplay}));

    // A refresh with clips listed keeps them on screen.
    addClip(QStringLiteral("Kept"));
    // Forgets the change that adding the clip caused, so that what follows comes from the refresh
    // alone.
    seen.clear();
    refresh();
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(page->content(), LibraryPageModel::Clips);

    struct Case
    {
        const char *search;
        bool favoritesOnly;
        LibraryPageModel::Content content;
        // Checked even when clips are shown: the title depends on the favourites choice, not on
        // whether anything matched.
        const char *noMatchTitle;
    };
    // The one clip, "Kept", is no favourite, so the favourites choice empties the page without any
    // search text.
    const Case cases[] {
        {"", true, LibraryPageModel::NoMatch, "No matching favorites"},
        {"zzz", false, LibraryPageModel::NoMatch, "No matching clips"},
        {"zzz", true, LibraryPageModel::NoMatch, "No matching favorites"},
        {"kep", false, LibraryPageModel::Clips, "No matching clips"},
        {"", false, LibraryPageModel::Clips, "No matching clips"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search);
        // One page serves all cases, so each sets both choices and inherits nothing from the case
        // before.
        page->setSearch(QString::fromLatin1(c.search));
        page->setFavoritesOnly(c.favoritesOnly);
        EXPECT_EQ(page->content(), c.content);
        EXPECT_EQ(page->noMatchTitle(), c.noMatchTitle);
    }
    EXPECT_EQ(page->noMatchMessage(), "Try another search or switch to All clips.");
    EXPECT_EQ(page->filterTitles(), (QStringList {"All clips", "Favorites"}));
}

TEST_F(LibraryPageModelTest, TheSummaryCountsTheShownClipsBesideTheWholeLibrarysSize)
{
    // Clips 0 and 1 are "Lap", the other eight "Menu". The sizes add up to 10,000,045 bytes, which
    // the formatter shows as 10 MB.
    for (int i = 0; i < 10; ++i)
        insertClip(QStringLiteral("%1 clip %2").arg(i < 2 ? "Lap" : "Menu").arg(i), i, 1'000'000 + i);
    const auto page = makePage();
    // Taken from the store once, before any search, so the same text in every case shows that
    // searching leaves the size alone.
    const QString total = Formatters::fileSize(store().totalSize());
    EXPECT_EQ(total, "10 MB");

    struct Case
    {
        const char *search;
        int shown;
        const char *countText;
    };
    // The last case finds the same two clips as "lap": letter case and surrounding blanks do not
    // count. "clip 7" covers the singular form.
    const Case cases[] {
        {"", 10, "10 clips"},
        {"lap", 2, "2 clips"},
        {"clip 7", 1, "1 clip"},
        {"  LAP  ", 2, "2 clips"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search);
        page->setSearch(QString::fromLatin1(c.search));
        EXPECT_EQ(page->shownCount(), c.shown);
        EXPECT_EQ(page->countText(), c.countText);
        EXPECT_EQ(page->sizeText(), total);
    }
}

TEST_F(LibraryPageModelTest, SearchFavouritesAndSortCombine)
{
    // Age and size are set apart on purpose: Lap B is the largest but no favourite, and Menu is a
    // favourite that the search for "lap" hides.
    const Clip lapA = insertClip(QStringLiteral("Lap A"), 4, 3'000'000);
    insertClip(QStringLiteral("Lap B"), 3, 9'000'000);
    const Clip lapC = insertClip(QStringLiteral("Lap C"), 2, 5'000'000);
    const Clip menu = insertClip(QStringLiteral("Menu"), 1, 1'000'000);
    for (const Clip &clip : {lapA, lapC, menu})
        metadata().toggleFavorite(clip.url);
    const auto page = makePage(1000, 20);

    page->setSearch(QStringLiteral("lap"));
    page->setFavoritesOnly(true);
    EXPECT_EQ(rows(*page), (QStringList {"eyebrow:Favorites \u00B7 2", "Lap C|Lap A"}));
    page->setSortIndex(2); // largest first
    EXPECT_EQ(rows(*page), (QStringList {"eyebrow:Favorites \u00B7 2", "Lap C|Lap A"}));
    // Newest first and largest first both give C before A, so this is the step where a new sort
    // visibly reorders the row.
    page->setSortIndex(3); // smallest first
    EXPECT_EQ(rows(*page), (QStringList {"eyebrow:Favorites \u00B7 2", "Lap A|Lap C"}));
    // The search stays in force: Lap B joins under its own eyebrow while Menu remains hidden.
    page->setFavoritesOnly(false);
    EXPECT_EQ(rows(*page), (QStringList {"eyebrow:Favorites \u00B7 2", "Lap A|Lap C", "eyebrow:All Clips \u00B7 1", "Lap B"}));
    page->clearSearch();
    EXPECT_EQ(page->search(), "");
    EXPECT_EQ(page->shownCount(), 4);
}

TEST_F(LibraryPageModelTest, RenameBeginsWithTheStemAndEndsOnCommitOrCancel)
{
    // The dot inside the name checks that just the ".mp4" ending is cut off, not everything after
    // the first dot.
    const Clip first = addClip(QStringLiteral("Lap 1.5 final"));
    const Clip second = addClip(QStringLiteral("Second"));
    const auto page = makePage();
    QSignalSpy rowChanges(page.get(), &QAbstractItemModel::dataChanged);

    page->beginRename(first.url);
    EXPECT_EQ(page->renaming(), first.url);
    EXPECT_EQ(page->draftName(), "Lap 1.5 final");
    // Starting a rename reports one changed row. The assertion also guards first() below, which
    // needs an entry.
    ASSERT_EQ(rowChanges.size(), 1);
    // The first argument of dataChanged is the top left index, here the row that holds the card.
    const QModelIndex row = rowChanges.first().at(0).toModelIndex();
    const QVariantList clips = page->data(row, LibraryPageModel::ClipsRole).toList();
    // The column role is an index into that row's clips, so a view can tell which of the cards
    // side by side takes the field.
    EXPECT_EQ(clips.at(page->data(row, LibraryPageModel::RenamingColumnRole).toInt()).value<Clip>().url, first.url);

    // Unchanged, then blank: the file and the list stay, rename mode ends.
    for (const QString &draft : {QStringLiteral("Lap 1.5 final"), QStringLiteral("   ")}) {
        page->beginRename(first.url);
        page->setDraftName(draft);
        page->commitRename();
        EXPECT_TRUE(page->renaming().isEmpty());
        EXPECT_TRUE(QFile::exists(first.path()));
        EXPECT_EQ(ClipFixtures::displayNames(store().clips()), (QStringList {"Second", "Lap 1.5 final"}));
    }

    // A second card takes the field; the first draft is dropped unapplied.
    page->beginRename(first.url);
    page->setDraftName(QStringLiteral("Never"));
    page->beginRename(second.url);
    EXPECT_EQ(page->renaming(), second.url);
    EXPECT_EQ(page->draftName(), "Second");
    EXPECT_TRUE(QFile::exists(first.path()));

    // Cancel keeps the draft text until the next beginning.
    page->setDraftName(QStringLiteral("Half typed"));
    page->cancelRename();
    EXPECT_TRUE(page->renaming().isEmpty());
    EXPECT_EQ(page->draftName(), "Half typed");
    EXPECT_TRUE(QFile::exists(second.path()));

    // A taken name gets the store's numbered suffix.
    page->beginRename(second.url);
    page->setDraftName(QStringLiteral("Lap 1.5 final"));
    // The number goes between the stem and the extension, and the clip that already had the name
    // keeps it, so neither file is overwritten.
    page->commitRename();
    EXPECT_TRUE(page->renaming().isEmpty());
    EXPECT_EQ(ClipFixtures::displayNames(store().clips()), (QStringList {"Lap 1.5 final (2)", "Lap 1.5 final"}));
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath(QStringLiteral("Lap 1.5 final (2).mp4"))));
}

TEST_F(LibraryPageModelTest, AFailedRenameEndsRenameModeAndShowsTheStoresError)
{
    const Clip clip = addClip(QStringLiteral("Stuck"));
    const auto page = makePage();
    QSignalSpy errors(page.get(), &LibraryPageModel::storageErrorChanged);
    // The file is gone behind the store's back: the move fails.
    ASSERT_TRUE(QFile::remove(clip.path()));

    page->beginRename(clip.url);
    page->setDraftName(QStringLiteral("Freed"));
    page->commitRename();
    EXPECT_TRUE(page->renaming().isEmpty());
    // The message names the clip by its old stem, not by the draft that could not be applied.
    EXPECT_EQ(page->storageError(), "Couldn't rename Stuck.");
    EXPECT_GE(errors.size(), 1);
}

TEST_F(LibraryPageModelTest, TheFolderActionOpensTheFolderOrShowsWhyNot)
{
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    const auto page = makePage();
    page->openRecordingsFolder();
    // The opening is waited for rather than checked at once, as its result may arrive after the
    // call returns.
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {store().directory().toLocalFile()});
    EXPECT_TRUE(QDir(folder()).exists());
    EXPECT_EQ(page->fileNotice(), QString());

    // A plain file where the folder's parent should be, named with markup.
    const QString blocked = QDir(folder()).filePath(QStringLiteral("<b>blocker</b>"));
    ClipFixtures::writeFile(blocked, "x");
    QSignalSpy errors(page.get(), &LibraryPageModel::storageErrorChanged);
    // A folder can't be created below a plain file, whatever the user's rights, so the failure
    // does not depend on who runs the test.
    store().setDirectory(QUrl::fromLocalFile(blocked + QStringLiteral("/<i>Clips<br>")), std::nullopt);
    page->openRecordingsFolder();
    // Still the one opening from before: a folder that can't be made is not handed to the file
    // manager.
    EXPECT_EQ(applications.opened().size(), 1);
    // The folder's last part appears as it is, tags included; the model does not escape it.
    EXPECT_EQ(page->storageError(), "Ombrix can't write to <i>Clips<br>. Choose a different folder in Settings.");
    EXPECT_GE(errors.size(), 1);
    EXPECT_EQ(page->fileNotice(), QString()) << "the store's error says why";
}

TEST_F(LibraryPageModelTest, TenThousandClipsMakeRowsOfTheirColumns)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(makeLinkedClips(folder(), 10'000));
    // Listing 10,000 files takes a while under the sanitizers.
    ASSERT_EQ(ClipFixtures::refreshAndWait(store(), Bounds::slowWorkMs), ClipStore::RefreshOutcome::listed);
    ASSERT_EQ(store().clips().size(), 10'000);
    const auto page = makePage(1000, 20);
    EXPECT_EQ(page->shownCount(), 10'000);
    EXPECT_EQ(page->countText(), "10000 clips");
    // 10,000 / 3 leaves a remainder of 1, so 3,333 full rows are followed by one with a single
    // card.
    EXPECT_EQ(page->rowCount(), 3334);
    for (int i = 0; i < 10; ++i)
        metadata().toggleFavorite(store().clips()[i].url);
    // Two eyebrows, four rows for the ten favourites (3 + 3 + 3 + 1) and 9,990 / 3 = 3,330 for the
    // rest.
    EXPECT_EQ(page->rowCount(), 1 + 4 + 1 + 3330);

    page->setSearch(QStringLiteral("game 7 clip"));
    // Every thirtieth clip from 7 to 9,997 makes 334. The text has to match as a whole: "Game 17
    // clip 17" contains each of its parts but must not count.
    EXPECT_EQ(page->shownCount(), 334);
    EXPECT_EQ(page->countText(), "334 clips");
}

} // namespace
