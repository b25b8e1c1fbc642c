#include "Kelvane/clips/clip_library_startup.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "platform/files/unfinished_file.h"
#include "platform/mp4/mp4_reader.h"
#include "platform/mp4/mp4_writer.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Said where the clips folder's file system takes no mark.
const QString fallbackLine = QStringLiteral(
    "The clips folder's file system keeps no extended attributes: unfinished files are told by their hidden name and owner alone");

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
        (void)QTest::qWaitFor([&] { return moved.has_value(); }, Bounds::hangMs);
        return moved;
    }

    // The hidden files in the clips folder.
    QStringList hiddenFiles() const
    {
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
        names.removeIf([](const QString &name) { return !name.startsWith(u'.'); });
        return names;
    }

    // Starts a save of `clip` in a child process and kills it (kill -9, as a
    // crash or a power loss would end it) once it has written a good part.
    // Gives the hidden file it left beside the clip; empty when it left none.
    QString killSaveHalfWay(const QString &clip)
    {
        const QString source = m_root.filePath("source.mp4");
        if (!QFileInfo::exists(source))
            ClipFixtures::copyRealClip(source, 2);
        const QDir where = QFileInfo(clip).dir();
        const auto hidden = [&] { return where.entryList({".*.partial-*"}, QDir::Files | QDir::Hidden); };
        const QStringList before = hidden();
        ChildProcess child({.program = BuildTree::built(QStringLiteral(CLIP_WRITE_CHILD)), .arguments = {source, clip}});
        if (child.pid() <= 0)
            return {};
        QString left;
        const bool writing = QTest::qWaitFor(
            [&] {
                const QStringList now = hidden();
                for (const QString &name : now) {
                    if (!before.contains(name) && QFileInfo(where.filePath(name)).size() > 256 * 1024)
                        left = name;
                }
                return !left.isEmpty();
            },
            Bounds::hangMs);
        EXPECT_EQ(::kill(child.pid(), SIGKILL), 0);
        child.stop();
        EXPECT_TRUE(writing) << hidden().join(", ").toStdString();
        EXPECT_FALSE(QFileInfo::exists(clip)) << "nothing half-written under the clip's name";
        return writing ? left : QString();
    }

    QJsonObject savedMetadata()
    {
        m_metadata.flush();
        QFile file(m_metadata.filePath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    QTemporaryDir m_root;
    ClipMetadataStore m_metadata {m_root.filePath("support")};
};

// An empty disk where the clips folder was (a mount over it, like a drive
// that is not there yet): mounted only for the life of the object.
class EmptyMountOver final
{
public:
    explicit EmptyMountOver(const QString &folder)
        : m_path(QFile::encodeName(folder))
    {
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") == 0;
    }
    ~EmptyMountOver() { unmount(); }
    bool isMounted() const { return m_mounted; }
    void unmount()
    {
        if (std::exchange(m_mounted, false))
            ::umount2(m_path.constData(), MNT_DETACH);
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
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

TEST_F(ClipLibraryStartupTest, AnEmptyDiskOverTheFolderTakesNoFavouriteOrBookmark)
{
    ClipFixtures::writeFile(url("a.mp4").toLocalFile(), "x");
    ClipFixtures::writeFile(url("b.mp4").toLocalFile(), "x");
    m_metadata.toggleFavorite(url("a.mp4"));
    m_metadata.addBookmark({QUuid::createUuid(), 2.5, QStringLiteral("there")}, url("b.mp4"));
    m_metadata.toggleFavorite(url("deleted while closed.mp4"));

    {
        EmptyMountOver disk(folder());
        if (!disk.isMounted())
            GTEST_SKIP() << "mounting needs root";
        ClipStore store(QUrl::fromLocalFile(folder()));
        EXPECT_EQ(run(store, {}), 0);
        EXPECT_TRUE(store.clips().isEmpty()) << "the empty disk is what the folder lists";
        EXPECT_EQ(m_metadata.entries().size(), 3) << "an empty folder on another disk says nothing about the clips";
        const QJsonObject saved = savedMetadata();
        EXPECT_TRUE(saved.value("a.mp4").toObject().value("isFavorite").toBool());
        EXPECT_EQ(saved.value("b.mp4").toObject().value("bookmarks").toArray().size(), 1);
    }

    // The disk is back; a fresh start reads what was kept and prunes only
    // what is really gone from this very folder.
    ClipMetadataStore reopened(m_root.filePath("support"));
    EXPECT_EQ(reopened.entries().size(), 3);
    ClipStore store(QUrl::fromLocalFile(folder()));
    std::optional<int> moved;
    ClipLibraryStartup::run(store, reopened, {}, [&](int count) { moved = count; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.has_value(); }, Bounds::hangMs));
    QStringList listed = ClipFixtures::fileNames(store.clips());
    listed.sort();
    EXPECT_EQ(listed, (QStringList {"a.mp4", "b.mp4"}));
    QStringList names = reopened.entries().keys();
    names.sort();
    EXPECT_EQ(names, (QStringList {"a.mp4", "b.mp4"}));
    EXPECT_TRUE(reopened.metadata(url("a.mp4")).isFavorite);
    EXPECT_EQ(reopened.bookmarks(url("b.mp4")).size(), 1);
}

TEST_F(ClipLibraryStartupTest, AnotherFolderForAWhileTakesNothing)
{
    ClipFixtures::writeFile(url("a.mp4").toLocalFile(), "x");
    m_metadata.toggleFavorite(url("a.mp4"));
    m_metadata.setGameName(QStringLiteral("Racer"), url("a.mp4"));
    const QString other = m_root.filePath("other clips");
    ASSERT_TRUE(QDir().mkpath(other));
    ClipFixtures::writeFile(QDir(other).filePath("elsewhere.mp4"), "x");

    ClipStore store(QUrl::fromLocalFile(other));
    EXPECT_EQ(run(store, {}), 0);
    EXPECT_EQ(ClipFixtures::fileNames(store.clips()), QStringList {"elsewhere.mp4"});
    EXPECT_TRUE(savedMetadata().contains("a.mp4")) << "a clip of another folder is not gone";

    // Back to the first folder, after a restart.
    ClipMetadataStore reopened(m_root.filePath("support"));
    ClipStore back(QUrl::fromLocalFile(folder()));
    std::optional<int> moved;
    ClipLibraryStartup::run(back, reopened, {}, [&](int count) { moved = count; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.has_value(); }, Bounds::hangMs));
    EXPECT_EQ(reopened.metadata(url("a.mp4")), (ClipMetadata {true, QStringLiteral("Racer"), {}, std::nullopt}));
}

// Data written before entries knew their folder is never dropped by a
// listing that does not show its clip; a listing that does claims it.
TEST_F(ClipLibraryStartupTest, DataWithoutAFolderIsKeptUntilItsClipIsListed)
{
    ClipFixtures::writeFile(url("listed.mp4").toLocalFile(), "x");
    ClipFixtures::writeFile(m_metadata.filePath(),
        R"({"listed.mp4": {"isFavorite": true, "bookmarks": []}, "elsewhere.mp4": {"isFavorite": true, "bookmarks": []}})");
    ClipMetadataStore old(m_root.filePath("support"));
    ClipStore store(QUrl::fromLocalFile(folder()));
    std::optional<int> moved;
    ClipLibraryStartup::run(store, old, {}, [&](int count) { moved = count; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.has_value(); }, Bounds::hangMs));
    EXPECT_EQ(old.entries().size(), 2);
    ASSERT_TRUE(old.folderOf(url("listed.mp4")).has_value());
    EXPECT_EQ(old.folderOf(url("listed.mp4"))->path, folder());
    EXPECT_FALSE(old.folderOf(url("elsewhere.mp4")).has_value());
}

