// What the clips window and the library page list, on a real metadata store
// and a real clip store: the sections for each view's choices with their
// shown count, the summary's count, the listed clip a rename works on.
#include "Kelvane/ui/clip_listing.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "tests/clips/clip_fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

class ClipListingTest : public ::testing::Test
{
protected:
    Clip makeClip(const QString &stem, int minutesAfterBase, qint64 size)
    {
        const QDateTime base(QDate(2025, 3, 9), QTime(12, 0), QTimeZone::utc());
        return ClipFixtures::makeClip(
            QDir(m_root.path()).filePath(stem + QStringLiteral(".mp4")), base.addSecs(minutesAfterBase * 60), size);
    }

    // "<title>: <stem>|<stem>…" per section, the title empty for an untitled one.
    static QStringList describe(const QList<ClipSection> &sections)
    {
        QStringList result;
        for (const ClipSection &section : sections)
            result << section.title + QStringLiteral(": ") + ClipFixtures::displayNames(section.clips).join(u'|');
        return result;
    }

    QTemporaryDir m_root;
    ClipMetadataStore m_metadata {m_root.path()};
};

TEST_F(ClipListingTest, SectionsFollowTheSearchTheSortAndTheFavouritesFilter)
{
    // In the store's order; two favourites, a game name, a bookmark, an
    // automatic name, and ties of date and of size among the rest.
    const Clip elan = makeClip(QStringLiteral("Élan vital"), 5, 300);
    const Clip strasse = makeClip(QStringLiteral("Straße run"), 4, 100);
    const Clip plain = makeClip(QStringLiteral("plain clip"), 4, 300);
    const Clip naive = makeClip(QStringLiteral("naïve play"), 2, 100);
    const Clip shooter = makeClip(QStringLiteral("Shooter 2025-03-09 at 22.00.00"), 1, 300);
    const QList<Clip> clips {elan, strasse, plain, naive, shooter};
    m_metadata.toggleFavorite(elan.url);
    m_metadata.toggleFavorite(naive.url);
    m_metadata.setGameName(QStringLiteral("Ωmega Racer"), strasse.url);
    m_metadata.addBookmark({QUuid::createUuid(), 3, QStringLiteral("Boss ÜBER")}, plain.url);

    const QString favourites = QStringLiteral("Favorites: Élan vital|naïve play");
    struct Case
    {
        const char *search;
        ClipSort sort;
        bool favoritesOnly;
        QStringList sections;
    };
    const Case cases[] {
        {"", ClipSort::newest, false, {favourites, "All Clips: Straße run|plain clip|Shooter 2025-03-09 at 22.00.00"}},
        // Spaces and tabs around a search do not count; a blank one keeps every clip.
        {" \t ", ClipSort::newest, false, {favourites, "All Clips: Straße run|plain clip|Shooter 2025-03-09 at 22.00.00"}},
        {"", ClipSort::newest, true, {favourites}},
        // Letter case is ignored beyond ASCII; accents are not.
        {"ÉLAN", ClipSort::newest, false, {"Favorites: Élan vital"}},
        {" élan\t", ClipSort::newest, true, {"Favorites: Élan vital"}},
        {"elan", ClipSort::newest, false, {}},
        {"NAÏVE", ClipSort::newest, false, {"Favorites: naïve play"}},
        {"naive", ClipSort::newest, false, {}},
        // The game name and a bookmark's label find a clip; without a
        // favourite among the found the one section has no title.
        {"ωMEGA", ClipSort::newest, false, {": Straße run"}},
        {"über", ClipSort::newest, false, {": plain clip"}},
        // The filter leaves out a non-favourite that the search finds.
        {"plain", ClipSort::newest, true, {}},
        {"play", ClipSort::newest, true, {"Favorites: naïve play"}},
        // Ties keep the store's order.
        {"", ClipSort::oldest, false,
            {"Favorites: naïve play|Élan vital", "All Clips: Shooter 2025-03-09 at 22.00.00|Straße run|plain clip"}},
        {"", ClipSort::largest, false,
            {"Favorites: Élan vital|naïve play", "All Clips: plain clip|Shooter 2025-03-09 at 22.00.00|Straße run"}},
        {"", ClipSort::smallest, false,
            {"Favorites: naïve play|Élan vital", "All Clips: Straße run|plain clip|Shooter 2025-03-09 at 22.00.00"}},
        // By game: a section per game after the favourites, "Other" last.
        {"", ClipSort::game, false,
            {favourites, "Shooter: Shooter 2025-03-09 at 22.00.00", "Ωmega Racer: Straße run", "Other: plain clip"}},
        {"", ClipSort::game, true, {favourites}},
        {"zzz", ClipSort::game, false, {}},
    };
    for (const Case &c : cases) {
        const QString search = QString::fromUtf8(c.search);
        SCOPED_TRACE(testing::Message() << "search \"" << c.search << "\", sort " << EnumText::toString(c.sort).toStdString()
                                        << (c.favoritesOnly ? ", favourites only" : ""));
        const ClipListing::Listed listed = ClipListing::list(clips, m_metadata, c.sort, search, c.favoritesOnly);
        EXPECT_EQ(describe(listed.sections), c.sections);
        // The same sections as the organizer gives for the clips the filter keeps.
        QList<Clip> kept = clips;
        if (c.favoritesOnly)
            kept = {elan, naive};
        EXPECT_EQ(listed.sections, ClipOrganizer::sections(kept, c.sort, m_metadata, search));
        int shown = 0;
        for (const QString &section : c.sections)
            shown += int(section.mid(section.indexOf(QStringLiteral(": ")) + 2).split(u'|').size());
        EXPECT_EQ(listed.shown, shown);
    }
}

