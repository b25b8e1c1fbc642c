/*
 * Runs ClipStore against real files in a temporary folder: listing, durations, naming, renaming,
 * trashing, posters, copying and folder watching. A refresh reads durations away from the test's
 * thread and publishes later, so tests wait with refreshAndWait or qWaitFor before looking at the
 * list. Where the number or timing of reads matters, a CountingReader replaces the media reader
 * and can hold a pass open while the test changes something under it. Watcher tests start watching
 * first and then let other processes or plain writes change the folder.
 */
#include "Kelvane/clips/clip_store.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "platform/desktop/clipboard.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ClipFixtures::copyRealClip;
using ClipFixtures::fileNames;
using ClipFixtures::refreshAndWait;
using ClipFixtures::writeFile;
using Outcome = ClipStore::RefreshOutcome;

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A duration reader that counts its calls and the most that ran at once,
// and can be held until released.
struct CountingReader
{
    // Held by shared pointer, because a reader function keeps using it on other threads and may
    // outlive the CountingReader it came from. The mutex guards the fields against those threads.
    struct State
    {
        std::mutex mutex;
        std::condition_variable released;
        bool held = false;
        int calls = 0;
        int running = 0;
        int mostRunning = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    // Copied into the function when reader() is called, so setting it afterwards has no effect on
    // that store.
    std::chrono::milliseconds delay {0};

    // A read is counted on entry, before it waits, so running() == 1 tells a test that a read has
    // started and is parked. The result is 7.5 and not 0, because a duration of 0 is read again on
    // each pass and would upset the call counts.
    ClipStore::DurationReader reader()
    {
        return [state = state, delay = delay](const QString &) {
            std::unique_lock lock(state->mutex);
            ++state->calls;
            state->mostRunning = std::max(state->mostRunning, ++state->running);
            // The predicate lets an unheld read straight through and puts a spuriously woken one
            // back to sleep.
            state->released.wait(lock, [&] { return !state->held; });
            // Sleeping with the mutex held would make the reads take turns, and mostRunning could
            // not show them overlapping.
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
            --state->running;
            return 7.5;
        };
    }
    void hold()
    {
        std::lock_guard lock(state->mutex);
        state->held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(state->mutex);
            state->held = false;
        }
        state->released.notify_all();
    }
    int calls() const
    {
        std::lock_guard lock(state->mutex);
        return state->calls;
    }
    int running() const
    {
        std::lock_guard lock(state->mutex);
        return state->running;
    }
};

class ClipStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // deleteClip moves files to the Trash; a private one keeps the tests out of the user's own
        // and lets them look inside.
        m_trash = ClipFixtures::usePrivateTrash(m_root);
        QDir().mkpath(folder());
    }

    QString folder() const { return m_root.filePath("clips"); }
    QString path(const QString &name) const { return QDir(folder()).filePath(name); }
    QUrl folderURL() const { return QUrl::fromLocalFile(folder()); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // Makes a clip without going through a listing. The file need not exist: its size is then 0,
    // and the insert tests use such clips.
    Clip clipFor(const QString &name) const
    {
        return ClipFixtures::makeClip(path(name), QDateTime::currentDateTimeUtc(), QFileInfo(path(name)).size(), 0);
    }

    QTemporaryDir m_root;
    QString m_trash;
};

// Counts the passes a store ran, by its loading flag going up and down.
int passesSeen(const QSignalSpy &loading)
{
    // The flag changes twice for a finished pass: 2 signals give 1, and 3 give 2, the second pass
    // being still under way.
    return int(loading.count() + 1) / 2;
}

// Constructing a store neither creates nor lists the folder, so a caller has to ask for that.
// Until something is copied the change count is -1, and there is no metadata until setMetadata.
TEST_F(ClipStoreTest, StartsWithoutTouchingTheDisk)
{
    ClipStore store(QUrl::fromLocalFile(m_root.filePath("not yet")));
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.storageError().has_value());
    EXPECT_EQ(store.lastCopyChangeCount(), -1);
    EXPECT_FALSE(store.isWatching());
    EXPECT_EQ(store.metadata(), nullptr);
    EXPECT_EQ(store.totalSize(), 0);
    EXPECT_FALSE(QFile::exists(m_root.filePath("not yet")));
}

