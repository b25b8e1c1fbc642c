/*
 * Drives a ClipMetadataStore through its public calls and compares what it holds in memory with
 * what reaches clips.json. The usual path is a change, then flush() or a wait for the delayed
 * save, then a look at the file with Qt's own JSON classes or through a second store, so a fault
 * in the store's reading cannot hide one in its writing. Damaged files, a blocked folder and a
 * full disk are set up around the store, and the outcome is judged by the file, its backups, the
 * pending flag and the log. One test runs the store in a child process, so that it can be killed.
 */
#include "Kelvane/clips/clip_metadata_store.h"

#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/small_volume.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

// The file need not exist. Most checks look entries up by QUrl::fileName(), so the folder part
// matters mainly to the tests of pruning and folders.
QUrl clipURL(const QString &name)
{
    return QUrl::fromLocalFile(QStringLiteral("/clips/") + name);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// root and no clips.json. The "support" folder is left for the store, or for writeFile(), to
// create.
class ClipMetadataStoreTest : public ::testing::Test
{
protected:
    QString folder() const { return m_root.filePath("support"); }
    QString file() const { return QDir(folder()).filePath("clips.json"); }

    // Gives an empty array both for a missing file and for an empty one. A test that must tell the
    // two apart has to ask QFile::exists() as well.
    QByteArray fileBytes() const
    {
        QFile json(file());
        return json.open(QIODevice::ReadOnly) ? json.readAll() : QByteArray();
    }

    // A missing or malformed file becomes an empty object here, so an EXPECT_FALSE on contains()
    // alone would also pass with no file at all. Pair it with a check for something that must be
    // present.
    QJsonObject fileObject() const { return QJsonDocument::fromJson(fileBytes()).object(); }

    // The ASSERT leaves this helper but not the test that called it. The QFile closes on return,
    // which puts the bytes in the file before a store is built on it.
    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(folder());
        QFile json(file());
        ASSERT_TRUE(json.open(QIODevice::WriteOnly));
        json.write(bytes);
    }

    // Gives bare names, not paths, so callers join them to folder() again before opening one.
    QStringList backups() const { return QDir(folder()).entryList({"clips (unreadable *).json"}, QDir::Files); }

    // A file where the folder should be: every write fails until unblocked.
    void blockFolder()
    {
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        QFile blocker(folder());
        // Opening for writing creates an empty regular file under the folder's name. Unlike
        // removed write permission, this also stops a process running as root, as no path can lead
        // through a regular file.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    void unblockFolder()
    {
        ASSERT_TRUE(QFile::remove(folder()));
        // The folder that comes back is a new, empty one. Whatever the next save writes must
        // therefore come from the store's memory, not from an earlier file.
        ASSERT_TRUE(QDir().mkpath(folder()));
    }

    // Deleted with the fixture, after the test body has ended. Stores are locals of that body, so
    // they are gone before their folder is.
    QTemporaryDir m_root;
    const QUrl a = clipURL("Racer 2025-03-09 at 21.04.17.mp4");
    const QUrl b = clipURL("Best run.mp4");
};

TEST_F(ClipMetadataStoreTest, CreatesItsFolderAndStartsEmpty)
{
    ClipMetadataStore store(folder());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_EQ(store.filePath(), file());
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(store.metadata(a), ClipMetadata {});
    EXPECT_FALSE(QFile::exists(file())) << "nothing is written before a change";
}

TEST_F(ClipMetadataStoreTest, DefaultFolderIsUnderTheDataHome)
{
    // Just the end of the path is compared, because the part before it depends on the environment
    // the test runs in.
    EXPECT_TRUE(ClipMetadataStore::defaultDirectory().endsWith("/Kelvane"));
}

TEST_F(ClipMetadataStoreTest, DefaultEntriesAreNeverKept)
{
    ClipMetadataStore store(folder());
    // The spy has to be connected before the first change, as it does not see signals sent
    // earlier.
    QSignalSpy changes(&store, &ClipMetadataStore::entriesChanged);

    store.toggleFavorite(a);
    EXPECT_TRUE(store.metadata(a).isFavorite);
    store.toggleFavorite(a);
    EXPECT_FALSE(store.entries().contains(a.fileName()));

    store.setGameName(QStringLiteral("Racer"), a);
    store.setGameName(QStringLiteral("Racer"), a); // same value: no change to observe
    store.setGameName(std::nullopt, a);
    EXPECT_FALSE(store.entries().contains(a.fileName()));
    // Favorite on, favorite off, name set and name cleared make four signals. The repeated "Racer"
    // adds none.
    EXPECT_EQ(changes.count(), 4);

    // An empty QString is a value, while std::nullopt is the absence of one. Only the latter
    // returns the field to its default and lets the entry go.
    store.setGameName(QString(), b);
    EXPECT_TRUE(store.entries().contains(b.fileName())) << "an empty game name is still data";

    store.flush();
    const QJsonObject saved = fileObject();
    EXPECT_FALSE(saved.contains(a.fileName()));
    // The fallback "missing" separates a stored empty string from an absent or non-string value,
    // which plain toString() would also turn into an empty string.
    EXPECT_EQ(saved.value(b.fileName()).toObject().value("gameName").toString("missing"), "");
}

TEST_F(ClipMetadataStoreTest, BookmarksListByTimeAndKeepTheirStoredOrder)
{
    ClipMetadataStore store(folder());
    // This bookmark and "second" share the time 12.0, so sorting by time alone does not decide
    // their order. The listing has to be 3.5, then the two at 12.0 as they were added, which calls
    // for a stable sort.
    const Bookmark first {QUuid::createUuid(), 12.0, "first at 12"};
    const Bookmark early {QUuid::createUuid(), 3.5, "early"};
    const Bookmark second {QUuid::createUuid(), 12.0, "second at 12"};
    store.addBookmark(first, a);
    store.addBookmark(early, a);
    store.addBookmark(second, a);

    EXPECT_EQ(store.bookmarks(a), (QList<Bookmark> {early, first, second}));
    // The sorted listing must be a copy: the stored list stays in the order of adding, with
    // "early" still in the middle.
    EXPECT_EQ(store.metadata(a).bookmarks, (QList<Bookmark> {first, early, second}));

    EXPECT_TRUE(store.bookmarks(b).isEmpty());
    EXPECT_FALSE(store.entries().contains(b.fileName())) << "reading never creates an entry";
}

TEST_F(ClipMetadataStoreTest, BookmarksSharingAnIdAreRemovedTogetherAndRenamedFirstOnly)
{
    ClipMetadataStore store(folder());
    const QUuid shared = QUuid::createUuid();
    store.addBookmark({shared, 1, "one"}, a);
    store.addBookmark({shared, 2, "two"}, a);
    store.addBookmark({QUuid::createUuid(), 3, "three"}, a);

    // Two bookmarks carry this id. The rename stops at the first, so index 0 becomes "renamed" and
    // index 1 keeps "two", whereas the removal below takes both and leaves one of three.
    store.renameBookmark(shared, "renamed", a);
    const auto renamed = store.metadata(a).bookmarks;
    EXPECT_EQ(renamed[0].label, "renamed");
    EXPECT_EQ(renamed[1].label, "two");

    // Clears the pending flag left by the changes above. Otherwise the check after the rename with
    // an unknown id would pass whatever that rename did.
    store.flush();
    QSignalSpy changes(&store, &ClipMetadataStore::entriesChanged);
    store.renameBookmark(QUuid::createUuid(), "nobody", a);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(store.hasPendingSave()) << "an update that changes nothing still saves";

    store.removeBookmark(shared, a);
    ASSERT_EQ(store.metadata(a).bookmarks.size(), 1);
    EXPECT_EQ(store.metadata(a).bookmarks[0].label, "three");
}

TEST_F(ClipMetadataStoreTest, InvalidTrimRangesAreIgnored)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    ClipMetadataStore store(folder());
    // An empty range at zero and one elsewhere, a reversed one, a negative start, an infinite end
    // and a NaN start. NaN needs its own case because every ordered comparison with it is false,
    // so a test for "end <= start" would let it through.
    for (const ClipTrimRange range : {ClipTrimRange {0, 0}, ClipTrimRange {5, 5}, ClipTrimRange {6, 4}, ClipTrimRange {-1, 4},
             ClipTrimRange {0, infinity}, ClipTrimRange {std::numeric_limits<double>::quiet_NaN(), 4}}) {
        store.setTrimRange(range, a);
        EXPECT_FALSE(store.entries().contains(a.fileName())) << range.start << "..." << range.end;
        // A refused range must not even schedule a save, unlike the rename with an unknown id in
        // the test before.
        EXPECT_FALSE(store.hasPendingSave());
    }
    // The smallest valid kind of range: a start of exactly 0 is allowed as long as the end lies
    // after it.
    store.setTrimRange(ClipTrimRange {0, 0.5}, a);
    EXPECT_EQ(store.metadata(a).trimRange, (ClipTrimRange {0, 0.5}));
    EXPECT_TRUE(store.hasPendingSave());

    store.setTrimRange(std::nullopt, a);
    EXPECT_FALSE(store.entries().contains(a.fileName())) << "a trim-only entry goes with its range";

    // With the favorite set, clearing the range must remove just the range. The entry still holds
    // something other than defaults and has to stay.
    store.toggleFavorite(b);
    store.setTrimRange(ClipTrimRange {1, 2}, b);
    store.setTrimRange(std::nullopt, b);
    EXPECT_TRUE(store.metadata(b).isFavorite);
    EXPECT_FALSE(store.metadata(b).trimRange.has_value());
}