// A save killed half-way (kill -9, as a crash or a power loss would end it)
// leaves nothing under a clip's name; what it left goes at the next start.
TEST_F(ClipLibraryStartupTest, AKilledSaveLeavesNoClipAndItsLeftoverGoesAtStart)
{
    const QString clip = url("Ombrix 2026-03-09 at 21.04.17.mp4").toLocalFile();
    const QString leftover = killSaveHalfWay(clip);
    ASSERT_FALSE(leftover.isEmpty());
    const QStringList left = hiddenFiles();
    ASSERT_EQ(left, QStringList {leftover});
    EXPECT_TRUE(left.front().startsWith(".Ombrix 2026-03-09 at 21.04.17.partial-")) << left.front().toStdString();
    EXPECT_FALSE(Mp4Reader::open(QDir(folder()).filePath(left.front())).has_value()) << "the leftover is no playable clip";
    EXPECT_GE(::getxattr(QFile::encodeName(QDir(folder()).filePath(leftover)).constData(), UnfinishedFile::markName, nullptr, 0), 0)
        << "the writer marks its file as ours";

    // A write still running in the same folder is no leftover.
    auto running = Mp4Writer::create(url("running.mp4").toLocalFile());
    ASSERT_TRUE(running.has_value());

    LogCapture log;
    ClipStore store(QUrl::fromLocalFile(folder()));
    EXPECT_EQ(run(store, {}), 0);
    EXPECT_TRUE(store.clips().isEmpty());
    const QStringList remaining = hiddenFiles();
    ASSERT_EQ(remaining.size(), 1) << remaining.join(", ").toStdString();
    EXPECT_TRUE(remaining.front().startsWith(".running.partial-"));
    const auto texts = log.texts("app.kelvane.Kelvane.Storage");
    EXPECT_NE(std::ranges::find(texts, "Removed the unfinished file of an interrupted save: " + left.front()), texts.end());
    (*running)->cancelWriting();
    EXPECT_TRUE(hiddenFiles().isEmpty());
}