TEST_F(ClipStoreTest, ListsRealClipsWithTheirDurationsNewestFirst)
{
    copyRealClip(path("first.mp4"), 1.5);
    // Keeps the two files' dates apart; with equal ones the newest-first order asserted below
    // would not be settled.
    QTest::qWait(20);
    copyRealClip(path("second.MP4"), 3);
    ClipStore store(folderURL());
    QSignalSpy clipsChanged(&store, &ClipStore::clipsChanged);
    QSignalSpy loading(&store, &ClipStore::isLoadingChanged);

    EXPECT_EQ(refreshAndWait(store), Outcome::listed);
    ASSERT_EQ(fileNames(store.clips()), (QStringList {"second.MP4", "first.mp4"}));
    EXPECT_NEAR(store.clips()[0].duration, 3, 0.1);
    EXPECT_NEAR(store.clips()[1].duration, 1.5, 0.1);
    EXPECT_EQ(store.clips()[1].fileSize, QFileInfo(path("first.mp4")).size());
    EXPECT_LE(std::abs(store.clips()[1].createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(store.totalSize(), QFileInfo(path("first.mp4")).size() + QFileInfo(path("second.MP4")).size());
    EXPECT_EQ(clipsChanged.count(), 1);
    EXPECT_EQ(loading.count(), 2) << "loading while the pass ran";
    EXPECT_FALSE(store.isLoading());

    EXPECT_EQ(refreshAndWait(store), Outcome::listed);
    EXPECT_EQ(clipsChanged.count(), 1) << "an unchanged folder publishes nothing new";
}

TEST_F(ClipStoreTest, ListsOnlyRegularMp4FilesAndSurvivesBadOnes)
{
    copyRealClip(path("real.mp4"), 1.5);
    writeFile(path("empty.mp4"), {});
    writeFile(path("text.mp4"), "this is not a movie\n");
    QFile real(path("real.mp4"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    writeFile(path("truncated.mp4"), real.read(real.size() / 3));
    writeFile(path("other.mov"), "x");
    writeFile(path(".hidden.mp4"), "x");
    ASSERT_TRUE(QDir(folder()).mkdir("folder.mp4"));
    ASSERT_EQ(::symlink(QFile::encodeName(path("real.mp4")).constData(), QFile::encodeName(path("link.mp4")).constData()), 0);
    // Opening a FIFO for reading blocks until a writer turns up, so the listing must reject it by
    // type; opening it would hang the pass.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.mp4")).constData(), 0600), 0);
    // The byte 0xFF cannot occur in UTF-8, so this name has no QString that leads back to the
    // file, and it must be left out.
    const QByteArray invalid = QFile::encodeName(folder()) + "/bad\xff.mp4";
    ::close(::open(invalid.constData(), O_CREAT | O_WRONLY, 0600));
    // A huge sparse file named like a clip: read quickly as no movie.
    QFile huge(path("huge.mp4"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(qint64(20) * 1024 * 1024 * 1024));
    huge.close();
    const QString odd = QStringLiteral("-rf \"quoted\" <b>x <i>$(true) ; 'newline'\n.mp4");
    copyRealClip(path(odd), 3);

    ClipStore store(folderURL());
    EXPECT_EQ(refreshAndWait(store), Outcome::listed);
    EXPECT_EQ(sorted(fileNames(store.clips())), sorted({"real.mp4", "empty.mp4", "text.mp4", "truncated.mp4", "huge.mp4", odd}));
    // Being unreadable is no reason to leave a file out: it stays in the list with duration 0, and
    // just the two real movies have a positive one.
    for (const Clip &clip : store.clips()) {
        const bool readable = clip.fileName() == "real.mp4" || clip.fileName() == odd;
        EXPECT_EQ(clip.duration > 0, readable) << clip.fileName().toStdString();
    }
    ::unlink(invalid.constData()); // no text path reaches it, so the temporary folder could not remove it
}

TEST_F(ClipStoreTest, UnchangedFilesAreNotOpenedAgain)
{
    for (const QString name : {"a.mp4", "b.mp4"})
        writeFile(path(name), "x");
    CountingReader counter;
    ClipStore store(folderURL(), std::nullopt, nullptr, counter.reader());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    EXPECT_EQ(counter.calls(), 2);
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    EXPECT_EQ(counter.calls(), 2) << "the second pass opened a media file";

    writeFile(path("b.mp4"), "grown");
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    // Two reads in the first pass, none in the second, and one now: b.mp4 went from 1 to 5 bytes,
    // while a.mp4 kept its known duration.
    EXPECT_EQ(counter.calls(), 3);
    const auto b = std::ranges::find(store.clips(), url("b.mp4"), &Clip::url);
    ASSERT_NE(b, store.clips().end());
    EXPECT_EQ(b->fileSize, 5);
}

TEST_F(ClipStoreTest, FilesWithoutADurationAreTriedAgainEachPass)
{
    writeFile(path("broken.mp4"), "not yet a movie");
    ClipStore store(folderURL());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    ASSERT_EQ(store.clips().size(), 1);
    EXPECT_EQ(store.clips()[0].duration, 0);

    // The same size and date, but now a readable movie: only possible
    // because a duration of 0 is never trusted.
    copyRealClip(path("replacement.mp4"), 1.5);
    ASSERT_TRUE(QFile::remove(path("broken.mp4")));
    ASSERT_TRUE(QFile::rename(path("replacement.mp4"), path("broken.mp4")));
    // The clip had duration 0 after the first pass, so this pass reads the file again and finds
    // the movie's length.
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    ASSERT_EQ(store.clips().size(), 1);
    EXPECT_NEAR(store.clips()[0].duration, 1.5, 0.1);
}

TEST_F(ClipStoreTest, AtMostEightFilesAreReadAtOnce)
{
    for (int i = 0; i < 20; ++i)
        writeFile(path(QStringLiteral("clip %1.mp4").arg(i)), "x");
    CountingReader counter;
    // Long enough for reads to overlap. Without it one could finish before the next began, and the
    // lower bound of two would be down to chance.
    counter.delay = std::chrono::milliseconds(30);
    ClipStore store(folderURL(), std::nullopt, nullptr, counter.reader());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    EXPECT_EQ(store.clips().size(), 20);
    EXPECT_EQ(counter.calls(), 20);
    EXPECT_LE(counter.state->mostRunning, 8);
    EXPECT_GE(counter.state->mostRunning, 2) << "the reads ran side by side";
}

// Destroying the store in mid-pass must discard reads that have not begun, and its callback must
// not run. With at most eight reads at once, 200 reads of 5 ms need 25 rounds or 125 ms; the store
// is given about 10 ms, so far fewer than 100 should start.
TEST_F(ClipStoreTest, AStoreThatGoesSkipsItsQueuedWork)
{
    for (int i = 0; i < 200; ++i)
        writeFile(path(QStringLiteral("clip %1.mp4").arg(i)), "x");
    CountingReader counter;
    counter.delay = std::chrono::milliseconds(5);
    {
        ClipStore store(folderURL(), std::nullopt, nullptr, counter.reader());
        store.refresh([](Outcome) { ADD_FAILURE() << "a pass of a store that is gone reported back"; });
        QTest::qWait(10);
    }
    EXPECT_LT(counter.calls(), 100);
    QTest::qWait(50); // a late post would land here
}

TEST_F(ClipStoreTest, AVanishedFolderListsNothingAndSetsNoError)
{
    writeFile(path("a.mp4"), "x");
    ClipStore store(folderURL());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    ASSERT_EQ(store.clips().size(), 1);

    // Renaming makes the path vanish as an unmounted disk would. The outcome tells the caller,
    // while storageError stays unset and the list is emptied.
    ASSERT_TRUE(QDir(m_root.path()).rename("clips", "unmounted"));
    EXPECT_EQ(refreshAndWait(store), Outcome::folderUnreadable);
    EXPECT_TRUE(store.clips().isEmpty()) << "its files are gone with it";
    EXPECT_FALSE(store.storageError().has_value());
}

TEST_F(ClipStoreTest, AClipInsertedDuringAPassStaysWhileItsFileExists)
{
    writeFile(path("listed.mp4"), "x");
    CountingReader counter;
    counter.hold();
    ClipStore store(folderURL(), std::nullopt, nullptr, counter.reader());
    std::optional<Outcome> outcome;
    store.refresh([&](Outcome result) { outcome = result; });
    // A read in progress means the folder has been listed already, so the file written next cannot
    // be part of this pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.running() == 1; }, Bounds::hangMs));

    // Saved while the folder was being listed: not in this pass's listing.
    writeFile(path("saved.mp4"), "new");
    store.insert(clipFor("saved.mp4"));
    Clip gone = clipFor("saved.mp4");
    gone.url = url("gone.mp4");
    store.insert(gone);
    EXPECT_EQ(fileNames(store.clips()), (QStringList {"gone.mp4", "saved.mp4"}));

    counter.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, Bounds::hangMs));
    // When the pass ends, an inserted clip missing from its listing stays only if its file is
    // there: saved.mp4 has one, while gone.mp4 has none and is dropped.
    EXPECT_EQ(sorted(fileNames(store.clips())), (QStringList {"listed.mp4", "saved.mp4"}));
}

TEST_F(ClipStoreTest, InsertTakesOnlyClipsOfItsFolderOnceAtTheHead)
{
    ClipStore store(folderURL());
    Clip outside = clipFor("x.mp4");
    outside.url = QUrl::fromLocalFile(m_root.filePath("elsewhere/x.mp4"));
    store.insert(outside);
    EXPECT_TRUE(store.clips().isEmpty());

    Clip first = clipFor("first.mp4");
    Clip second = clipFor("second.mp4");
    store.insert(first);
    store.insert(second);
    // Inserting first again moves it to the head and adds no second entry: second, first becomes
    // first, second.
    store.insert(first);
    EXPECT_EQ(fileNames(store.clips()), (QStringList {"first.mp4", "second.mp4"}));

    Clip dotted = clipFor("third.mp4");
    dotted.url = QUrl::fromLocalFile(folder() + "/sub/../third.mp4");
    store.insert(dotted);
    EXPECT_EQ(store.clips().size(), 3) << "the same folder written another way";
}

TEST_F(ClipStoreTest, DestinationNamesCountUpOnCollision)
{
    ClipStore store(folderURL());
    const QDateTime date(QDate(2025, 3, 9), QTime(21, 4, 17));
    const QUrl first = store.destinationURL(QStringLiteral("Racer"), date);
    EXPECT_EQ(first, url("Racer 2025-03-09 at 21.04.17.mp4"));
    EXPECT_FALSE(QFile::exists(first.toLocalFile())) << "nothing is created";

    // destinationURL reserves nothing, so the name counts as taken only once something is there.
    // The counter starts at (2) and goes on to (3).
    writeFile(first.toLocalFile(), "x");
    const QUrl second = store.destinationURL(QStringLiteral("Racer"), date);
    EXPECT_EQ(second, url("Racer 2025-03-09 at 21.04.17 (2).mp4"));
    writeFile(second.toLocalFile(), "x");
    EXPECT_EQ(store.destinationURL(QStringLiteral("Racer"), date), url("Racer 2025-03-09 at 21.04.17 (3).mp4"));
    EXPECT_EQ(store.destinationURL(std::nullopt, date), url("Ombrix 2025-03-09 at 21.04.17.mp4"));

    // A dangling link takes the name too: nothing is written through it.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(path("Ombrix 2025-03-09 at 21.04.17.mp4")).constData()), 0);
    // QFile::exists follows links and says false for a dangling one, so the name check has to look
    // at the link itself.
    EXPECT_EQ(store.destinationURL(std::nullopt, date), url("Ombrix 2025-03-09 at 21.04.17 (2).mp4"));
}

TEST_F(ClipStoreTest, EnsureDirectoryExistsCreatesOrExplains)
{
    ClipStore store(QUrl::fromLocalFile(m_root.filePath("new/clips")));
    EXPECT_TRUE(store.ensureDirectoryExists());
    EXPECT_TRUE(QFileInfo(m_root.filePath("new/clips")).isDir());
    EXPECT_TRUE(store.availableCapacity().has_value());

    writeFile(m_root.filePath("blocker"), "a file where the folder should be");
    ClipStore blocked(QUrl::fromLocalFile(m_root.filePath("blocker/My Clips")));
    QSignalSpy errors(&blocked, &ClipStore::storageErrorChanged);
    EXPECT_FALSE(blocked.ensureDirectoryExists());
    EXPECT_EQ(blocked.storageErrorText(), "Ombrix can't write to My Clips. Choose a different folder in Settings.");
    EXPECT_FALSE(blocked.availableCapacity().has_value());
    blocked.beginWatching();
    EXPECT_FALSE(blocked.isWatching());
    // One signal for the whole sequence: the failed beginWatching leaves the same error standing
    // and does not announce it again.
    EXPECT_EQ(errors.count(), 1);
}

TEST_F(ClipStoreTest, AnAccessErrorKeepsTheFolderUntouched)
{
    const QString text
        = QStringLiteral("Reconnect your clips folder with Choose… to restore access. Your saved clips have not been moved.");
    ClipStore store(QUrl::fromLocalFile(m_root.filePath("granted")), text);
    QSignalSpy loading(&store, &ClipStore::isLoadingChanged);
    EXPECT_EQ(store.storageErrorText(), text);
    // An access error stops refresh before a pass begins: the outcome is reported, but the loading
    // flag does not move and the folder is not created.
    EXPECT_EQ(refreshAndWait(store), Outcome::accessError);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_FALSE(store.ensureDirectoryExists());
    store.beginWatching();
    EXPECT_FALSE(store.isWatching());
    EXPECT_FALSE(QFile::exists(m_root.filePath("granted")));
}

TEST_F(ClipStoreTest, SettingTheSameFolderAgainChangesNothing)
{
    writeFile(path("a.mp4"), "x");
    CountingReader counter;
    ClipStore store(folderURL(), std::nullopt, nullptr, counter.reader());
    store.beginWatching();
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    ASSERT_EQ(store.clips().size(), 1);

    QSignalSpy clipsChanged(&store, &ClipStore::clipsChanged);
    QSignalSpy loading(&store, &ClipStore::isLoadingChanged);
    store.setDirectory(folderURL(), std::nullopt);
    QTest::qWait(100);
    EXPECT_EQ(clipsChanged.count(), 0);
    EXPECT_EQ(loading.count(), 0);

    // The same folder with another access error starts over.
    store.setDirectory(folderURL(), QStringLiteral("No access."));
    // Directory and access error are compared together: the same folder with a new error drops the
    // list and the watch.
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_EQ(store.storageErrorText(), "No access.");
    EXPECT_FALSE(store.isWatching());
}

TEST_F(ClipStoreTest, APassForAnOldFolderPublishesNothing)
{
    writeFile(path("old.mp4"), "x");
    const QString other = m_root.filePath("other");
    QDir().mkpath(other);
    writeFile(QDir(other).filePath("new.mp4"), "x");

    CountingReader counter;
    counter.hold();
    ClipStore store(folderURL(), std::nullopt, nullptr, counter.reader());
    std::optional<Outcome> oldPass;
    store.refresh([&](Outcome result) { oldPass = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.running() == 1; }, Bounds::hangMs));

    // Switching while the old pass is parked in a read makes that pass stale. Its callback still
    // runs, with dropped, so a waiting caller is answered, and its clips are not published.
    store.setDirectory(QUrl::fromLocalFile(other), std::nullopt);
    EXPECT_EQ(store.directory(), QUrl::fromLocalFile(other));
    counter.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return oldPass.has_value(); }, Bounds::hangMs));
    EXPECT_EQ(*oldPass, Outcome::dropped);
    // setDirectory starts the new folder's pass by itself; no refresh is called here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading(); }, Bounds::hangMs));
    EXPECT_EQ(fileNames(store.clips()), QStringList {"new.mp4"});
}