TEST_F(ClipMetadataStoreTest, ForgetTransferAndPrune)
{
    ClipMetadataStore store(folder());
    store.forget(a);
    EXPECT_TRUE(store.hasPendingSave()) << "forgetting a clip without data still saves";
    // Empties the pending state, so that the next check speaks for transfer() alone.
    store.flush();

    store.transfer(a, b);
    EXPECT_FALSE(store.hasPendingSave()) << "nothing to carry, nothing to save";

    store.toggleFavorite(a);
    store.setGameName(QStringLiteral("Old"), b);
    store.transfer(a, b);
    EXPECT_FALSE(store.entries().contains(a.fileName()));
    // The whole value is compared to show that the entries are not merged: "Old", set on b just
    // before, is gone, and the favorite from a is all that remains.
    EXPECT_EQ(store.metadata(b), (ClipMetadata {true, std::nullopt, {}, std::nullopt})) << "replaces the entry at the new name";

    store.flush();
    // Entries of a folder that cannot be read are never pruned.
    store.prune(QStringLiteral("/clips"), {});
    // The list passed to prune() is empty, which taken alone would mark the one entry left as
    // gone.
    EXPECT_EQ(store.entries().size(), 1);
    EXPECT_FALSE(store.hasPendingSave());
}

TEST_F(ClipMetadataStoreTest, PruneDropsOnlyWhatIsGoneFromItsOwnFolder)
{
    const QString clips = m_root.filePath("clips");
    const QString other = m_root.filePath("other");
    ASSERT_TRUE(QDir().mkpath(clips));
    ASSERT_TRUE(QDir().mkpath(other));
    const auto in = [](const QString &folder, const QString &name) { return QUrl::fromLocalFile(QDir(folder).filePath(name)); };
    ClipMetadataStore store(folder());
    // One entry for each case: listed, neither listed nor on disk, on disk but not listed, and in
    // another folder. Only the second may be dropped.
    store.toggleFavorite(in(clips, "listed.mp4"));
    store.toggleFavorite(in(clips, "gone.mp4"));
    store.toggleFavorite(in(clips, "unlisted but there.mp4"));
    store.toggleFavorite(in(other, "other.mp4"));
    // An ASSERT, because the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(store.folderOf(in(clips, "gone.mp4")).has_value());
    EXPECT_EQ(store.folderOf(in(clips, "gone.mp4"))->path, clips);
    {
        QFile there(QDir(clips).filePath("unlisted but there.mp4"));
        ASSERT_TRUE(there.open(QIODevice::WriteOnly));
    }
    store.flush();

    store.prune(clips, {in(clips, "listed.mp4")});
    QStringList names = store.entries().keys();
    // Sorted here so that the comparison does not depend on the order in which the entries are
    // held.
    names.sort();
    EXPECT_EQ(names, (QStringList {"listed.mp4", "other.mp4", "unlisted but there.mp4"}));
    EXPECT_TRUE(store.hasPendingSave());
    store.flush();
    EXPECT_FALSE(fileObject().contains("gone.mp4"));
    EXPECT_EQ(fileObject().value("other.mp4").toObject().value("folder").toObject().value("path").toString(), other);

    // The same path, but a folder made anew: not the folder the data knew.
    ASSERT_TRUE(QDir().rename(other, m_root.filePath("other, moved away")));
    // The old folder was moved, not deleted, so it still exists and the new one cannot be given
    // its inode number. "other.mp4" is now neither listed nor on disk, so a prune that went by the
    // path alone would drop it.
    ASSERT_TRUE(QDir().mkpath(other));
    store.prune(other, {});
    EXPECT_TRUE(store.entries().contains("other.mp4"));
    EXPECT_FALSE(store.hasPendingSave()) << "nothing pruned, nothing saved";
}

