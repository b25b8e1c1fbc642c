/*
 * Runs the FileSystem functions against a real temporary folder, fresh for each test: listing,
 * status, existence, renaming, folder creation and free space. The fixture turns short names into
 * paths inside that folder and writes and reads small files there. Most tests set up entries, call
 * one function and compare its value or its error, which is an errno number for listing and
 * renaming and a text for folder creation. Several cases change the disk between calls, so their
 * steps depend on the order.
 */
#include "platform/files/file_system.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileSystemTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_folder.filePath(name); }

    // Does not make parent folders: a name such as "clips/a.mp4" needs "clips" to exist already.
    void writeFile(const QString &name, const QByteArray &bytes = "data")
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Gives an empty array both for an empty file and for one that cannot be opened, so compare
    // against contents that are not empty.
    QByteArray readFile(const QString &name)
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_folder;
};

TEST_F(FileSystemTest, ListsVisibleEntriesWithKindSizeAndDate)
{
    // Two seconds of slack here and in the upper bound below, since file times need not agree
    // exactly with the clock read by the test.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    writeFile("clip.mp4", QByteArray(1234, 'x'));
    writeFile(".hidden.mp4");
    writeFile("skipped.txt");
    // The folder, the link and the pipe carry the same suffix as the clip, so only their kind can
    // tell them apart from it.
    ASSERT_TRUE(QDir(m_folder.path()).mkdir("folder.mp4"));
    ASSERT_EQ(::symlink(QFile::encodeName(path("clip.mp4")).constData(), QFile::encodeName(path("link.mp4")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.mp4")).constData(), 0600), 0);
    // A name that is not valid UTF-8 cannot be reached through a text path.
    const QByteArray invalid = QFile::encodeName(m_folder.path()) + "/bad\xff\xfe.mp4";
    const int fd = ::open(invalid.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const auto listed = FileSystem::listDirectory(m_folder.path(), [](const QString &name) { return !name.endsWith(".txt"); });
    ASSERT_TRUE(listed.has_value());
    std::vector<FileSystem::Entry> entries = *listed;
    // A folder is read in no promised order; the checks by index below need a sorted list.
    std::ranges::sort(entries, {}, &FileSystem::Entry::name);
    // Seven entries were made. The hidden one, the one the filter turns down and the one with the
    // invalid name drop out, which leaves four.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "clip.mp4");
    EXPECT_TRUE(entries[0].isRegularFile);
    EXPECT_EQ(entries[0].size, 1234);
    ASSERT_TRUE(entries[0].createdAt.has_value());
    EXPECT_GE(*entries[0].createdAt, before);
    EXPECT_LE(*entries[0].createdAt, QDateTime::currentDateTimeUtc().addSecs(2));
    EXPECT_EQ(entries[1].name, "folder.mp4");
    EXPECT_FALSE(entries[1].isRegularFile);
    EXPECT_EQ(entries[2].name, "link.mp4");
    EXPECT_FALSE(entries[2].isRegularFile) << "a symbolic link is not followed";
    EXPECT_EQ(entries[3].name, "pipe.mp4");
    EXPECT_FALSE(entries[3].isRegularFile);
}

TEST_F(FileSystemTest, MissingFolderIsAnErrorNotAnEmptyListing)
{
    const auto listed = FileSystem::listDirectory(path("missing"), [](const QString &) { return true; });
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), ENOENT);
    writeFile("file");
    EXPECT_EQ(FileSystem::listDirectory(path("file"), [](const QString &) { return true; }).error(), ENOTDIR);
}

// The name filter runs while the folder is being read: it stands in for
// another program acting at that moment.
TEST_F(FileSystemTest, AFolderThatGoesWhileItIsReadIsNotAListing)
{
    const QString folder = path("clips");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString name : {"a.mp4", "b.mp4"})
        writeFile("clips/" + name);

    // The rename succeeds on the first call of the filter. Should the filter run again, "clips" is
    // gone and the rename fails without effect, so its result is ignored.
    const auto moved = FileSystem::listDirectory(folder, [&](const QString &) {
        QDir(m_folder.path()).rename("clips", "moved");
        return true;
    });
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), ENOENT);

    // The first half left the folder and its files under this name, so the second half has
    // something to read and remove.
    const QString again = path("moved");
    const auto removed = FileSystem::listDirectory(again, [&](const QString &) {
        QDir(again).removeRecursively();
        return true;
    });
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), ENOENT);
}

TEST_F(FileSystemTest, StatusOfOnePath)
{
    writeFile("a.mp4", "12345");
    const auto entry = FileSystem::status(path("a.mp4"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "a.mp4");
    EXPECT_EQ(entry->size, 5);
    EXPECT_TRUE(entry->isRegularFile);
    EXPECT_FALSE(FileSystem::status(path("missing.mp4")).has_value());
}

TEST_F(FileSystemTest, ExistsSeesDanglingLinks)
{
    // The target does not exist, so a check that followed the link would report nothing there.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(path("dangling.mp4")).constData()), 0);
    EXPECT_TRUE(FileSystem::exists(path("dangling.mp4")));
    EXPECT_FALSE(FileSystem::exists(path("missing.mp4")));
}

TEST_F(FileSystemTest, RenameNeverReplaces)
{
    writeFile("old.mp4", "old");
    writeFile("taken.mp4", "taken");

    const auto refused = FileSystem::renameNoReplace(path("old.mp4"), path("taken.mp4"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), EEXIST);
    // Both contents are compared: a refusal must neither overwrite the taken name nor lose the
    // source.
    EXPECT_EQ(readFile("old.mp4"), "old");
    EXPECT_EQ(readFile("taken.mp4"), "taken");

    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(path("dangling.mp4")).constData()), 0);
    // The link leads nowhere, yet its name is taken. A test of the target alone would see the name
    // as free and replace the link.
    EXPECT_EQ(FileSystem::renameNoReplace(path("old.mp4"), path("dangling.mp4")).error(), EEXIST);

    // Works with "old.mp4" only because both refusals above left it in place.
    ASSERT_TRUE(FileSystem::renameNoReplace(path("old.mp4"), path("new.mp4")).has_value());
    EXPECT_FALSE(QFile::exists(path("old.mp4")));
    EXPECT_EQ(readFile("new.mp4"), "old");

    EXPECT_EQ(FileSystem::renameNoReplace(path("gone.mp4"), path("other.mp4")).error(), ENOENT);
}

TEST_F(FileSystemTest, CreateFolderMakesParentsAndAcceptsExistingFolders)
{
    // Success has two values: true when the folder was made, false when it was there before.
    // Comparing with false therefore also requires that there was no error.
    EXPECT_EQ(FileSystem::createFolder(path("a/b/c")), true) << "made";
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    EXPECT_EQ(FileSystem::createFolder(path("a/b/c")), false) << "already there";

    writeFile("file");
    const auto blocked = FileSystem::createFolder(path("file"));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_FALSE(blocked.error().isEmpty());
    // Here the obstacle is a parent: a regular file cannot hold a folder.
    EXPECT_FALSE(FileSystem::createFolder(path("file/below")).has_value());
}

TEST_F(FileSystemTest, AvailableCapacity)
{
    const auto capacity = FileSystem::availableCapacity(m_folder.path());
    ASSERT_TRUE(capacity.has_value());
    EXPECT_GT(*capacity, 0);
    EXPECT_FALSE(FileSystem::availableCapacity(path("missing")).has_value());
    // A volume without any size (a pseudo file system) knows nothing of room.
    EXPECT_FALSE(FileSystem::availableCapacity(QStringLiteral("/proc")).has_value());
}

} // namespace