TEST_F(ClipStoreTest, RenameSanitisesCountsUpAndCarriesMetadata)
{
    // Declared before the store, which is handed a pointer to it, so the store is destroyed first.
    ClipMetadataStore metadata(m_root.filePath("support"));
    writeFile(path("Racer 2025-03-09 at 21.04.17.mp4"), "clip");
    writeFile(path("Taken.mp4"), "other");
    ClipStore store(folderURL());
    store.setMetadata(&metadata);
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    const Clip clip = *std::ranges::find(store.clips(), url("Racer 2025-03-09 at 21.04.17.mp4"), &Clip::url);
    metadata.toggleFavorite(clip.url);

    EXPECT_FALSE(store.rename(clip, "Racer 2025-03-09 at 21.04.17").has_value()) << "the same name";
    EXPECT_FALSE(store.rename(clip, "  \n\t ").has_value()) << "a blank name";
    EXPECT_FALSE(store.rename(clip, "").has_value());

    // The ends are trimmed and the slash, which would name a subfolder, becomes a dash. Metadata
    // is keyed by file name, so the favourite mark has to move from the old key to a-b.mp4.
    const auto renamed = store.rename(clip, "  a/b  ");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->url, url("a-b.mp4"));
    EXPECT_EQ(renamed->fileSize, clip.fileSize);
    EXPECT_TRUE(QFile::exists(path("a-b.mp4")));
    EXPECT_FALSE(QFile::exists(clip.path()));
    EXPECT_TRUE(metadata.metadata(renamed->url).isFavorite);
    EXPECT_FALSE(metadata.entries().contains(clip.fileName()));
    EXPECT_TRUE(std::ranges::find(store.clips(), renamed->url, &Clip::url) != store.clips().end());

    const auto collided = store.rename(*renamed, "Taken");
    ASSERT_TRUE(collided.has_value());
    EXPECT_EQ(collided->url, url("Taken (2).mp4"));
    QFile taken(path("Taken.mp4"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "other") << "never replaced";
}