TEST_F(ClipMetadataStoreTest, ABurstOfChangesIsWrittenOnceAfterItEnds)
{
    ClipMetadataStore store(folder());
    // Ten changes, 100 ms apart, stretch over about a second. The file must stay absent after
    // each, so every change has to push the delayed save back; a delay counted from the first
    // change could run out in the middle.
    for (int i = 0; i < 10; ++i) {
        store.addBookmark({QUuid::createUuid(), double(i), QString::number(i)}, a);
        QTest::qWait(100);
        EXPECT_FALSE(QFile::exists(file())) << "written during the burst, after change " << i;
    }
    // The wait ends as soon as the file appears. Bounds::hangMs is just the limit after which the
    // test gives up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file()); }, Bounds::hangMs));
    EXPECT_EQ(fileObject().value(a.fileName()).toObject().value("bookmarks").toArray().size(), 10);
    EXPECT_FALSE(store.hasPendingSave());
}

TEST_F(ClipMetadataStoreTest, FlushWritesAtOnceAndOnlyOnce)
{
    ClipMetadataStore store(folder());
    store.flush();
    EXPECT_FALSE(QFile::exists(file())) << "nothing pending, nothing written";

    store.toggleFavorite(a);
    store.flush();
    ASSERT_TRUE(QFile::exists(file()));
    EXPECT_TRUE(fileObject().value(a.fileName()).toObject().value("isFavorite").toBool());

    // With the file removed, its return could only come from a second write. The 600 ms wait must
    // outlast the store's save delay, or the check would pass without proving anything; keep the
    // two in step.
    ASSERT_TRUE(QFile::remove(file()));
    QTest::qWait(600);
    EXPECT_FALSE(QFile::exists(file())) << "the delayed save was cancelled by the flush";
}

