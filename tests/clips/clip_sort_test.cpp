/*
 * Checks how a flat list of clips becomes titled sections: filtered by a search text, favourites
 * pulled out, and the rest ordered or grouped by game. The clips are plain values with made-up
 * paths, while favourites, game names and bookmarks live in a ClipMetadataStore that a test fills
 * through the clip's URL. Sections reflect the store as it is when they are built, so a test
 * toggles or names first and builds afterwards. Name order also depends on the process-wide
 * default QLocale, which the two collation tests change and put back.
 */
#include "Kelvane/clips/clip_sort.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "tests/clips/clip_fixtures.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

const QDateTime base(QDate(2025, 3, 9), QTime(12, 0), QTimeZone::utc());

const auto names = ClipFixtures::displayNames;

// The defaults give clips of equal date and size, so a test that leaves them out compares names
// alone. The offset is in minutes: 2 dates a clip 12:02 UTC.
Clip makeClip(const QString &stem, int minutesAfterBase = 0, qint64 size = 100)
{
    return ClipFixtures::makeClip(QStringLiteral("/clips/%1.mp4").arg(stem), base.addSecs(minutesAfterBase * 60), size);
}

QStringList titles(const QList<ClipSection> &sections)
{
    QStringList result;
    for (const ClipSection &section : sections)
        result.append(section.title);
    return result;
}

class ClipOrganizerTest : public ::testing::Test
{
protected:
    QList<ClipSection> sections(const QList<Clip> &clips, ClipSort sort, const QString &search = {})
    {
        return ClipOrganizer::sections(clips, sort, m_metadata, search);
    }

    QTemporaryDir m_root;
    // Must stay below m_root: members are initialised in declaration order, and this one needs the
    // folder's path. Destruction runs the other way, so the store goes before its folder.
    ClipMetadataStore m_metadata {m_root.path()};
};

TEST_F(ClipOrganizerTest, SortNamesLabelsAndSymbols)
{
    EXPECT_EQ(EnumText::allCases<ClipSort>(),
        (std::array {ClipSort::newest, ClipSort::oldest, ClipSort::largest, ClipSort::smallest, ClipSort::game, ClipSort::name}));
    for (const ClipSort sort : EnumText::allCases<ClipSort>())
        EXPECT_EQ(EnumText::fromString<ClipSort>(EnumText::toString(sort)), sort);
    EXPECT_EQ(EnumText::toString(ClipSort::largest), "largest");
    EXPECT_FALSE(EnumText::fromString<ClipSort>("Newest").has_value());
    EXPECT_EQ(label(ClipSort::newest), "Newest first");
    EXPECT_EQ(label(ClipSort::smallest), "Smallest first");
    EXPECT_EQ(label(ClipSort::game), "Game");
    EXPECT_EQ(symbol(ClipSort::oldest), "clock");
    EXPECT_EQ(symbol(ClipSort::largest), "internaldrive");
    EXPECT_EQ(symbol(ClipSort::game), "gamecontroller");
    EXPECT_EQ(symbol(ClipSort::name), "textformat");
}

// The untitled section appears only when there are clips to put in it. An empty input gives an
// empty list, so code that takes result[0] has to check first.
TEST_F(ClipOrganizerTest, WithoutFavouritesOneUntitledSection)
{
    const QList<Clip> clips {makeClip("b", 2), makeClip("a", 1)};
    const auto result = sections(clips, ClipSort::newest);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].title, "");
    EXPECT_EQ(result[0].symbol, "film");
    EXPECT_EQ(result[0].clips, clips);
    EXPECT_TRUE(sections({}, ClipSort::newest).isEmpty());
}