// Only what our writer makes goes at start: the hidden name it gives an
// MP4's unfinished file, on a regular file of this user that carries the
// writer's mark. A file of the user's that merely looks like one, whatever
// its name, kind or owner, is neither removed nor touched.
TEST_F(ClipLibraryStartupTest, FilesThatOnlyLookUnfinishedAreKept)
{
    const auto path = [&](const QString &name) { return QDir(folder()).filePath(name); };
    const auto mark
        = [](const QString &file) { return ::lsetxattr(QFile::encodeName(file).constData(), UnfinishedFile::markName, "1", 1, 0) == 0; };
    // The user's own files, each with its contents.
    const QStringList lookalikes {
        ".holiday.partial-Abc123.mkv",
        ".notes.partial-zzzzzz",
        ".Clip.partial-Abc123.mp4", // our very name, but not made by us
        ".Clip.partial-Abc12.mp4",
        ".Clip.partial-Abc1234.mp4",
        ".Clip.partial-Abc123.MP4",
        ".Clip.partial-Abc123.mp4.bak",
        ".Clip.partial-Abc-12.mp4",
    };
    for (const QString &name : lookalikes)
        ClipFixtures::writeFile(path(name), name.toUtf8());
    if (!mark(path(".Clip.partial-Abc123.MP4")))
        GTEST_SKIP() << "the temporary folder takes no user extended attributes";
    // Marked, with our exact name shape, but no regular file of ours.
    ASSERT_TRUE(QDir().mkdir(path(".Folder.partial-Abc123.mp4")));
    ASSERT_TRUE(mark(path(".Folder.partial-Abc123.mp4")));
    const QString elsewhere = m_root.filePath("marked elsewhere.mp4");
    ClipFixtures::writeFile(elsewhere, "target");
    ASSERT_TRUE(mark(elsewhere));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path(".Link.partial-Abc123.mp4")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(".Pipe.partial-Abc123.mp4")).constData(), 0644), 0);
    QStringList kept = lookalikes;
    kept << ".Folder.partial-Abc123.mp4"
         << ".Link.partial-Abc123.mp4"
         << ".Pipe.partial-Abc123.mp4";
    if (::geteuid() == 0) {
        ClipFixtures::writeFile(path(".Theirs.partial-Abc123.mp4"), ".Theirs.partial-Abc123.mp4");
        ASSERT_TRUE(mark(path(".Theirs.partial-Abc123.mp4")));
        ASSERT_EQ(::chown(QFile::encodeName(path(".Theirs.partial-Abc123.mp4")).constData(), 65534, 65534), 0);
        kept << ".Theirs.partial-Abc123.mp4";
    }
    // And one real leftover beside them: made by the writer's own call, its
    // writer gone (the descriptor closed lets go of the lock).
    const auto ours = UnfinishedFile::create(url("Ours.mp4").toLocalFile());
    ASSERT_TRUE(ours.has_value());
    ::close(ours->fd);

    LogCapture log;
    ClipStore store(QUrl::fromLocalFile(folder()));
    EXPECT_EQ(run(store, {}), 0);

    EXPECT_FALSE(QFileInfo::exists(ours->path)) << "our own leftover goes";
    QStringList remaining = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    remaining.sort();
    kept.sort();
    EXPECT_EQ(remaining, kept);
    for (const QString &name : lookalikes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.readAll(), name.toUtf8()) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    std::vector<QString> removals = log.texts("app.kelvane.Kelvane.Storage");
    EXPECT_EQ(std::ranges::find(removals, fallbackLine), removals.end()) << "the mark told, not the name alone";
    std::erase_if(removals, [](const QString &text) { return !text.startsWith("Removed"); });
    EXPECT_EQ(removals, std::vector<QString> {"Removed the unfinished file of an interrupted save: " + QFileInfo(ours->path).fileName()});
}