TEST_F(ClipStoreTest, RenameTakesAnyTextAsPlainFileNameText)
{
    writeFile(path("clip.mp4"), "clip");
    ClipStore store(folderURL());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    Clip clip = store.clips()[0];
    // Characters are replaced one for one, so each quote, slash and angle bracket becomes a dash.
    // The lone surrogate 0xDC00 has no UTF-8 form and turns into the replacement character. A name
    // with a leading dot would be hidden from the listing and gives way to the fallback stem. Of
    // the 400 characters in the last case 66 are kept: 198 bytes, where a 67th would make 201.
    const struct
    {
        QString name;
        QString file;
    } cases[] = {
        {"first line\nsecond line", "first line-second line.mp4"}, {"\"quoted\" & <b>bold</b>", "-quoted- & -b-bold--b-.mp4"},
        {"-rf --help", "-rf --help.mp4"}, {".dotfile", "Ombrix.mp4"},
        {QString("bad") + QChar(0xDC00), QString("bad") + QChar(QChar::ReplacementCharacter) + ".mp4"},
        {QString(400, QChar(0x4E2D)), QString(66, QChar(0x4E2D)) + ".mp4"}, // three bytes each, cut to fit
    };
    for (const auto &item : cases) {
        const auto renamed = store.rename(clip, item.name);
        ASSERT_TRUE(renamed.has_value()) << item.name.toStdString();
        EXPECT_EQ(renamed->fileName(), item.file);
        EXPECT_TRUE(QFile::exists(renamed->path())) << item.file.toStdString();
        clip = *renamed;
    }
}