TEST_F(ClipListingTest, NothingListedForNoClips)
{
    for (const bool favoritesOnly : {false, true}) {
        const ClipListing::Listed listed = ClipListing::list({}, m_metadata, ClipSort::game, QString(), favoritesOnly);
        EXPECT_TRUE(listed.sections.isEmpty());
        EXPECT_EQ(listed.shown, 0);
    }
}

TEST(ClipListingCount, OnlyOneClipIsSingular)
{
    const std::pair<int, const char *> cases[] {{0, "0 clips"}, {1, "1 clip"}, {2, "2 clips"}, {11, "11 clips"}, {10000, "10000 clips"}};
    for (const auto &[count, text] : cases)
        EXPECT_EQ(ClipListing::countText(count), QString::fromUtf8(text)) << count;
}

TEST_F(ClipListingTest, TheListedClipFollowsTheStoresList)
{
    ClipStore store(QUrl::fromLocalFile(m_root.path()));
    store.setMetadata(&m_metadata);
    const Clip first = makeClip(QStringLiteral("first"), 1, 100);
    const Clip second = makeClip(QStringLiteral("second"), 2, 100);
    ClipFixtures::writeFile(first.path(), QByteArray("not a real movie"));
    store.insert(first);
    store.insert(second);
    // A clip elsewhere is never the store's, whatever its name.
    const Clip elsewhere = ClipFixtures::makeClip(QStringLiteral("/elsewhere/first.mp4"), first.createdAt, 100);

    const std::optional<Clip> listed = ClipListing::listedClip(store, first.url);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, first);
    EXPECT_EQ(ClipListing::listedClip(store, second.url), second);
    EXPECT_FALSE(ClipListing::listedClip(store, elsewhere.url));
    EXPECT_FALSE(ClipListing::listedClip(store, QUrl()));

    // A rename replaces the store's list; the copy still names the old file
    // and the lookup follows the new list.
    const std::optional<Clip> renamed = store.rename(*listed, QStringLiteral("renamed"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(listed->url, first.url);
    EXPECT_FALSE(ClipListing::listedClip(store, first.url));
    EXPECT_EQ(ClipListing::listedClip(store, renamed->url), renamed);
}

} // namespace

// Where the file manager texts send the user: the home folder from "~".
TEST(ClipListingShownFolder, TheHomeFolderReadsAsATilde)
{
    const struct
    {
        const char *folder;
        const char *home;
        QString shown;
    } cases[] = {
        {"/home/ana/Videos/Ombrix", "/home/ana", QStringLiteral("~/Videos/Ombrix")},
        {"/home/ana", "/home/ana", QStringLiteral("~")},
        {"/home/ana/", "/home/ana", QStringLiteral("~")},
        {"/home/ana/Videos/Ombrix", "/home/ana/", QStringLiteral("~/Videos/Ombrix")},
        {"/home/ana2/Clips", "/home/ana", QStringLiteral("/home/ana2/Clips")},
        {"/mnt/games/Clips", "/home/ana", QStringLiteral("/mnt/games/Clips")},
        {"/srv/Clips", "/", QStringLiteral("/srv/Clips")},
        {"/srv/Clips", "", QStringLiteral("/srv/Clips")},
        // On one line: a name with a line break cannot stretch the text.
        {"/home/ana/Two\nLines", "/home/ana", QStringLiteral("~/Two Lines")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ClipListing::shownFolder(QString::fromUtf8(c.folder), QString::fromUtf8(c.home)), c.shown);
    }
}
