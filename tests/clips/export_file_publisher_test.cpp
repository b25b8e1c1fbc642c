/*
 * Exercises publish(), which gives a finished export its final name: through a hard link on the
 * same volume, or through a copy that stays hidden until it is complete on another one.
 * ExportFilePublisherTest supplies a real source file, while PipedCopyTest feeds the copy from a
 * named pipe, so that a test can hold it between pieces and then stop it, race it or kill its
 * process. Tests that cannot do without a second volume skip when none can be mounted. The last
 * test covers the removal of temporary folders.
 */
#include "Kelvane/clips/export_file_publisher.h"

#include "Kelvane/clips/clip_library_startup.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/read_only_path.h"
#include "tests/support/small_volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ExportFilePublisher::Error;
using ExportFilePublisher::publish;

// The bytes repeat every 251 positions, a prime, so blocks of a power-of-two size never line up
// with the period. A block that was lost, doubled or swapped therefore shows in a comparison.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131) % 251);
    return bytes;
}

// Opening with WriteOnly truncates, so this also empties or replaces an existing file. A failed
// ASSERT leaves only this helper; the calling test runs on.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so an empty result alone does not prove that the
// file exists.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks at a link itself, not at its target. If the path is gone the status stays all zero, so its
// size reads as 0; waitForPartial() relies on that when a file vanishes after it was listed.
struct stat statusOf(const QString &path)
{
    struct stat status
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// lstat also finds a symbolic link whose target is missing, so such a link counts as existing.
bool existsAt(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

struct ExportFilePublisherTest : ::testing::Test
{
    QTemporaryDir folder;
    QString source = folder.filePath(QStringLiteral("export.mp4"));
    // The odd 17 bytes make the size no multiple of any usual block size, so the copy must handle
    // a short last piece.
    QByteArray content = pattern(3 * 1024 * 1024 + 17);

    void SetUp() override { write(source, content); }
};

TEST_F(ExportFilePublisherTest, OnTheSameVolumeALinkIsMadeAndNoBytesMove)
{
    const QString destination = folder.filePath(QStringLiteral("Clip.mp4"));
    ASSERT_TRUE(publish(source, destination));

    // The same inode and a link count of 2 prove that both names lead to one file. The source
    // keeps its name; removing it is not part of publishing.
    EXPECT_EQ(statusOf(destination).st_ino, statusOf(source).st_ino);
    EXPECT_EQ(statusOf(destination).st_nlink, 2u);
    EXPECT_EQ(read(destination), content);
}

TEST_F(ExportFilePublisherTest, AcrossVolumesTheCopyIsIdenticalAndPrivate)
{
    SmallVolume volume(16 * 1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a second volume";
    const QString destination = volume.filePath(QStringLiteral("Clip.mp4"));

    ASSERT_TRUE(publish(source, destination));

    // Confirms that two devices are involved; otherwise a link could have served and the copy
    // would go untested.
    EXPECT_NE(statusOf(destination).st_dev, statusOf(source).st_dev);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    EXPECT_EQ(statusOf(destination).st_mode & 07777, 0600u);
    EXPECT_EQ(read(destination), content);
    EXPECT_EQ(read(source), content);
}

TEST_F(ExportFilePublisherTest, AnEmptySourceGivesAnEmptyFile)
{
    SmallVolume volume(1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a second volume";
    write(source, {});
    const QString destination = volume.filePath(QStringLiteral("Empty.mp4"));

    ASSERT_TRUE(publish(source, destination));
    // Needed besides the size check, because statusOf() gives size 0 for a missing file too.
    EXPECT_TRUE(existsAt(destination));
    EXPECT_EQ(statusOf(destination).st_size, 0);
}

// Whatever is at the destination stays exactly as it was, on either path.
TEST_F(ExportFilePublisherTest, NothingExistingIsReplacedOrFollowed)
{
    SmallVolume volume(16 * 1024 * 1024);
    // The temporary folder takes the link path and the mounted volume the copy path. Without a
    // mount only the first is checked.
    QStringList roots {folder.path()};
    if (volume.isMounted())
        roots.append(volume.path());

    for (const QString &root : roots) {
        SCOPED_TRACE(root.toStdString());
        const QString file = root + QStringLiteral("/existing.mp4");
        const QString target = root + QStringLiteral("/target.mp4");
        const QString link = root + QStringLiteral("/link.mp4");
        const QString dangling = root + QStringLiteral("/dangling.mp4");
        const QString subfolder = root + QStringLiteral("/folder.mp4");
        write(file, "keep me");
        write(target, "target");
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(
            ::symlink(QFile::encodeName(root + QStringLiteral("/nowhere.mp4")).constData(), QFile::encodeName(dangling).constData()), 0);
        ASSERT_TRUE(QDir().mkdir(subfolder));

        for (const QString &destination : {file, link, dangling, subfolder}) {
            const auto published = publish(source, destination);
            ASSERT_FALSE(published);
            EXPECT_EQ(published.error(), Error::system(EEXIST));
        }
        EXPECT_EQ(read(file), "keep me");
        EXPECT_EQ(read(target), "target");
        // Creating a file through the dangling link would have made its target appear here.
        EXPECT_FALSE(existsAt(root + QStringLiteral("/nowhere.mp4")));
        EXPECT_TRUE(QDir(subfolder).isEmpty());
    }
}

TEST_F(ExportFilePublisherTest, AStopBeforehandTouchesNothing)
{
    std::stop_source stop;
    stop.request_stop();
    const QString destination = folder.filePath(QStringLiteral("Clip.mp4"));

    const auto published = publish(source, destination, stop.get_token());
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), Error::cancelled());
    EXPECT_EQ(published.error().description(), QStringLiteral("The export was cancelled."));
    EXPECT_FALSE(existsAt(destination));
}

TEST_F(ExportFilePublisherTest, AMissingSourceCreatesNothing)
{
    SmallVolume volume(1024 * 1024);
    // With a volume the copy path is tested, otherwise the link path; a missing source gives
    // ENOENT on both.
    const QString destination = (volume.isMounted() ? volume.path() : folder.path()) + QStringLiteral("/Clip.mp4");

    const auto published = publish(folder.filePath(QStringLiteral("missing.mp4")), destination);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), Error::system(ENOENT));
    EXPECT_FALSE(existsAt(destination));
}