TEST_F(ClipOrganizerTest, FavouritesComeFirst)
{
    const QList<Clip> clips {makeClip("c", 3), makeClip("b", 2), makeClip("a", 1)};
    m_metadata.toggleFavorite(clips[2].url);

    const auto mixed = sections(clips, ClipSort::newest);
    EXPECT_EQ(titles(mixed), (QStringList {"Favorites", "All Clips"}));
    EXPECT_EQ(mixed[0].symbol, "star.fill");
    EXPECT_EQ(names(mixed[0].clips), QStringList {"a"});
    EXPECT_EQ(mixed[1].symbol, "film");
    EXPECT_EQ(names(mixed[1].clips), (QStringList {"c", "b"}));

    // With c and b toggled too, all three are favourites and no empty "All Clips" section is left
    // over. The chosen sort also applies inside the favourites.
    m_metadata.toggleFavorite(clips[0].url);
    m_metadata.toggleFavorite(clips[1].url);
    const auto onlyFavourites = sections(clips, ClipSort::oldest);
    EXPECT_EQ(titles(onlyFavourites), QStringList {"Favorites"});
    EXPECT_EQ(names(onlyFavourites[0].clips), (QStringList {"a", "b", "c"}));
}

// Matching is by substring and ignores case, so "night" finds "Midnight Racer" and "NIGHT jump" as
// well as the clip's own name. The matches stay in the chosen sort, here 12:04, 12:03, 12:02.
TEST_F(ClipOrganizerTest, SearchLooksAtNamesGameNamesAndBookmarkLabels)
{
    const Clip byName = makeClip("Night drive", 4);
    const Clip byGame = makeClip("clip two", 3);
    const Clip byBookmark = makeClip("clip three", 2);
    const Clip unrelated = makeClip("clip four", 1);
    m_metadata.setGameName(QStringLiteral("Midnight Racer"), byGame.url);
    m_metadata.addBookmark({QUuid::createUuid(), 3, QStringLiteral("NIGHT jump")}, byBookmark.url);
    const QList<Clip> clips {byName, byGame, byBookmark, unrelated};

    for (const QString &search : {QStringLiteral("night"), QStringLiteral("  Night\t"), QStringLiteral("NIGHT")}) {
        const auto result = sections(clips, ClipSort::newest, search);
        ASSERT_EQ(result.size(), 1) << search.toStdString();
        EXPECT_EQ(result[0].clips, (QList<Clip> {byName, byGame, byBookmark})) << search.toStdString();
    }
    for (const QString &blank : {QString(), QStringLiteral(" \t ")})
        EXPECT_EQ(sections(clips, ClipSort::newest, blank)[0].clips, clips);
    EXPECT_TRUE(sections(clips, ClipSort::newest, QStringLiteral("nothing like it")).isEmpty());
    EXPECT_TRUE(sections(clips, ClipSort::newest, QStringLiteral("night\n")).isEmpty()) << "line breaks are not trimmed";
}

TEST_F(ClipOrganizerTest, OrdersAreStable)
{
    // Equal dates and sizes keep the order they came in.
    const QList<Clip> clips {makeClip("x", 5, 300), makeClip("y", 5, 100), makeClip("z", 5, 300), makeClip("w", 1, 100)};
    EXPECT_EQ(names(sections(clips, ClipSort::newest)[0].clips), (QStringList {"x", "y", "z", "w"}));
    // Oldest first is not newest first reversed: turning x, y, z, w round would give w, z, y, x,
    // but the three clips of equal date must keep their order x, y, z.
    EXPECT_EQ(names(sections(clips, ClipSort::oldest)[0].clips), (QStringList {"w", "x", "y", "z"}));
    EXPECT_EQ(names(sections(clips, ClipSort::largest)[0].clips), (QStringList {"x", "z", "y", "w"}));
    EXPECT_EQ(names(sections(clips, ClipSort::smallest)[0].clips), (QStringList {"y", "w", "x", "z"}));
}

TEST_F(ClipOrganizerTest, NameOrderIgnoresLetterCase)
{
    // The same rules with and without a locale collation.
    const QLocale previous;
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        SCOPED_TRACE(locale.name().toStdString());
        // "A" and "a" count as equal, so they keep input order: A before a here, a before A in the
        // next check. Comparing code units would put capitals first and return Beta, Zeta, alpha
        // for the third.
        EXPECT_EQ(names(sections({makeClip("b"), makeClip("A"), makeClip("a")}, ClipSort::name)[0].clips), (QStringList {"A", "a", "b"}));
        EXPECT_EQ(names(sections({makeClip("a"), makeClip("b"), makeClip("A")}, ClipSort::name)[0].clips), (QStringList {"a", "A", "b"}));
        EXPECT_EQ(names(sections({makeClip("Zeta"), makeClip("alpha"), makeClip("Beta")}, ClipSort::name)[0].clips),
            (QStringList {"alpha", "Beta", "Zeta"}));
    }
    // The default locale is shared by the whole process, so a later test would sort by it. The
    // checks above are EXPECTs, which do not leave the function, so this line runs even after a
    // mismatch.
    QLocale::setDefault(previous);
}

