/*
 * Checks that a folder watch reports changes inside a real temporary folder, follows the folder
 * when it moves, and goes quiet once it is stopped or pointed elsewhere. Each test hands the
 * watcher an action, changes the disk and then looks at what the action recorded. Actions run on
 * another thread, so results travel through atomics, and the tests poll with a time limit for what
 * must happen and pause briefly for what must not.
 */
#include "platform/files/directory_watcher.h"
#include "tests/support/bounds.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Counts change actions, which arrive on the watcher's own thread.
struct Changes
{
    // Shared with every action handed out, so the counter outlives this object. The tests declare
    // the watcher before their Changes, which is therefore destroyed first, while the watcher may
    // still hold the action.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    std::function<void()> action()
    {
        return [count = count] { count->fetch_add(1); };
    }
    int value() const { return count->load(); }
    // Read `seen` before making the change. Taken afterwards, it could already include the report,
    // and the wait would run out. One change may be reported more than once, so only growth
    // counts, not an exact number.
    bool waitForMoreThan(int seen, int timeoutMs = Bounds::hangMs) const
    {
        return QTest::qWaitFor([&] { return value() > seen; }, timeoutMs);
    }
};

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST(DirectoryWatcher, MissingFolderCannotBeWatched)
{
    QTemporaryDir root;
    DirectoryWatcher watcher;
    Changes changes;
    EXPECT_FALSE(watcher.watch(root.filePath("missing"), changes.action()));
    EXPECT_FALSE(watcher.isWatching());
    watcher.stop();
    touch(root.filePath("file"));
    EXPECT_FALSE(watcher.watch(root.filePath("file"), changes.action())) << "a file is not a folder";
}

TEST(DirectoryWatcher, ReportsEntriesAddedRemovedAndRenamed)
{
    QTemporaryDir root;
    DirectoryWatcher watcher;
    Changes changes;
    ASSERT_TRUE(watcher.watch(root.path(), changes.action()));
    EXPECT_TRUE(watcher.isWatching());

    int seen = changes.value();
    touch(root.filePath("a.mp4"));
    ASSERT_TRUE(changes.waitForMoreThan(seen)) << "create";

    seen = changes.value();
    ASSERT_TRUE(QFile::rename(root.filePath("a.mp4"), root.filePath("b.mp4")));
    ASSERT_TRUE(changes.waitForMoreThan(seen)) << "rename";

    seen = changes.value();
    ASSERT_TRUE(QFile::remove(root.filePath("b.mp4")));
    ASSERT_TRUE(changes.waitForMoreThan(seen)) << "remove";
}

TEST(DirectoryWatcher, WatchingAnotherFolderEndsTheFirstWatch)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("A"));
    ASSERT_TRUE(QDir(root.path()).mkdir("B"));
    DirectoryWatcher watcher;
    Changes first;
    Changes second;
    ASSERT_TRUE(watcher.watch(root.filePath("A"), first.action()));
    ASSERT_TRUE(watcher.watch(root.filePath("B"), second.action()));

    touch(root.filePath("A/x.mp4"));
    touch(root.filePath("B/y.mp4"));
    ASSERT_TRUE(second.waitForMoreThan(0));
    // The report from B does not prove that A has nothing on its way, so a late one gets a moment
    // to arrive.
    QTest::qWait(100);
    EXPECT_EQ(first.value(), 0);
}

TEST(DirectoryWatcher, NoActionAfterStop)
{
    QTemporaryDir root;
    DirectoryWatcher watcher;
    Changes changes;
    ASSERT_TRUE(watcher.watch(root.path(), changes.action()));
    watcher.stop();
    EXPECT_FALSE(watcher.isWatching());
    touch(root.filePath("late.mp4"));
    QTest::qWait(150);
    EXPECT_EQ(changes.value(), 0);
}

TEST(DirectoryWatcher, StopWaitsForARunningAction)
{
    QTemporaryDir root;
    DirectoryWatcher watcher;
    std::atomic<bool> inAction {false};
    std::atomic<bool> finished {false};
    ASSERT_TRUE(watcher.watch(root.path(), [&] {
        inAction = true;
        // Keeps the action busy while stop() is called. If stop() returned without waiting,
        // `finished` would still be false at the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    }));
    touch(root.filePath("slow.mp4"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inAction.load(); }, Bounds::hangMs));
    watcher.stop();
    EXPECT_TRUE(finished.load());
}

TEST(DirectoryWatcher, FollowsTheFolderWhenItIsMovedAndReportsItsRemoval)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("clips"));
    DirectoryWatcher watcher;
    Changes changes;
    ASSERT_TRUE(watcher.watch(root.filePath("clips"), changes.action()));

    int seen = changes.value();
    ASSERT_TRUE(QDir(root.path()).rename("clips", "moved"));
    ASSERT_TRUE(changes.waitForMoreThan(seen)) << "the folder itself moved";

    seen = changes.value();
    // The watch was started under the name "clips", so a report from here shows it is tied to the
    // folder and not to its old path.
    touch(root.filePath("moved/inside.mp4"));
    ASSERT_TRUE(changes.waitForMoreThan(seen)) << "changes inside the moved folder";

    seen = changes.value();
    ASSERT_TRUE(QDir(root.filePath("moved")).removeRecursively());
    ASSERT_TRUE(changes.waitForMoreThan(seen)) << "the folder itself removed";
}

} // namespace