TEST_F(ClipMetadataStoreTest, QuittingWritesPendingChanges)
{
    ClipMetadataStore store(folder());
    store.setGameName(QStringLiteral("Racer"), a);
    // aboutToQuit is a private signal and cannot be emitted directly, so it is raised by name
    // through the meta-object. This runs the quit handling without ending the test program.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_TRUE(QFile::exists(file()));
    EXPECT_FALSE(store.hasPendingSave());
}

TEST_F(ClipMetadataStoreTest, ASecondStoreReadsWhatTheFirstWrote)
{
    {
        // The inner scope destroys the first store before the second one is built, so the two are
        // never open on the folder together.
        ClipMetadataStore store(folder());
        store.toggleFavorite(a);
        store.addBookmark({QUuid::createUuid(), 4.25, "Jump"}, a);
        store.setTrimRange(ClipTrimRange {1, 3}, a);
        store.setGameName(QStringLiteral("Racer"), b);
        store.flush();
    }
    ClipMetadataStore reread(folder());
    EXPECT_TRUE(reread.metadata(a).isFavorite);
    ASSERT_EQ(reread.metadata(a).bookmarks.size(), 1);
    // 4.25 has an exact binary form, which makes plain equality of doubles sound here.
    EXPECT_EQ(reread.metadata(a).bookmarks[0].time, 4.25);
    EXPECT_EQ(reread.metadata(a).trimRange, (ClipTrimRange {1, 3}));
    EXPECT_EQ(reread.metadata(b).gameName, QStringLiteral("Racer"));
}