TEST_F(ExportFilePublisherTest, AFolderWithoutWriteAccessIsRefused)
{
    QTemporaryDir locked;
    ReadOnlyPath readOnly(locked.path());
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "cannot make a folder read-only here";

    const auto published = publish(source, locked.filePath(QStringLiteral("Clip.mp4")));
    ASSERT_FALSE(published);
    // The code depends on what blocks the write: permission bits give EACCES, an immutable
    // attribute on Linux gives EPERM.
    EXPECT_TRUE(published.error().errorNumber == EACCES || published.error().errorNumber == EPERM) << published.error().errorNumber;
    EXPECT_TRUE(QDir(locked.path()).isEmpty());
}

TEST_F(ExportFilePublisherTest, AFullDiskLeavesNoPartialFile)
{
    SmallVolume volume(1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a small volume";
    const QString destination = volume.filePath(QStringLiteral("Clip.mp4"));

    // The source of 3 MiB and 17 bytes cannot fit a volume of 1 MiB, so the copy runs out of space
    // after it has started.
    const auto published = publish(source, destination);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), Error::system(ENOSPC));
    EXPECT_EQ(published.error().description(), QStringLiteral("No space left on device"));
    EXPECT_FALSE(existsAt(destination));
}

// Every name in a folder, hidden ones too.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The hidden file a copy to `destination` writes, once it holds data;
// empty when none shows up.
QString waitForPartial(const QString &destination)
{
    const QFileInfo target(destination);
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            for (const QString &name : namesIn(target.path())) {
                const QString path = target.dir().filePath(name);
                // A dot file without data does not count: callers need proof that bytes have
                // reached the disk. Names without a leading dot, such as a finished clip, are
                // passed over.
                if (name.startsWith(u'.') && statusOf(path).st_size > 0)
                    found = path;
            }
            return !found.isEmpty();
        },
        Bounds::hangMs);
    return found;
}