// A file system without user extended attributes (a RAM disk) takes no
// mark, so there the writer's exact name on a regular file of this user
// tells: a killed save's leftover still goes at start, and files of other
// names still stay.
TEST_F(ClipLibraryStartupTest, WithoutAttributesTheNameAndOwnerTell)
{
    const QString volume = m_root.filePath("ram");
    ASSERT_TRUE(QDir().mkpath(volume));
    const QByteArray encoded = QFile::encodeName(volume);
    if (::mount("ramfs", encoded.constData(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        GTEST_SKIP() << "mounting a RAM disk needs root";
    const auto unmount = qScopeGuard([&] { ::umount2(encoded.constData(), MNT_DETACH); });
    const QDir ram(volume);
    ClipFixtures::writeFile(ram.filePath("probe"), "x");
    ASSERT_NE(::setxattr(QFile::encodeName(ram.filePath("probe")).constData(), UnfinishedFile::markName, "1", 1, 0), 0);
    ASSERT_EQ(errno, ENOTSUP) << "a RAM disk takes no user attributes";
    ASSERT_TRUE(QFile::remove(ram.filePath("probe")));

    const QString leftover = killSaveHalfWay(ram.filePath("Ombrix 2026-03-09 at 21.04.17.mp4"));
    ASSERT_FALSE(leftover.isEmpty());
    const QStringList lookalikes {".holiday.partial-Abc123.mkv", ".notes.partial-zzzzzz", ".Clip.partial-Abc12.mp4"};
    for (const QString &name : lookalikes)
        ClipFixtures::writeFile(ram.filePath(name), name.toUtf8());

    LogCapture log;
    ClipStore store(QUrl::fromLocalFile(volume));
    std::optional<int> moved;
    ClipLibraryStartup::run(store, m_metadata, {}, [&](int count) { moved = count; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.has_value(); }, Bounds::hangMs));

    QStringList remaining = ram.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    remaining.sort();
    QStringList kept = lookalikes;
    kept.sort();
    EXPECT_EQ(remaining, kept);
    const auto texts = log.texts("app.kelvane.Kelvane.Storage");
    EXPECT_NE(std::ranges::find(texts, "Removed the unfinished file of an interrupted save: " + leftover), texts.end());
    EXPECT_EQ(std::ranges::count(texts, fallbackLine), 1) << "the fallback is named once";
}

} // namespace