// A file the store cannot use is never replaced: the store starts empty and
// keeps the old file beside the new one before its first save.
TEST_F(ClipMetadataStoreTest, AnUnreadableFileIsKeptAsideNotOverwritten)
{
    // Nested far deeper than Qt's JSON parser accepts, and never closed. Loading must fail as it
    // does for the other cases, without exhausting the stack.
    QByteArray deep(100000, '[');
    const QByteArray cases[] = {
        "{\"a.mp4\": {\"isFavorite\": true, \"bookm", // truncated
        R"({"a.mp4": {"isFavorite": "yes", "bookmarks": []}})", // wrong type
        deep,
    };
    for (const QByteArray &bytes : cases) {
        // All rounds share one root. Without this the backup of the previous round would still be
        // there and the count of one would fail.
        QDir(folder()).removeRecursively();
        writeFile(bytes);
        {
            ClipMetadataStore store(folder());
            EXPECT_TRUE(store.entries().isEmpty());
        }
        EXPECT_EQ(fileBytes(), bytes) << "untouched while nothing changed";
        EXPECT_TRUE(backups().isEmpty());

        // A second store loads the same bad bytes, this time to make a change. The backup is due
        // at its first save, not at loading, as the round above showed.
        ClipMetadataStore store(folder());
        store.toggleFavorite(b);
        store.flush();
        ASSERT_EQ(backups().size(), 1);
        QFile kept(QDir(folder()).filePath(backups().first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        EXPECT_TRUE(fileObject().value(b.fileName()).toObject().value("isFavorite").toBool());

        // Only the unreadable file is kept aside, once.
        store.toggleFavorite(a);
        // By now clips.json is the store's own good file, so this save has nothing to set aside
        // and the count stays at one.
        store.flush();
        EXPECT_EQ(backups().size(), 1);
    }
}

TEST_F(ClipMetadataStoreTest, OneBadEntryIsSetAsideAndTheOthersAreKept)
{
    // Two entries are sound and two are not: one has a string where a boolean belongs, the other
    // is a number instead of an object. That gives the two loaded entries and the "2 entries" in
    // the log.
    const QByteArray bytes = R"({"good.mp4": {"isFavorite": true, "bookmarks": []},
        "bad.mp4": {"isFavorite": "yes", "bookmarks": []},
        "named.mp4": {"isFavorite": false, "gameName": "Racer", "bookmarks": [{"id": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "time": 4, "label": "x"}]},
        "worse.mp4": 7})";
    writeFile(bytes);
    // Must exist before the store, so that it catches what is logged while the file is loaded.
    LogCapture log;
    ClipMetadataStore store(folder());
    EXPECT_TRUE(store.metadata(clipURL("good.mp4")).isFavorite);
    EXPECT_EQ(store.bookmarks(clipURL("named.mp4")).size(), 1);
    EXPECT_EQ(store.entries().size(), 2);
    const auto texts = log.texts("app.kelvane.Kelvane.Storage");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts.front().contains("2 entries that could not be read")) << texts.front().toStdString();
    EXPECT_TRUE(texts.front().contains("bad.mp4, worse.mp4")) << texts.front().toStdString();
    EXPECT_EQ(fileBytes(), bytes) << "untouched while nothing changed";

    store.toggleFavorite(clipURL("new.mp4"));
    store.flush();
    ASSERT_EQ(backups().size(), 1);
    QFile kept(QDir(folder()).filePath(backups().first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes) << "the unreadable entries are kept with the whole file";
    const QJsonObject saved = fileObject();
    // QJsonObject::keys() comes sorted, so the expected names are written in alphabetical order.
    EXPECT_EQ(saved.keys(), (QStringList {"good.mp4", "named.mp4", "new.mp4"}));
    // QDir::Hidden is needed because names with a leading dot are left out of a listing by
    // default, and the check would then pass with a leftover copy in place.
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).filter(".clips.json.copy").isEmpty());
}

TEST_F(ClipMetadataStoreTest, AHugeFileIsNotReadButKept)
{
    QDir().mkpath(folder());
    QFile huge(file());
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(qint64(65) * 1024 * 1024)); // sparse
    huge.close();

    ClipMetadataStore store(folder());
    EXPECT_TRUE(store.entries().isEmpty());
    store.toggleFavorite(a);
    store.flush();
    ASSERT_EQ(backups().size(), 1);
    EXPECT_EQ(QFileInfo(QDir(folder()).filePath(backups().first())).size(), qint64(65) * 1024 * 1024);
}

TEST_F(ClipMetadataStoreTest, AFailedSaveKeepsTheChangesForTheNextOne)
{
    ClipMetadataStore store(folder());
    // Blocked after the store is built, so that construction succeeds and the save is what fails.
    blockFolder();

    store.toggleFavorite(a);
    store.flush();
    EXPECT_TRUE(store.metadata(a).isFavorite) << "the change stays in memory";

    unblockFolder();
    store.setGameName(QStringLiteral("Racer"), b);
    store.flush();
    const QJsonObject saved = fileObject();
    EXPECT_TRUE(saved.value(a.fileName()).toObject().value("isFavorite").toBool()) << "the whole table is written again";
    EXPECT_EQ(saved.value(b.fileName()).toObject().value("gameName").toString(), "Racer");
}