// The writing end of a pipe, opened once a copy opened the reading end; -1
// when `gaveUp` says the copy ended first.
int openWritingEnd(const QString &fifo, const std::function<bool()> &gaveUp)
{
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // Without O_NONBLOCK this open would wait for a reader, forever if the copy had already
        // failed. With it, a missing reader gives ENXIO, and the loop tries again every
        // millisecond, for 10,000 attempts at most.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Clearing the flags makes writes block again. A piece of 1 MiB is larger than a default
        // pipe, so a non-blocking write would take only part of it.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO || gaveUp())
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// True only if all bytes went in. An error returns -1, which never equals the size, so a reader
// that has gone gives false.
bool feed(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
}

// A copy fed through a pipe by the test, so the test decides what happens
// between pieces. The pipe's source forces the copy, as no file system
// links a pipe to another one.
class PipedCopy final
{
public:
    PipedCopy(const QString &fifo, const QString &destination, const std::stop_token &stop)
    {
        // The thread starts in the body, not in the initialiser list, because m_copy is declared
        // first: the lambda writes m_result and m_ended, which must be constructed by then.
        m_copy = std::thread([this, fifo, destination, stop] {
            m_result = publish(fifo, destination, stop);
            m_ended = true;
        });
        m_fd = openWritingEnd(fifo, [this] { return m_ended.load(); });
    }
    // Joins the thread if the test did not, for instance after a failed ASSERT. Destroying a
    // joinable std::thread would terminate the program.
    ~PipedCopy() { (void)finish(); }
    // The running thread holds this object's address, so the object must stay where it is.
    PipedCopy(const PipedCopy &) = delete;
    PipedCopy &operator=(const PipedCopy &) = delete;

    bool feed(const QByteArray &bytes) const { return m_fd >= 0 && ::feed(m_fd, bytes); }

    // Ends the input and gives the copy's outcome.
    std::optional<std::expected<void, Error>> finish()
    {
        // The pipe has to be closed before the join: the copy sees the end of its input only once
        // no writer is left, so joining first would wait forever. The exchange leaves -1, which
        // lets the destructor call this again.
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_copy.joinable())
            m_copy.join();
        return m_result;
    }

private:
    std::thread m_copy;
    // Atomic because the constructor polls it while the copy runs. m_result needs no lock, since
    // it is read only after the join.
    std::atomic<bool> m_ended = false;
    std::optional<std::expected<void, Error>> m_result;
    int m_fd = -1;
};

// The base members exist before these, and volume is declared before destination, so the
// initialisers can use both. SetUp does not call the base version, so export.mp4 is not written;
// the pipe stands in as the source.
struct PipedCopyTest : ExportFilePublisherTest
{
    SmallVolume volume {8 * 1024 * 1024};
    QString fifo = folder.filePath(QStringLiteral("pipe"));
    QString destination = volume.filePath(QStringLiteral("Clip.mp4"));
    QByteArray piece = pattern(1024 * 1024);

    void SetUp() override
    {
        if (!volume.isMounted())
            GTEST_SKIP() << "needs root to mount a second volume";
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The copy may end and close the pipe before the last piece is
        // written; that write must fail with EPIPE, not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
    }
};