TEST_F(ClipStoreTest, AFailedRenameExplainsAndChangesNothing)
{
    writeFile(path("clip.mp4"), "clip");
    ClipStore store(folderURL());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    const QList<Clip> before = store.clips();
    // Removed behind the store's back: its list still has the clip, the rename on disk fails, and
    // the list must stay as it was.
    ASSERT_TRUE(QFile::remove(path("clip.mp4")));
    EXPECT_FALSE(store.rename(before[0], "new name").has_value());
    EXPECT_EQ(store.storageErrorText(), "Couldn't rename clip.");
    EXPECT_EQ(store.clips(), before);
}

TEST_F(ClipStoreTest, DeleteMovesToTheTrashAndForgets)
{
    ClipMetadataStore metadata(m_root.filePath("support"));
    copyRealClip(path("a.mp4"), 1.5);
    writeFile(path("b.mp4"), "b");
    ClipStore store(folderURL());
    store.setMetadata(&metadata);
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    const Clip a = *std::ranges::find(store.clips(), url("a.mp4"), &Clip::url);
    const Clip b = *std::ranges::find(store.clips(), url("b.mp4"), &Clip::url);
    metadata.setGameName(QStringLiteral("Racer"), a.url);

    // With its file gone, b cannot be moved to the Trash. The failed delete keeps it listed,
    // though no file is left.
    ASSERT_TRUE(QFile::remove(b.path()));
    EXPECT_FALSE(store.deleteClip(b));
    EXPECT_EQ(store.storageErrorText(), "Couldn't move b to the Trash.");
    EXPECT_EQ(store.clips().size(), 2) << "the list is unchanged";

    EXPECT_TRUE(store.deleteClip(a));
    EXPECT_FALSE(QFile::exists(a.path()));
    EXPECT_TRUE(QFile::exists(QDir(m_trash).filePath("a.mp4")));
    // The freedesktop.org Trash keeps a .trashinfo record for the file, holding its original path,
    // which a file manager needs to restore it.
    EXPECT_TRUE(QFileInfo(QDir(m_trash).filePath("../info/a.mp4.trashinfo")).isFile());
    EXPECT_EQ(fileNames(store.clips()), QStringList {"b.mp4"});
    EXPECT_FALSE(metadata.entries().contains("a.mp4"));
    EXPECT_EQ(store.storageErrorText(), "Couldn't move b to the Trash.") << "a later success does not clear the earlier failure";
}