TEST_F(ClipOrganizerTest, NameOrderFollowsTheLocale)
{
    const QLocale previous;
    const QList<Clip> clips {makeClip("zebra"), makeClip(QString::fromUtf8("äpple")), makeClip("apple")};
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(names(sections(clips, ClipSort::name)[0].clips), (QStringList {"apple", QString::fromUtf8("äpple"), "zebra"}));
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    // Swedish treats ä as a letter of its own after z, while English sorts it beside a. The same
    // clips come out differently, which shows that the default locale is looked up at sorting
    // time.
    EXPECT_EQ(names(sections(clips, ClipSort::name)[0].clips), (QStringList {"apple", "zebra", QString::fromUtf8("äpple")}));
    QLocale::setDefault(previous);
}

TEST_F(ClipOrganizerTest, GameKeys)
{
    const Clip racer = makeClip("Racer 2025-03-09 at 21.04.17");
    const Clip racerAgain = makeClip("Racer 2025-03-09 at 21.04.17 (2)");
    const Clip renamed = makeClip("Best run");
    // This prefix is what destinationURL writes when it is given no game, so it must not turn into
    // a game of that name.
    const Clip product = makeClip("Ombrix 2025-03-09 at 21.04.17");
    const Clip older = makeClip("Kelvane 2025-03-09 at 21.04.17");
    const Clip renamedWithGame = makeClip("My best lap");
    m_metadata.setGameName(QStringLiteral("Racer"), renamedWithGame.url);
    // The file name alone would give "Tagged", but a stored name wins even when it is empty, and
    // the key becomes "" and not "Other".
    const Clip taggedEmpty = makeClip("Tagged 2025-03-09 at 21.04.17");
    m_metadata.setGameName(QString(), taggedEmpty.url);

    EXPECT_EQ(ClipOrganizer::gameKey(racer, m_metadata), "Racer");
    EXPECT_EQ(ClipOrganizer::gameKey(racerAgain, m_metadata), "Racer");
    EXPECT_EQ(ClipOrganizer::gameKey(renamed, m_metadata), "Other");
    EXPECT_EQ(ClipOrganizer::gameKey(product, m_metadata), "Other");
    EXPECT_EQ(ClipOrganizer::gameKey(older, m_metadata), "Other");
    EXPECT_EQ(ClipOrganizer::gameKey(renamedWithGame, m_metadata), "Racer");
    EXPECT_EQ(ClipOrganizer::gameKey(taggedEmpty, m_metadata), "");
    EXPECT_EQ(ClipOrganizer::gameKey(makeClip("2025-03-09 at 21.04.17"), m_metadata), "Other");
}

TEST_F(ClipOrganizerTest, GameSectionsByCountThenTitleWithOtherLast)
{
    QList<Clip> clips;
    int minute = 0;
    // The counter runs on through successive calls, so clips added later are newer and their names
    // stay distinct: Other takes 01 to 05, Racer 06 and 07, Apex 08 and 09, Zeta 10 to 12.
    const auto add = [&](const QString &game, int count) {
        for (int i = 0; i < count; ++i) {
            const QString stem = QStringLiteral("%1 2025-03-09 at 21.04.%2").arg(game).arg(++minute, 2, 10, QLatin1Char('0'));
            clips.append(makeClip(stem, minute));
        }
    };
    add("Other", 5); // a game really named "Other" joins the no-game section
    add("Racer", 2);
    add("Apex", 2);
    add("Zeta", 3);
    const auto result = sections(clips, ClipSort::game);
    // Zeta leads with three clips, Apex and Racer tie at two and go by title, and "Other" comes
    // last although its five are the most.
    EXPECT_EQ(titles(result), (QStringList {"Zeta", "Apex", "Racer", "Other"}));
    EXPECT_EQ(result[0].symbol, "gamecontroller.fill");
    EXPECT_EQ(result[3].symbol, "film");
    // Inside a section, newest first.
    EXPECT_EQ(names(result[1].clips), (QStringList {"Apex 2025-03-09 at 21.04.09", "Apex 2025-03-09 at 21.04.08"}));

    clips.clear();
    minute = 0;
    add("Other", 9);
    add("beta", 5);
    add("Alpha", 5);
    add("Gamma", 2);
    EXPECT_EQ(titles(sections(clips, ClipSort::game)), (QStringList {"Alpha", "beta", "Gamma", "Other"}));
}

