#include "Kelvane/clips/clip_library_startup.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "tests/clips/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ClipLibraryStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClipFixtures::usePrivateTrash(m_root);
        QDir().mkpath(folder());
    }

    QString folder() const { return m_root.filePath("clips"); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(QDir(folder()).filePath(name)); }

    std::optional<int> run(ClipStore &store, const RetentionSweeper::Rules &rules)
    {
        std::optional<int> moved;
        ClipLibraryStartup::run(store, m_metadata, rules, [&](int count) { moved = count; });
        (void)QTest::qWaitFor([&] { return moved.has_value(); }, 10000);
        return moved;
    }

    QTemporaryDir m_root;
    ClipMetadataStore m_metadata {m_root.filePath("support")};
};

TEST_F(ClipLibraryStartupTest, PrunesTheDataOfClipsThatAreGone)
{
    ClipFixtures::writeFile(url("kept.mp4").toLocalFile(), "x");
    m_metadata.toggleFavorite(url("kept.mp4"));
    m_metadata.toggleFavorite(url("deleted meanwhile.mp4"));
    ClipStore store(QUrl::fromLocalFile(folder()));
    EXPECT_EQ(run(store, {}), 0);
    EXPECT_TRUE(store.isWatching());
    EXPECT_EQ(m_metadata.entries().keys(), QStringList {"kept.mp4"});
}

// A folder that is gone (an unmounted disk) looks empty; pruning after that
// listing would drop every clip's data.
TEST_F(ClipLibraryStartupTest, AnUnreadableFolderPrunesNothingAndRetiresNothing)
{
    m_metadata.toggleFavorite(url("on the disk.mp4"));
    m_metadata.setGameName(QStringLiteral("Racer"), url("also on the disk.mp4"));
    // The disk's mount point is a file now: nothing below it can be read or made.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ClipFixtures::writeFile(folder(), "");
    ClipStore store(QUrl::fromLocalFile(folder() + "/clips"));
    EXPECT_EQ(run(store, {RetentionPolicy::days30, false, false}), 0);
    EXPECT_EQ(m_metadata.entries().size(), 2);

    // A folder that vanished after it was created.
    ASSERT_TRUE(QFile::remove(folder()));
    ASSERT_TRUE(QDir().mkpath(folder()));
    ClipStore vanishing(QUrl::fromLocalFile(folder()));
    vanishing.beginWatching();
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    std::optional<ClipStore::RefreshOutcome> outcome = ClipFixtures::refreshAndWait(vanishing);
    ASSERT_EQ(outcome, ClipStore::RefreshOutcome::folderUnreadable);
    EXPECT_EQ(m_metadata.entries().size(), 2);
}

// An unmounted disk leaves no folder behind; the store makes a new, empty
// one to save into, which says nothing about the clips on the disk.
TEST_F(ClipLibraryStartupTest, AFolderThatHadToBeMadePrunesNothing)
{
    m_metadata.toggleFavorite(url("on the disk.mp4"));
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ClipStore store(QUrl::fromLocalFile(folder()));
    EXPECT_EQ(run(store, {RetentionPolicy::days30, false, false}), 0);
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_TRUE(store.createdDirectory());
    EXPECT_EQ(m_metadata.entries().size(), 1);
}

TEST_F(ClipLibraryStartupTest, AnAccessErrorSkipsPruningAndRetention)
{
    m_metadata.toggleFavorite(url("a.mp4"));
    ClipStore store(
        QUrl::fromLocalFile(folder()), QStringLiteral("Choose your clips folder once to remember access after reopening Ombrix."));
    EXPECT_EQ(run(store, {RetentionPolicy::days30, false, false}), 0);
    EXPECT_EQ(m_metadata.entries().size(), 1);
}

TEST_F(ClipLibraryStartupTest, RetentionRunsAfterAListingWithNothingExpiredToday)
{
    ClipFixtures::writeFile(url("Racer 2025-01-01 at 10.00.00.mp4").toLocalFile(), "x");
    ClipStore store(QUrl::fromLocalFile(folder()));
    // Just written, so nothing is old enough: the sweep runs and moves nothing.
    EXPECT_EQ(run(store, {RetentionPolicy::days30, false, false}), 0);
    EXPECT_EQ(store.clips().size(), 1);
}

} // namespace