TEST_F(ClipStoreTest, PostersAreMadeCachedAndDroppedWithTheirClips)
{
    copyRealClip(path("a.mp4"), 1.5);
    ClipStore store(folderURL());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    const Clip clip = store.clips()[0];

    std::optional<QImage> poster;
    store.thumbnail(clip, [&](const QImage &image) { poster = image; });
    // An uncached poster is delivered through the event loop, so nothing can have arrived before
    // the wait below runs it.
    EXPECT_FALSE(poster.has_value()) << "made off the main thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return poster.has_value(); }, Bounds::hangMs));
    ASSERT_FALSE(poster->isNull());
    EXPECT_EQ(poster->size(), QSize(64, 48)) << "small clips are not scaled up";

    std::optional<QImage> cached;
    store.thumbnail(clip, [&](const QImage &image) { cached = image; });
    ASSERT_TRUE(cached.has_value()) << "a cached poster comes at once";
    // Equal cache keys mean both QImages share the same pixels, so the poster was not decoded a
    // second time.
    EXPECT_EQ(cached->cacheKey(), poster->cacheKey());

    ASSERT_TRUE(store.deleteClip(clip));
    std::optional<QImage> after;
    store.thumbnail(clip, [&](const QImage &image) { after = image; });
    EXPECT_FALSE(after.has_value()) << "the cache entry went with the clip";
    ASSERT_TRUE(QTest::qWaitFor([&] { return after.has_value(); }, Bounds::hangMs));
    // A failure is reported as a null image; the callback still runs, so a caller is not left
    // waiting.
    EXPECT_TRUE(after->isNull()) << "its file is in the Trash";
}

