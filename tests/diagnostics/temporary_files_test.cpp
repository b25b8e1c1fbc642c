#include "Kelvane/diagnostics/temporary_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <semaphore>
#include <thread>

namespace {

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

TEST(TemporaryFiles, RemoveAllTakesWhatIsLeftAndNothingElse)
{
    QTemporaryDir folder;
    TemporaryFiles files;
    const QString kept = folder.filePath(QStringLiteral("kelvane-selftest-a.mp4"));
    const QString removedEarlier = folder.filePath(QStringLiteral("kelvane-audio-b.mp4"));
    const QString neverMade = folder.filePath(QStringLiteral("kelvane-untimed-c.mp4"));
    const QString foreign = folder.filePath(QStringLiteral("kelvane-other.mp4"));
    ASSERT_TRUE(touch(foreign));

    EXPECT_TRUE(files.create(kept, [&] { ASSERT_TRUE(touch(kept)); }));
    EXPECT_TRUE(files.create(removedEarlier, [&] { ASSERT_TRUE(touch(removedEarlier)); }));
    EXPECT_TRUE(files.create(neverMade, [] {}));
    files.remove(removedEarlier);
    EXPECT_FALSE(QFile::exists(removedEarlier));
    // A file of the same name made later by someone else is not ours any more.
    ASSERT_TRUE(touch(removedEarlier));

    EXPECT_FALSE(files.isClosed());
    EXPECT_TRUE(files.removeAll(std::chrono::milliseconds(0)));
    EXPECT_TRUE(files.isClosed());
    EXPECT_EQ(entries(folder.path()), QStringList({QStringLiteral("kelvane-audio-b.mp4"), QStringLiteral("kelvane-other.mp4")}));

    // Closed: nothing more is made.
    bool ran = false;
    EXPECT_FALSE(files.create(folder.filePath(QStringLiteral("kelvane-late.mp4")), [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

// The clean-up begins while a file is being made: it waits for the maker,
// then removes the file, which therefore cannot appear after it.
TEST(TemporaryFiles, RemoveAllWaitsForAFileBeingMade)
{
    QTemporaryDir folder;
    TemporaryFiles files;
    const QString clip = folder.filePath(QStringLiteral("kelvane-selftest-d.mp4"));
    std::binary_semaphore making(0);
    std::binary_semaphore finish(0);
    std::thread maker([&] {
        files.create(clip, [&] {
            making.release();
            finish.acquire();
            touch(clip);
        });
    });
    making.acquire();

    bool settled = false;
    std::thread cleaner([&] { settled = files.removeAll(std::chrono::minutes(5)); });
    while (!files.isClosed())
        std::this_thread::yield();
    finish.release(); // the file appears only now, after the clean-up began
    maker.join();
    cleaner.join();

    EXPECT_TRUE(settled);
    EXPECT_FALSE(QFile::exists(clip));
    EXPECT_EQ(entries(folder.path()), QStringList());
}

// The wait is bounded: a maker that does not finish in time does not keep
// the clean-up (and the process) alive.
TEST(TemporaryFiles, RemoveAllGivesUpOnAMakerThatDoesNotFinish)
{
    QTemporaryDir folder;
    TemporaryFiles files;
    const QString first = folder.filePath(QStringLiteral("kelvane-audio-e.mp4"));
    const QString stuck = folder.filePath(QStringLiteral("kelvane-untimed-f.mp4"));
    ASSERT_TRUE(files.create(first, [&] { ASSERT_TRUE(touch(first)); }));
    std::binary_semaphore making(0);
    std::binary_semaphore finish(0);
    std::thread maker([&] {
        files.create(stuck, [&] {
            making.release();
            finish.acquire();
        });
    });
    making.acquire();

    EXPECT_FALSE(files.removeAll(std::chrono::milliseconds(0)));
    EXPECT_FALSE(QFile::exists(first));
    finish.release();
    maker.join();
}

} // namespace
