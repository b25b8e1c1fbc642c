/*
 * Checks the life of an unfinished file: it is created with an extended attribute as its mark, and
 * publishing gives it its final name and takes the mark away. The test follows the file both by
 * descriptor and by path, first with the name free and then with it taken. The fixture skips the
 * test where the temporary folder cannot store such attributes.
 */
#include "platform/files/unfinished_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class UnfinishedFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        const QByteArray probe = QFile::encodeName(path(QStringLiteral("probe")));
        QFile file(path(QStringLiteral("probe")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // Tried on a real file, because support depends on the file system that holds the
        // temporary folder.
        if (::setxattr(probe.constData(), UnfinishedFile::markName, "1", 1, 0) != 0)
            GTEST_SKIP() << "the temporary folder takes no user extended attributes";
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("probe"))));
    }

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // With a size of 0 the call only returns the length of the value, or -1 if there is none, so a
    // mark with an empty value counts too.
    static bool isMarked(const QString &file)
    {
        return ::lgetxattr(QFile::encodeName(file).constData(), UnfinishedFile::markName, nullptr, 0) >= 0;
    }

    static bool isMarked(int fd) { return ::fgetxattr(fd, UnfinishedFile::markName, nullptr, 0) >= 0; }

    QTemporaryDir m_folder;
};

// The complete file loses its mark and takes its name; where the name was
// taken meanwhile it stays an unfinished file of ours, still marked, and
// the file that has the name keeps its own mark.
TEST_F(UnfinishedFileTest, PublishingUnmarksTheFileOnlyWhenItTakesItsName)
{
    const QString clip = path(QStringLiteral("Clip.mp4"));
    const auto created = UnfinishedFile::create(clip);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(isMarked(created->fd));
    ASSERT_TRUE(UnfinishedFile::publish(created->fd, created->path, clip).has_value());
    EXPECT_FALSE(isMarked(clip));
    EXPECT_FALSE(isMarked(created->fd));
    EXPECT_FALSE(QFileInfo::exists(created->path));
    ::close(created->fd);

    // The name is now held by the file published above, so this one is created for a name it
    // cannot take.
    const auto second = UnfinishedFile::create(clip);
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(::setxattr(QFile::encodeName(clip).constData(), UnfinishedFile::markName, "theirs", 6, 0), 0);
    const auto refused = UnfinishedFile::publish(second->fd, second->path, clip);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), EEXIST);
    EXPECT_TRUE(isMarked(second->fd)) << "still unfinished, still ours";
    EXPECT_TRUE(isMarked(second->path));
    // The mark was stored as six bytes without a terminator; the zeroed buffer supplies it for the
    // string comparison.
    char value[16] {};
    EXPECT_EQ(::lgetxattr(QFile::encodeName(clip).constData(), UnfinishedFile::markName, value, sizeof value), 6);
    EXPECT_STREQ(value, "theirs");
    ::close(second->fd);
}

} // namespace