TEST_F(ClipStoreTest, AFailedPosterIsNotCached)
{
    ClipStore store(folderURL());
    writeFile(path("later.mp4"), "not yet");
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    const Clip clip = store.clips()[0];
    std::optional<QImage> first;
    store.thumbnail(clip, [&](const QImage &image) { first = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, Bounds::hangMs));
    EXPECT_TRUE(first->isNull());

    copyRealClip(path("later.mp4"), 1.5);
    std::optional<QImage> second;
    // The clip is the one listed before the movie was written: the poster is made from what is at
    // its path now, without a refresh.
    store.thumbnail(clip, [&](const QImage &image) { second = image; });
    EXPECT_FALSE(second.has_value()) << "nothing was cached, so it is made again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, Bounds::hangMs));
    EXPECT_FALSE(second->isNull());
}

TEST_F(ClipStoreTest, APosterGoesWhenItsFileChanges)
{
    copyRealClip(path("a.mp4"), 1.5);
    ClipStore store(folderURL());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    std::optional<QImage> poster;
    store.thumbnail(store.clips()[0], [&](const QImage &image) { poster = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return poster.has_value(); }, Bounds::hangMs));
    ASSERT_FALSE(poster->isNull());

    // Another file under the same name: the cached poster was of the old one.
    copyRealClip(path("a.mp4"), 3);
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    std::optional<QImage> again;
    store.thumbnail(store.clips()[0], [&](const QImage &image) { again = image; });
    EXPECT_FALSE(again.has_value()) << "made anew, not taken from the cache";
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.has_value(); }, Bounds::hangMs));
    EXPECT_FALSE(again->isNull());
}

TEST_F(ClipStoreTest, CopyRemembersTheClipboardChange)
{
    copyRealClip(path("a.mp4"), 1.5);
    ClipStore store(folderURL());
    QSignalSpy changed(&store, &ClipStore::lastCopyChangeCountChanged);
    store.copy(url("a.mp4"));
    EXPECT_EQ(store.lastCopyChangeCount(), Clipboard::changeCount());
    EXPECT_EQ(changed.count(), 1);
    // The store keeps the count of its own copy. Once another copy is made the clipboard's count
    // moves on and the two differ, which tells that this clip is no longer what was copied last.
    const int afterCopy = store.lastCopyChangeCount();
    Clipboard::copyFile(path("something else.mp4"));
    EXPECT_NE(Clipboard::changeCount(), afterCopy) << "the compression step can tell the clipboard moved on";
    EXPECT_EQ(store.lastCopyChangeCount(), afterCopy);
}