// Until the copy is complete the destination's name does not exist; the
// copy is hidden, so the library does not list it.
TEST_F(PipedCopyTest, WhileCopyingOnlyAHiddenFileExistsAndTheLibraryDoesNotListIt)
{
    PipedCopy copy(fifo, destination, {});
    // Returns only when the whole piece is in the pipe. As the piece exceeds a default pipe's
    // capacity, the copy must have read most of it by then.
    ASSERT_TRUE(copy.feed(piece));
    const QString partial = waitForPartial(destination);
    ASSERT_FALSE(partial.isEmpty());

    const QString name = QFileInfo(partial).fileName();
    EXPECT_EQ(namesIn(volume.path()), QStringList {name});
    // The extension stays last and six random characters come before it, as in
    // ".Clip.partial-aB3xY9.mp4".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.Clip\\.partial-[A-Za-z0-9]{6}\\.mp4$")).match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(statusOf(partial).st_mode & 07777, 0600u);
    EXPECT_FALSE(existsAt(destination));
    ClipStore store(QUrl::fromLocalFile(volume.path()));
    std::optional<ClipStore::RefreshOutcome> listed;
    store.refresh([&](ClipStore::RefreshOutcome outcome) { listed = outcome; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed.has_value(); }, Bounds::hangMs));
    EXPECT_EQ(*listed, ClipStore::RefreshOutcome::listed);
    EXPECT_TRUE(store.clips().isEmpty());

    const QByteArray rest = pattern(2 * 1024 * 1024 + 17);
    ASSERT_TRUE(copy.feed(rest));
    const auto published = copy.finish();
    // Two layers: the optional says that the thread left an outcome, the expected inside it says
    // whether publishing worked.
    ASSERT_TRUE(published.has_value());
    ASSERT_TRUE(*published) << published->error().description().toStdString();
    EXPECT_EQ(namesIn(volume.path()), QStringList {QStringLiteral("Clip.mp4")});
    EXPECT_EQ(read(destination), piece + rest);
    EXPECT_EQ(statusOf(destination).st_mode & 07777, 0600u);
    // Without the reset the old outcome would end the wait below at once, before the second
    // listing is done.
    listed.reset();
    store.refresh([&](ClipStore::RefreshOutcome outcome) { listed = outcome; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed.has_value(); }, Bounds::hangMs));
    ASSERT_EQ(store.clips().size(), 1);
    EXPECT_EQ(store.clips().front().fileName(), QStringLiteral("Clip.mp4"));
}

TEST_F(PipedCopyTest, AStopDuringTheCopyRemovesThePartialFile)
{
    std::stop_source stop;
    PipedCopy copy(fifo, destination, stop.get_token());
    ASSERT_TRUE(copy.feed(piece));
    const QString partial = waitForPartial(destination);
    ASSERT_FALSE(partial.isEmpty());
    EXPECT_FALSE(existsAt(destination));

    stop.request_stop();
    // The next piece makes the copy look at the stop request; it fits the
    // pipe, so writing it never waits for a reader that stopped.
    (void)copy.feed(piece.left(4096));
    const auto published = copy.finish();

    ASSERT_TRUE(published.has_value());
    ASSERT_FALSE(*published);
    EXPECT_EQ(published->error(), Error::cancelled());
    EXPECT_FALSE(existsAt(partial));
    EXPECT_FALSE(existsAt(destination));
    EXPECT_TRUE(namesIn(volume.path()).isEmpty());
}

TEST_F(PipedCopyTest, AFileThatTookThePathMeanwhileSurvivesTheCleanUp)
{
    // Made on the same volume, since rename cannot cross volumes. Its name has no leading dot, so
    // waitForPartial() does not take it for the copy's file.
    const QString other = volume.filePath(QStringLiteral("other"));
    write(other, "someone else's");
    std::stop_source stop;
    PipedCopy copy(fifo, destination, stop.get_token());
    ASSERT_TRUE(copy.feed(piece));
    const QString partial = waitForPartial(destination);
    ASSERT_FALSE(partial.isEmpty());

    // The rename swaps the file behind the hidden name, while the copy keeps writing to its own,
    // now nameless file. A clean-up that went by path alone would delete the other one.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(partial).constData()), 0);
    stop.request_stop();
    (void)copy.feed(piece.left(4096));
    const auto published = copy.finish();

    ASSERT_TRUE(published.has_value());
    ASSERT_FALSE(*published);
    EXPECT_EQ(read(partial), "someone else's");
    EXPECT_FALSE(existsAt(destination));
}

// A name taken while the bytes move is kept: the finished copy is not
// named over it, and goes.
TEST_F(PipedCopyTest, ADestinationThatAppearsDuringTheCopyIsKept)
{
    PipedCopy copy(fifo, destination, {});
    ASSERT_TRUE(copy.feed(piece));
    const QString partial = waitForPartial(destination);
    ASSERT_FALSE(partial.isEmpty());

    // The copy is waiting for more input here, so the name is taken after it began and before it
    // can finish. A plain rename at the end would silently replace this file.
    write(destination, "someone else's");
    ASSERT_TRUE(copy.feed(piece));
    const auto published = copy.finish();

    ASSERT_TRUE(published.has_value());
    ASSERT_FALSE(*published);
    EXPECT_EQ(published->error(), Error::system(EEXIST));
    EXPECT_EQ(read(destination), "someone else's");
    EXPECT_EQ(namesIn(volume.path()), QStringList {QStringLiteral("Clip.mp4")});
}