TEST_F(ClipOrganizerTest, StoredGameNamesAreCaseSensitiveGroups)
{
    const Clip lower = makeClip("one", 3);
    const Clip exact = makeClip("two", 2);
    const Clip empty = makeClip("three", 1);
    m_metadata.setGameName(QStringLiteral("other"), lower.url);
    m_metadata.setGameName(QStringLiteral("Other"), exact.url);
    m_metadata.setGameName(QString(), empty.url);
    // "other" and the empty name form game sections of their own; the exact text "Other" falls in
    // with the section for clips without a game.
    const auto result = sections({lower, exact, empty}, ClipSort::game);
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result.last().title, "Other");
    EXPECT_EQ(result.last().clips, QList<Clip> {exact});
    for (const ClipSection &section : result.first(2))
        EXPECT_EQ(section.symbol, "gamecontroller.fill") << section.title.toStdString();
    EXPECT_TRUE(titles(result).contains("other"));
    EXPECT_TRUE(titles(result).contains(""));
}

TEST_F(ClipOrganizerTest, GameSortPutsFavouritesFirstAndNeverAllClips)
{
    const Clip favourite = makeClip("Racer 2025-03-09 at 21.04.17", 1);
    const Clip newerFavourite = makeClip("Best run", 5);
    const Clip game = makeClip("Racer 2025-03-09 at 21.05.00", 2);
    m_metadata.toggleFavorite(favourite.url);
    m_metadata.toggleFavorite(newerFavourite.url);
    // The older favourite is passed in first, yet the section lists the newer one before it.
    // Neither turns up again under its game, and with "Best run" a favourite there is no "Other"
    // section.
    const auto result = sections({favourite, game, newerFavourite}, ClipSort::game);
    EXPECT_EQ(titles(result), (QStringList {"Favorites", "Racer"}));
    EXPECT_EQ(result[0].clips, (QList<Clip> {newerFavourite, favourite}));
}

// Views tell the favourites apart by kind: a game may carry the same title.
TEST_F(ClipOrganizerTest, SectionKinds)
{
    using Kind = ClipSection::Kind;
    const Clip favourite = makeClip("Best run", 5);
    const Clip game = makeClip("Favorites 2025-03-09 at 21.05.00", 2);
    const Clip plain = makeClip("Plain", 1);
    m_metadata.toggleFavorite(favourite.url);
    struct Case
    {
        QList<Clip> clips;
        ClipSort sort;
        QList<std::pair<Kind, QString>> expected;
    };
    // In the third case two sections share the title "Favorites" and just the kind separates them;
    // in the last the title appears with no favourite at all.
    const Case cases[] {
        {{plain}, ClipSort::newest, {{Kind::all, ""}}},
        {{favourite, plain}, ClipSort::name, {{Kind::favorites, "Favorites"}, {Kind::all, "All Clips"}}},
        {{favourite, game, plain}, ClipSort::game, {{Kind::favorites, "Favorites"}, {Kind::game, "Favorites"}, {Kind::game, "Other"}}},
        {{game}, ClipSort::game, {{Kind::game, "Favorites"}}},
    };
    for (const Case &c : cases) {
        QList<std::pair<Kind, QString>> found;
        for (const ClipSection &section : sections(c.clips, c.sort))
            found.append({section.kind, section.title});
        EXPECT_EQ(found, c.expected) << EnumText::toString(c.sort).toStdString();
    }
}

} // namespace