class WatchedClipStoreTest : public ClipStoreTest
{
protected:
    // Waits for the list to hold exactly these file names.
    bool waitForList(const ClipStore &store, QStringList expected, int timeoutMs = Bounds::hangMs)
    {
        // Sorted here and below, so the wait compares names regardless of the list's order. It
        // also waits for loading to end; an empty expectation is met at once if the list is
        // already empty and idle.
        expected.sort();
        return QTest::qWaitFor([&] { return sorted(fileNames(store.clips())) == expected && !store.isLoading(); }, timeoutMs);
    }
};

TEST_F(WatchedClipStoreTest, OtherProgramsCopyingMovingAndRemovingShowUp)
{
    // Outside the watched folder but under the same root, so the later mv is a rename with no data
    // written in the clips folder.
    copyRealClip(m_root.filePath("outside.mp4"), 1.5);
    ClipStore store(folderURL());
    store.beginWatching();
    ASSERT_TRUE(store.isWatching());
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);

    ASSERT_EQ(QProcess::execute("cp", {m_root.filePath("outside.mp4"), path("copied.mp4")}), 0);
    ASSERT_TRUE(waitForList(store, {"copied.mp4"}));
    EXPECT_NEAR(store.clips()[0].duration, 1.5, 0.1) << "listed once the copy was complete";

    ASSERT_EQ(QProcess::execute("mv", {path("copied.mp4"), path("moved.mp4")}), 0);
    ASSERT_TRUE(waitForList(store, {"moved.mp4"}));

    ASSERT_EQ(QProcess::execute("mv", {m_root.filePath("outside.mp4"), path("moved in.mp4")}), 0);
    ASSERT_TRUE(waitForList(store, {"moved.mp4", "moved in.mp4"}));

    ASSERT_EQ(QProcess::execute("rm", {path("moved.mp4")}), 0);
    ASSERT_TRUE(waitForList(store, {"moved in.mp4"}));
}

TEST_F(WatchedClipStoreTest, ABurstOfChangesCausesOneRefreshAfterItEnds)
{
    ClipStore store(folderURL());
    store.beginWatching();
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    QSignalSpy loading(&store, &ClipStore::isLoadingChanged);

    for (int i = 0; i < 5; ++i) {
        writeFile(path(QStringLiteral("clip %1.mp4").arg(i)), "x");
        // Each gap of 100 ms has to be shorter than the store's quiet period, and each write has
        // to start that period afresh; otherwise a refresh would fall within the roughly 500 ms of
        // the loop.
        QTest::qWait(100);
    }
    EXPECT_EQ(loading.count(), 0) << "no refresh while changes keep coming";
    ASSERT_TRUE(waitForList(store, {"clip 0.mp4", "clip 1.mp4", "clip 2.mp4", "clip 3.mp4", "clip 4.mp4"}));
    // Gives a surplus second refresh the time to show itself before passes are counted.
    QTest::qWait(400);
    EXPECT_EQ(passesSeen(loading), 1);
}

TEST_F(WatchedClipStoreTest, RenamingTheWatchedFolderEmptiesTheList)
{
    writeFile(path("a.mp4"), "x");
    ClipStore store(folderURL());
    store.beginWatching();
    ASSERT_EQ(refreshAndWait(store), Outcome::listed);
    ASSERT_EQ(store.clips().size(), 1);

    // The folder itself moves and nothing inside it changes, so the watcher has to notice that its
    // own path is gone.
    ASSERT_TRUE(QDir(m_root.path()).rename("clips", "moved away"));
    ASSERT_TRUE(waitForList(store, {}));
}

TEST_F(WatchedClipStoreTest, ChangingFolderWatchesTheNewOne)
{
    const QString other = m_root.filePath("other");
    ClipStore store(folderURL());
    store.beginWatching();
    // Watching was on, so the change of folder creates the new one, lists it and moves the watch
    // there without another beginWatching.
    store.setDirectory(QUrl::fromLocalFile(other), std::nullopt);
    EXPECT_TRUE(QFileInfo(other).isDir()) << "the new folder is created";
    ASSERT_TRUE(waitForList(store, {}));

    // Written first, to the folder no longer watched; if the old listing were still in use, this
    // name would show up.
    writeFile(path("old folder.mp4"), "x");
    writeFile(QDir(other).filePath("new folder.mp4"), "x");
    ASSERT_TRUE(waitForList(store, {"new folder.mp4"}));
}

} // namespace