// A copy killed half-way (kill -9, as a crash or a power loss would end it)
// leaves nothing under the destination's name; the library's next start
// removes the hidden file it left.
TEST_F(PipedCopyTest, AKilledCopyLeavesNoFileUnderItsNameAndItsLeftoverGoesAtStart)
{
    // A separate process is needed, as SIGKILL cannot end a single thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, so neither the fixture's destructors nor exit handlers
        // run in it; they would delete the folder the parent is still using.
        const auto published = publish(fifo, destination);
        ::_exit(published ? 0 : 1);
    }
    std::optional<int> status;
    // Polls without blocking and keeps the status, because a child can be reaped only once.
    const auto ended = [&] {
        int code = 0;
        if (!status && ::waitpid(child, &code, WNOHANG) == child)
            status = code;
        return status.has_value();
    };
    // Does nothing once the child was reaped, as its process id may belong to another process by
    // then.
    const auto kill = [&] {
        int code = 0;
        if (!status && ::kill(child, SIGKILL) == 0 && ::waitpid(child, &code, 0) == child)
            status = code;
    };
    const int fd = openWritingEnd(fifo, ended);
    // The child must be gone before the ASSERT leaves the test, or it could stay behind waiting on
    // the pipe.
    if (fd < 0)
        kill();
    ASSERT_GE(fd, 0);
    // EXPECT rather than ASSERT from here on, so that a failure still reaches the kill and the
    // close below.
    EXPECT_TRUE(feed(fd, piece));
    const QString partial = waitForPartial(destination);
    EXPECT_FALSE(existsAt(destination));
    // Killed while the pipe is still open. Closing it first would look like the end of the input,
    // and the copy could publish the single piece as a complete clip.
    kill();
    ::close(fd);
    ASSERT_FALSE(partial.isEmpty());
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the copy ended before it was killed";

    EXPECT_FALSE(existsAt(destination)) << "nothing truncated under the destination's name";
    // SIGKILL allows no clean-up, so the hidden file is still there for the library's start to
    // find.
    EXPECT_EQ(namesIn(volume.path()), QStringList {QFileInfo(partial).fileName()});

    LogCapture log;
    // Kept off the volume, so that the check for an empty volume below sees only what the copy
    // left.
    ClipMetadataStore metadata(folder.filePath(QStringLiteral("support")));
    ClipStore store(QUrl::fromLocalFile(volume.path()));
    std::optional<int> moved;
    ClipLibraryStartup::run(store, metadata, {}, [&](int count) { moved = count; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.has_value(); }, Bounds::hangMs));
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_TRUE(namesIn(volume.path()).isEmpty());
    const auto texts = log.texts("app.kelvane.Kelvane.Storage");
    EXPECT_NE(
        std::ranges::find(texts, "Removed the unfinished file of an interrupted save: " + QFileInfo(partial).fileName()), texts.end());
}

TEST(ExportFilePublisherRemovalTest, RemovesATreeWithoutFollowingLinksAndIgnoresWhatIsMissing)
{
    QTemporaryDir root;
    const QString outside = root.filePath(QStringLiteral("outside.mp4"));
    write(outside, "stays");
    const QString tree = root.filePath(QStringLiteral("Ombrix-export-X"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/inner")));
    write(tree + QStringLiteral("/export.mp4"), "temporary");
    // The link inside the tree points back to the folder above it. Following it would delete
    // outside.mp4 and lead into the tree again.
    ASSERT_EQ(::symlink(QFile::encodeName(root.path()).constData(), QFile::encodeName(tree + QStringLiteral("/inner/up")).constData()), 0);

    ExportFilePublisher::removeTemporaryItem(tree);
    EXPECT_FALSE(existsAt(tree));
    EXPECT_EQ(read(outside), "stays");

    // The path is already gone, so this call has nothing to remove and must simply return.
    ExportFilePublisher::removeTemporaryItem(tree);
    ExportFilePublisher::removeTemporaryItem(QString());
}

} // namespace
