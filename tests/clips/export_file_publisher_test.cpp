#include "Kelvane/clips/export_file_publisher.h"

#include "tests/support/read_only_path.h"
#include "tests/support/small_volume.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ExportFilePublisher::Error;
using ExportFilePublisher::publish;

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131) % 251);
    return bytes;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat statusOf(const QString &path)
{
    struct stat status
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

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
    QByteArray content = pattern(3 * 1024 * 1024 + 17);

    void SetUp() override { write(source, content); }
};

TEST_F(ExportFilePublisherTest, OnTheSameVolumeALinkIsMadeAndNoBytesMove)
{
    const QString destination = folder.filePath(QStringLiteral("Clip.mp4"));
    ASSERT_TRUE(publish(source, destination));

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

    EXPECT_NE(statusOf(destination).st_dev, statusOf(source).st_dev);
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
    EXPECT_TRUE(existsAt(destination));
    EXPECT_EQ(statusOf(destination).st_size, 0);
}

// Whatever is at the destination stays exactly as it was, on either path.
TEST_F(ExportFilePublisherTest, NothingExistingIsReplacedOrFollowed)
{
    SmallVolume volume(16 * 1024 * 1024);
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
    EXPECT_TRUE(published.error().errorNumber == EACCES || published.error().errorNumber == EPERM) << published.error().errorNumber;
    EXPECT_TRUE(QDir(locked.path()).isEmpty());
}

TEST_F(ExportFilePublisherTest, AFullDiskLeavesNoPartialFile)
{
    SmallVolume volume(1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a small volume";
    const QString destination = volume.filePath(QStringLiteral("Clip.mp4"));

    const auto published = publish(source, destination);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), Error::system(ENOSPC));
    EXPECT_EQ(published.error().description(), QStringLiteral("No space left on device"));
    EXPECT_FALSE(existsAt(destination));
}

// A copy fed through a pipe, so the test decides what happens between
// pieces: the pipe's writer runs `between` once the destination holds data.
struct InterruptedCopy
{
    QString fifo;
    QString destination;
    std::function<void()> between;

    std::expected<void, Error> run(const std::stop_token &stop)
    {
        // The copy may stop and close the pipe before the last piece is
        // written; that write must fail with EPIPE, not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
        std::thread writer([this] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const QByteArray piece = pattern(1024 * 1024);
            ASSERT_EQ(::write(fd, piece.constData(), std::size_t(piece.size())), piece.size());
            while (statusOf(destination).st_size == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            between();
            // The next piece makes the copy look at the stop request; it fits
            // the pipe, so writing it never waits for a reader that stopped.
            (void)::write(fd, piece.constData(), 4096);
            ::close(fd);
        });
        auto result = publish(fifo, destination, stop);
        writer.join();
        return result;
    }
};

TEST_F(ExportFilePublisherTest, AStopDuringTheCopyRemovesThePartialFile)
{
    SmallVolume volume(8 * 1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a second volume";
    const QString fifo = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    std::stop_source stop;
    InterruptedCopy copy {fifo, volume.filePath(QStringLiteral("Clip.mp4")), [&] { stop.request_stop(); }};
    const auto published = copy.run(stop.get_token());

    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), Error::cancelled());
    EXPECT_FALSE(existsAt(copy.destination));
}

TEST_F(ExportFilePublisherTest, AFileThatTookThePathMeanwhileSurvivesTheCleanUp)
{
    SmallVolume volume(8 * 1024 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a second volume";
    const QString fifo = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString other = volume.filePath(QStringLiteral("other"));
    write(other, "someone else's");

    std::stop_source stop;
    InterruptedCopy copy {fifo, volume.filePath(QStringLiteral("Clip.mp4")), {}};
    copy.between = [&] {
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(copy.destination).constData()), 0);
        stop.request_stop();
    };
    const auto published = copy.run(stop.get_token());

    ASSERT_FALSE(published);
    EXPECT_EQ(read(copy.destination), "someone else's");
}

TEST(ExportFilePublisherRemovalTest, RemovesATreeWithoutFollowingLinksAndIgnoresWhatIsMissing)
{
    QTemporaryDir root;
    const QString outside = root.filePath(QStringLiteral("outside.mp4"));
    write(outside, "stays");
    const QString tree = root.filePath(QStringLiteral("Ombrix-export-X"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/inner")));
    write(tree + QStringLiteral("/export.mp4"), "temporary");
    ASSERT_EQ(::symlink(QFile::encodeName(root.path()).constData(), QFile::encodeName(tree + QStringLiteral("/inner/up")).constData()), 0);

    ExportFilePublisher::removeTemporaryItem(tree);
    EXPECT_FALSE(existsAt(tree));
    EXPECT_EQ(read(outside), "stays");

    ExportFilePublisher::removeTemporaryItem(tree);
    ExportFilePublisher::removeTemporaryItem(QString());
}

} // namespace
