/*
 * Checks which clips RetentionSweeper calls expired under a policy of 30 days, 90 days or never,
 * when the next one will expire, and what a sweep really moves to the trash. Most tests build
 * clips from just a name and a date and pass a fixed `now`, so no files or real clock are
 * involved. The metadata store supplies the favourites, while whether a clip counts as named is
 * read from its file name. The last test sweeps real files through a ClipStore into a private
 * trash.
 */
#include "Kelvane/clips/retention_policy.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace {

using RetentionSweeper::Rules;

const auto names = ClipFixtures::displayNames;

// The default folder need not exist, because the selection tests use only the name and the date.
// The sweep test passes a real folder.
Clip clipAt(const QString &stem, const QDateTime &created, const QString &folder = QStringLiteral("/clips"))
{
    return ClipFixtures::makeClip(QDir(folder).filePath(stem + QStringLiteral(".mp4")), created);
}

class RetentionTest : public ::testing::Test
{
protected:
    QTemporaryDir m_root;
    // Lives under `m_root`, which must be declared first, and is new for each test, so favourites
    // marked in one do not spare clips in another.
    ClipMetadataStore m_metadata {m_root.filePath("support")};
    // Local time. Counting back from here, the 30-day cutoff is 16 May 12:00 and the 90-day cutoff
    // 17 March 12:00.
    const QDateTime now = QDateTime(QDate(2025, 6, 15), QTime(12, 0));
};

TEST_F(RetentionTest, PolicyRawValues)
{
    EXPECT_EQ(
        EnumText::allCases<RetentionPolicy>(), (std::array {RetentionPolicy::never, RetentionPolicy::days30, RetentionPolicy::days90}));
    EXPECT_EQ(EnumText::toString(RetentionPolicy::days90), "days90");
    EXPECT_EQ(EnumText::fromString<RetentionPolicy>("days30"), RetentionPolicy::days30);
    EXPECT_FALSE(EnumText::fromString<RetentionPolicy>("Days30").has_value());
    // Rules left at their defaults delete nothing: the policy is never, and favourites and named
    // clips are both spared.
    EXPECT_EQ(Rules {}, (Rules {RetentionPolicy::never, true, true}));
}

TEST_F(RetentionTest, CutoffIsCalendarDaysBeforeNow)
{
    // A is a minute past the cutoff and expires, B is an hour inside it and stays. C lies exactly
    // on the cutoff and stays too, so the comparison is strict.
    const QList<Clip> clips {
        clipAt("A 2025-01-01 at 00.00.00", now.addDays(-30).addSecs(-60)),
        clipAt("B 2025-01-01 at 00.00.00", now.addDays(-30).addSecs(3600)),
        clipAt("C 2025-01-01 at 00.00.00", now.addDays(-30)),
        clipAt("D 2025-01-01 at 00.00.00", now.addDays(-400)),
    };
    const Rules rules {RetentionPolicy::days30, true, true};
    EXPECT_EQ(names(RetentionSweeper::expiredClips(clips, rules, m_metadata, now)),
        (QStringList {"A 2025-01-01 at 00.00.00", "D 2025-01-01 at 00.00.00"}));
    EXPECT_TRUE(RetentionSweeper::expiredClips(clips, {RetentionPolicy::never, false, false}, m_metadata, now).isEmpty());
    EXPECT_EQ(names(RetentionSweeper::expiredClips(clips, {RetentionPolicy::days90, true, true}, m_metadata, now)),
        QStringList {"D 2025-01-01 at 00.00.00"});
}

// The second field of Rules spares favourites and the third spares named clips. A name counts as
// given by the user when it lacks the "date at time" ending; a trailing "(2)" after that ending
// does not make it one, so `suffixed` expires in all four cases.
TEST_F(RetentionTest, FavouritesAndNamedClipsAreSparedWhenAsked)
{
    const QDateTime old = now.addDays(-100);
    const Clip favourite = clipAt("Racer 2025-03-01 at 10.00.00", old);
    const Clip named = clipAt("Best run", old);
    const Clip suffixed = clipAt("Racer 2025-03-01 at 10.00.00 (2)", old);
    const Clip plain = clipAt("Ombrix 2025-03-01 at 10.00.01", old);
    m_metadata.toggleFavorite(favourite.url);
    const QList<Clip> clips {favourite, named, suffixed, plain};

    EXPECT_EQ(
        RetentionSweeper::expiredClips(clips, {RetentionPolicy::days90, true, true}, m_metadata, now), (QList<Clip> {suffixed, plain}));
    // Results keep the order of the input list, which these comparisons rely on.
    EXPECT_EQ(RetentionSweeper::expiredClips(clips, {RetentionPolicy::days90, false, true}, m_metadata, now),
        (QList<Clip> {favourite, suffixed, plain}));
    EXPECT_EQ(RetentionSweeper::expiredClips(clips, {RetentionPolicy::days90, true, false}, m_metadata, now),
        (QList<Clip> {named, suffixed, plain}));
    EXPECT_EQ(RetentionSweeper::expiredClips(clips, {RetentionPolicy::days90, false, false}, m_metadata, now), clips);
}