TEST_F(ClipMetadataStoreTest, AFailedWriteIsWrittenAgainByTheNextFlush)
{
    ClipMetadataStore store(folder());
    blockFolder();

    store.toggleFavorite(a);
    store.flush();
    EXPECT_TRUE(store.hasPendingSave()) << "the failed write's changes are still to be written";

    unblockFolder();
    // Unlike the test above, nothing has changed since the failure. The flush has work to do only
    // because the failed write left the save pending.
    store.flush();
    EXPECT_TRUE(fileObject().value(a.fileName()).toObject().value("isFavorite").toBool()) << "written with no further change";
    EXPECT_FALSE(store.hasPendingSave());
}

// On a full disk a save cannot be written whole: the file keeps every byte
// it had, one warning says so however often the store tries, and the data
// stays in memory until a later save gets through. Whether the new table
// is smaller than the write buffer (it fails only when flushed) or larger
// (it fails in the write itself), the outcome is the same.
TEST_F(ClipMetadataStoreTest, ASaveOnAFullDiskLeavesTheFileAsItWasAndWritesLater)
{
    struct Case
    {
        const char *name;
        int entries;
    };
    for (const Case each : {Case {"a small table", 3}, Case {"a table beyond the write buffer", 600}}) {
        SCOPED_TRACE(each.name);
        // A new volume for each round, so neither the filler nor the table of the previous round
        // takes up space in this one.
        SmallVolume volume(1024 * 1024);
        if (!volume.isMounted())
            GTEST_SKIP() << "needs root to mount a small volume";
        const QString support = volume.filePath("support");
        const QString json = QDir(support).filePath("clips.json");
        const QString filler = volume.filePath("filler");
        const auto read = [&] {
            QFile file(json);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const auto clip = [](int n) { return clipURL(QStringLiteral("Clip %1.mp4").arg(n)); };

        QByteArray before;
        {
            // This first store writes the file that must survive. It is gone before the log
            // capture starts, so the message counts below belong to the second store alone.
            ClipMetadataStore store(support);
            for (int n = 0; n < each.entries; ++n)
                store.setGameName(QStringLiteral("Racer"), clip(n));
            store.flush();
            before = read();
            ASSERT_EQ(QJsonDocument::fromJson(before).object().size(), each.entries);
        }

        LogCapture log;
        ClipMetadataStore store(support);
        // The disk is filled after the second store has loaded the table, so the refusals fall on
        // its saves.
        ASSERT_TRUE(volume.fill("filler"));
        store.toggleFavorite(clip(0));
        store.addBookmark({QUuid::createUuid(), 2.5, "Jump"}, clip(1));
        // Doubles the table: with 3 entries this adds clips 3 to 5 and makes 6, with 600 it ends
        // at 1200. The new table is thus larger than the one on disk.
        for (int n = each.entries; n < 2 * each.entries; ++n)
            store.setGameName(QStringLiteral("Rally"), clip(n));
        // The delayed save, then two flushes (as at quit): all refused.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines("app.kelvane.Kelvane.Storage").empty(); }, Bounds::hangMs));
        store.flush();
        store.flush();

        EXPECT_EQ(read(), before) << "the old file, byte for byte";
        // The filler lies in the root of the volume, outside this folder, so clips.json has to be
        // the sole name here. Hidden files are listed to reveal temporary ones.
        EXPECT_EQ(QDir(support).entryList(QDir::Files | QDir::Hidden), QStringList {"clips.json"}) << "no half-written file left";
        EXPECT_TRUE(store.hasPendingSave());
        EXPECT_TRUE(store.metadata(clip(0)).isFavorite) << "the changes stay in memory";
        EXPECT_EQ(store.entries().size(), 2 * each.entries);
        const auto warnings = log.lines("app.kelvane.Kelvane.Storage");
        // At least three saves were refused by now, the delayed one and both flushes, yet one
        // warning is allowed.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings.front().type, QtWarningMsg);
        EXPECT_TRUE(warnings.front().text.startsWith("Could not save clip metadata: ")) << warnings.front().text.toStdString();

        // Room again: the next save writes everything, with no further change.
        ASSERT_TRUE(QFile::remove(filler));
        store.flush();
        EXPECT_FALSE(store.hasPendingSave());
        const QJsonObject saved = QJsonDocument::fromJson(read()).object();
        EXPECT_EQ(saved.size(), 2 * each.entries);
        EXPECT_TRUE(saved.value(clip(0).fileName()).toObject().value("isFavorite").toBool());
        EXPECT_EQ(saved.value(clip(1).fileName()).toObject().value("bookmarks").toArray().size(), 1);
        EXPECT_EQ(saved.value(clip(2 * each.entries - 1).fileName()).toObject().value("gameName").toString(), "Rally");
        const auto after = log.texts("app.kelvane.Kelvane.Storage");
        // Two messages in all: the warning from before and the notice of success.
        ASSERT_EQ(after.size(), 2u);
        EXPECT_TRUE(after.back().startsWith("Clip metadata saved again")) << after.back().toStdString();

        ClipMetadataStore reread(support);
        EXPECT_EQ(reread.entries(), store.entries());
    }
}

// The time the data may take to reach the disk once it has room again.
constexpr int roomAgainDeadline = Bounds::hangMs;

// Changes refused by a full disk are written once it has room again,
// without a further change, a flush or a quit: the store tries again on its
// own while they wait, and the log says so once and once more when done.
TEST_F(ClipMetadataStoreTest, ChangesRefusedByAFullDiskAreWrittenOnceItHasRoom)
{
    SmallVolume volume(1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a small volume";
    const QString support = volume.filePath("support");
    // Reads the file anew at each call, so it can be polled. A missing file gives an empty object.
    const auto saved = [&] {
        QFile file(QDir(support).filePath("clips.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    LogCapture log;
    ClipMetadataStore store(support);
    ASSERT_TRUE(volume.fill("filler"));
    store.setGameName(QStringLiteral("Racer"), a);
    store.addBookmark({QUuid::createUuid(), 2.5, "Jump"}, b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines("app.kelvane.Kelvane.Storage").empty(); }, Bounds::hangMs))
        << "the save was never tried";
    EXPECT_TRUE(store.hasPendingSave());
    EXPECT_TRUE(saved().isEmpty());

    ASSERT_TRUE(QFile::remove(volume.filePath("filler")));
    // qWaitFor() runs the event loop while it polls, which lets the store's own timers fire. The
    // test calls nothing on the store here, so a write can only come from its retry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved().size() == 2; }, roomAgainDeadline)) << "nothing written once the disk had room";
    EXPECT_EQ(saved().value(a.fileName()).toObject().value("gameName").toString(), "Racer");
    EXPECT_EQ(saved().value(b.fileName()).toObject().value("bookmarks").toArray().size(), 1);
    // Polled rather than checked once: writes run on the store's queue, so the file can be visible
    // before the store has noted the write as done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.hasPendingSave(); }, Bounds::hangMs));
    const auto lines = log.lines("app.kelvane.Kelvane.Storage");
    ASSERT_EQ(lines.size(), 2u) << "one warning however often it was tried, then one success";
    EXPECT_EQ(lines.front().type, QtWarningMsg);
    EXPECT_TRUE(lines.front().text.startsWith("Could not save clip metadata: ")) << lines.front().text.toStdString();
    EXPECT_EQ(lines.back().type, QtInfoMsg);
    EXPECT_TRUE(lines.back().text.startsWith("Clip metadata saved again")) << lines.back().text.toStdString();
}

// The same in a program killed (kill -9) as soon as the data reached the
// disk: a new clip's game name and a renamed clip's bookmark, refused while
// the disk was full, are in the file it leaves, whole.
TEST_F(ClipMetadataStoreTest, DataWrittenAfterTheDiskHasRoomOutlivesAKilledProgram)
{
    SmallVolume volume(1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a small volume";
    const QString support = volume.filePath("support");
    const QString json = QDir(support).filePath("clips.json");
    const auto saved = [&] {
        QFile file(json);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    // This name and the next must match those used in clip_metadata_child.cpp, as must "Boss" and
    // the game name below.
    const QString newClip = QStringLiteral("Chromium B.S.U. 2025-03-09 at 21.04.17.mp4");
    const QString renamed = QStringLiteral("Best run.mp4");
    const auto complete = [&](const QJsonObject &object) {
        return object.value(newClip).toObject().value("gameName").toString() == QStringLiteral("Chromium B.S.U.")
            && object.value(renamed).toObject().value("bookmarks").toArray().size() == 1
            && object.value(renamed).toObject().value("bookmarks").toArray().first().toObject().value("label").toString() == "Boss";
    };
    ASSERT_TRUE(QDir().mkpath(support)) << "the data folder is there before the disk fills";
    ASSERT_TRUE(volume.fill("filler"));

    QProcess program;
    program.start(BuildTree::built(QStringLiteral(CLIP_METADATA_CHILD)), {support});
    ASSERT_TRUE(program.waitForStarted(Bounds::hangMs));
    QByteArray errors;
    // Each read hands over just the bytes that are new, so they are gathered in errors. A message
    // split over two reads is still found, and the count at the end covers the whole run.
    const auto logged = [&](const QByteArray &text) {
        errors += program.readAllStandardError();
        return errors.contains(text);
    };
    // Also ends when the child dies, so an early crash shows at once instead of after the full
    // wait. The assertion that follows tells the two outcomes apart.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return logged("Could not save clip metadata") || program.state() != QProcess::Running; }, Bounds::hangMs));
    ASSERT_TRUE(logged("Could not save clip metadata")) << errors.constData();
    EXPECT_EQ(program.readAllStandardOutput(), "changed\n");
    EXPECT_FALSE(QFile::exists(json));

    ASSERT_TRUE(QFile::remove(volume.filePath("filler")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return complete(saved()) && logged("Clip metadata saved again"); }, roomAgainDeadline))
        << errors.constData();
    program.kill();
    ASSERT_TRUE(program.waitForFinished(Bounds::hangMs));
    // QProcess reports death by a signal as CrashExit. A NormalExit would mean that the child had
    // quit, and might have saved on its way out.
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit) << "killed, never quit";
    // Collects what was still unread when the child ended, so that the count of warnings is
    // complete.
    errors += program.readAllStandardError();
    EXPECT_EQ(errors.count("Could not save clip metadata"), 1) << errors.constData();

    EXPECT_TRUE(complete(saved()));
    EXPECT_EQ(QDir(support).entryList(QDir::Files | QDir::Hidden), QStringList {"clips.json"}) << "no half-written file left";
    const ClipMetadataStore reread(support);
    EXPECT_EQ(reread.metadata(QUrl::fromLocalFile("/clips/" + newClip)).gameName, QStringLiteral("Chromium B.S.U."));
    ASSERT_EQ(reread.bookmarks(QUrl::fromLocalFile("/clips/" + renamed)).size(), 1);
    EXPECT_EQ(reread.bookmarks(QUrl::fromLocalFile("/clips/" + renamed)).front().label, QStringLiteral("Boss"));
}

// Writes run on the store's queue: a flush returns only once the writes
// handed over before it, and its own, are on disk, in the order they were
// made.
TEST_F(ClipMetadataStoreTest, AFlushWaitsForEveryWriteAndTheLastStateWins)
{
    ClipMetadataStore store(folder());
    // Enough entries that a write takes a while.
    for (int i = 0; i < 2000; ++i)
        store.setGameName(QStringLiteral("Game %1").arg(i), clipURL(QStringLiteral("Clip %1.mp4").arg(i)));
    store.flush();
    ASSERT_EQ(fileObject().size(), 2000);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        store.setGameName(QStringLiteral("Delayed %1").arg(round), a);
        // Once the flag clears, the delayed save has been handed over and may still be writing.
        // The change and flush that follow must queue behind it: if the older table landed last,
        // the file would read "Delayed" instead of "Flushed".
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.hasPendingSave(); }, Bounds::hangMs)) << "the delayed save never started";
        store.setGameName(QStringLiteral("Flushed %1").arg(round), a);
        store.flush();

        const QJsonObject saved = fileObject();
        // The 2000 clips and a, which is the same key in every round, so the total stays at 2001.
        EXPECT_EQ(saved.size(), 2001);
        EXPECT_EQ(saved.value(a.fileName()).toObject().value("gameName").toString(), QStringLiteral("Flushed %1").arg(round));
    }
}

} // namespace