TEST_F(RetentionTest, TheNextExpiryIsTheOldestClipNotYetExpiredThatTheRulesDoNotSpare)
{
    const Clip favourite = clipAt("Racer 2025-05-20 at 10.00.00", now.addDays(-26));
    m_metadata.toggleFavorite(favourite.url);
    const QList<Clip> clips {
        clipAt("Racer 2025-01-01 at 10.00.00", now.addDays(-100)), // expired already
        favourite,
        clipAt("Best run", now.addDays(-27)),
        clipAt("Racer 2025-05-22 at 10.00.00", now.addDays(-24)),
        clipAt("Racer 2025-06-10 at 10.00.00", now.addDays(-5)),
        clipAt("Racer 2025-06-10 at 10.00.01", Clip::distantPast()),
    };
    // The expected time is the clip's age subtracted from the policy, plus one millisecond because
    // a clip exactly 30 days old is still kept. With both kinds spared the oldest candidate is 24
    // days old, giving 30 - 24 = 6 days. Counting named clips brings in the one of 27 days (3 days
    // left), counting favourites the one of 26 (4 days left).
    const struct
    {
        Rules rules;
        std::optional<QDateTime> next;
    } cases[] {
        {{RetentionPolicy::days30, true, true}, now.addDays(6).addMSecs(1)},
        {{RetentionPolicy::days30, true, false}, now.addDays(3).addMSecs(1)},
        {{RetentionPolicy::days30, false, true}, now.addDays(4).addMSecs(1)},
        {{RetentionPolicy::days90, true, true}, now.addDays(66).addMSecs(1)},
        {{RetentionPolicy::never, false, false}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RetentionSweeper::nextExpiry(clips, c.rules, m_metadata, now), c.next)
            << EnumText::toString(c.rules.policy).toStdString();
    // Once it is reached, the clip counts.
    const Rules rules {RetentionPolicy::days30, true, true};
    const QDateTime at = *RetentionSweeper::nextExpiry(clips, rules, m_metadata, now);
    // A millisecond earlier only the clip of 100 days counts. The clip of unknown date is in the
    // list as well and must not add to either number.
    EXPECT_EQ(RetentionSweeper::expiringCount(clips, rules, m_metadata, at.addMSecs(-1)), 1);
    EXPECT_EQ(RetentionSweeper::expiringCount(clips, rules, m_metadata, at), 2);
    // One clip has expired already and the other is spared, so there is nothing left to wait for.
    EXPECT_FALSE(RetentionSweeper::nextExpiry({clips[0], favourite}, rules, m_metadata, now).has_value());
}

TEST_F(RetentionTest, TheCountIsTheSizeOfTheList)
{
    const QDateTime old = now.addDays(-100);
    const Clip favourite = clipAt("Racer 2025-03-01 at 10.00.00", old);
    m_metadata.toggleFavorite(favourite.url);
    const QList<Clip> clips {favourite, clipAt("Best run", old), clipAt("Racer 2025-03-01 at 10.00.01", old),
        clipAt("Racer 2025-06-14 at 10.00.00", now.addDays(-1)), clipAt("Racer 2025-03-01 at 10.00.02", Clip::distantPast())};
    // Runs all twelve combinations of policy and flags, so the count cannot drift from the list by
    // applying a rule differently.
    for (RetentionPolicy policy : EnumText::allCases<RetentionPolicy>()) {
        for (const bool favourites : {false, true}) {
            for (const bool named : {false, true}) {
                const Rules rules {policy, favourites, named};
                EXPECT_EQ(RetentionSweeper::expiringCount(clips, rules, m_metadata, now),
                    RetentionSweeper::expiredClips(clips, rules, m_metadata, now).size());
            }
        }
    }
    // The three clips of 100 days. The one from yesterday is too young, and the one of unknown
    // date is left out.
    EXPECT_EQ(RetentionSweeper::expiringCount(clips, {RetentionPolicy::days30, false, false}, m_metadata, now), 3);
    EXPECT_EQ(RetentionSweeper::expiringCount({}, {RetentionPolicy::days30, false, false}, m_metadata, now), 0);
}

TEST_F(RetentionTest, AClipOfUnknownDateNeverExpires)
{
    // distantPast() stands for an unknown date. Taken as a real one it would be older than any
    // cutoff, and the clip would be deleted on no evidence.
    const Clip unknown = clipAt("Racer 2025-03-01 at 10.00.00", Clip::distantPast());
    EXPECT_TRUE(RetentionSweeper::expiredClips({unknown}, {RetentionPolicy::days30, false, false}, m_metadata, now).isEmpty());
}

TEST_F(RetentionTest, CutoffKeepsTheTimeOfDayAcrossADaylightSavingChange)
{
    // Declared outside the block so that the result can be checked after the time zone has been
    // put back.
    Clip between;
    QList<Clip> expired;
    {
        // Put back even when an assertion below ends the test early.
        const ScopedEnvironment berlin({{"TZ", "Europe/Berlin"}});
        // Changing TZ does not by itself make the C library use the new zone; tzset() reads it
        // again.
        tzset();
        // 30 calendar days before 10 April 12:00 (summer time) is 11 March 12:00
        // (winter time), one hour later than 720 hours before.
        const QDateTime april(QDate(2025, 4, 10), QTime(12, 0));
        // Two hours ahead of UTC proves that Berlin summer time is in force. Without the zone
        // there would be no clock change and the test would show nothing.
        ASSERT_EQ(april.offsetFromUtc(), 7200);
        // 11:30 falls between the two possible cutoffs: 720 hours back is 11:00 and would keep
        // this clip, 30 calendar days back is 12:00 and expires it. The dates are given in UTC, so
        // the days must be subtracted in the local time of `april`, not in that of the clips.
        between = clipAt("G 2025-03-11 at 11.30.00", QDateTime(QDate(2025, 3, 11), QTime(11, 30)).toUTC());
        const Clip after = clipAt("G 2025-03-11 at 12.30.00", QDateTime(QDate(2025, 3, 11), QTime(12, 30)).toUTC());
        expired = RetentionSweeper::expiredClips({between, after}, {RetentionPolicy::days30, true, true}, m_metadata, april);
    }
    // The block has restored TZ by now, and the C library has to read it once more for the tests
    // that follow.
    tzset();
    EXPECT_EQ(expired, QList<Clip> {between});
}

TEST_F(RetentionTest, SweepCountsOnlyClipsReallyMovedToTheTrash)
{
    // Has to come before the sweep, so that the files land in the temporary folder and not in the
    // user's own trash.
    const QString trash = ClipFixtures::usePrivateTrash(m_root);
    const QString folder = m_root.filePath("clips");
    QDir().mkpath(folder);
    // sweep() takes no time argument, so the ages here are set against the real clock.
    const QDateTime old = QDateTime::currentDateTime().addDays(-45);
    QList<Clip> clips;
    for (const QString stem : {"Racer 2025-01-01 at 10.00.00", "Racer 2025-01-01 at 10.00.01", "Racer 2025-01-01 at 10.00.02"}) {
        clips.append(clipAt(stem, old, folder));
        ClipFixtures::writeFile(clips.last().path(), "clip");
    }
    const Clip vanished = clipAt("Racer 2025-01-01 at 10.00.03", old, folder); // its file is already gone
    clips.append(vanished);
    // Only the favourite mark spares a clip. The game names just create metadata entries, whose
    // fate is compared below for a clip that is moved and one that is not.
    m_metadata.toggleFavorite(clips[0].url);
    m_metadata.setGameName(QStringLiteral("Racer"), clips[1].url);
    m_metadata.setGameName(QStringLiteral("Racer"), vanished.url);

    ClipStore store(QUrl::fromLocalFile(folder));
    store.setMetadata(&m_metadata);
    const int moved = RetentionSweeper::sweep(clips, {RetentionPolicy::days30, true, true}, m_metadata, store);

    EXPECT_EQ(moved, 2) << "the favourite is kept, the vanished clip could not be moved";
    EXPECT_TRUE(QFile::exists(clips[0].path()));
    EXPECT_FALSE(QFile::exists(clips[1].path()));
    EXPECT_FALSE(QFile::exists(clips[2].path()));
    EXPECT_TRUE(QFile::exists(QDir(trash).filePath(clips[1].fileName())));
    EXPECT_FALSE(m_metadata.entries().contains(clips[1].fileName())) << "a trashed clip's data goes";
    EXPECT_TRUE(m_metadata.entries().contains(vanished.fileName())) << "a clip that was not moved keeps its data";
    // One clip failing does not undo the others; the store reports it by name.
    EXPECT_EQ(store.storageErrorText(), "Couldn't move Racer 2025-01-01 at 10.00.03 to the Trash.");

    // The vanished clip and the favourite are still in the list and nothing is spared, yet a
    // policy of never moves none.
    EXPECT_EQ(RetentionSweeper::sweep(clips, {RetentionPolicy::never, false, false}, m_metadata, store), 0);
}

} // namespace
