/*
 * Exercises registrations that a holder object makes on a notification center. Posts made on the
 * main thread are expected to reach matching callbacks before post returns, while a post from a
 * worker queue is awaited by pumping the event loop. Each test builds its own center, so no
 * registrations carry over.
 */
#include "platform/core/notification_observers.h"
#include "platform/core/serial_queue.h"
#include "tests/support/bounds.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

TEST(NotificationObservers, ReleasingTheHolderRemovesEveryRegistration)
{
    NotificationCenter center;
    int runs = 0;
    auto holder = std::make_unique<NotificationObservers>(center);
    holder->observe(QStringLiteral("a"), [&] { ++runs; });
    holder->observe(QStringLiteral("b"), [&] { ++runs; });
    holder->observe(QStringLiteral("c"), [&] { ++runs; });
    EXPECT_EQ(holder->count(), 3u);

    center.post(QStringLiteral("a"));
    center.post(QStringLiteral("c"));
    center.post(QStringLiteral("unrelated"));
    EXPECT_EQ(runs, 2); // delivered in the same turn on the main thread

    // Destroying the holder is the only unregistering step; the center itself lives on and still
    // accepts posts.
    holder.reset();
    center.post(QStringLiteral("a"));
    center.post(QStringLiteral("b"));
    center.post(QStringLiteral("c"));
    // Pumping gives any delivery that was queued instead of run at once a chance to show up in the
    // count.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
}

TEST(NotificationObservers, ASenderFilterRunsOnlyForThatSender)
{
    NotificationCenter center;
    QObject expected, other;
    int fromExpected = 0, fromAnyone = 0;
    NotificationObservers holder(center);
    holder.observe(QStringLiteral("changed"), &expected, [&] { ++fromExpected; });
    holder.observe(QStringLiteral("changed"), [&] { ++fromAnyone; });

    // The post from other reaches only the unfiltered callback, the one from expected reaches
    // both, and the one without a sender again only the unfiltered one, giving 1 and 3.
    center.post(QStringLiteral("changed"), &other);
    center.post(QStringLiteral("changed"), &expected);
    center.post(QStringLiteral("changed"));
    EXPECT_EQ(fromExpected, 1);
    EXPECT_EQ(fromAnyone, 3);
}

TEST(NotificationObservers, PostsFromOtherThreadsRunOnTheMainThread)
{
    NotificationCenter center;
    bool ranOnMain = false;
    int runs = 0;
    NotificationObservers holder(center);
    holder.observe(QStringLiteral("done"), [&] {
        ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++runs;
    });
    {
        SerialQueue queue("app.kelvane.test");
        queue.async([&] { center.post(QStringLiteral("done")); });
    }
    QElapsedTimer timer;
    timer.start();
    // The callback should run inside processEvents on this thread, so runs can be a plain int.
    while (runs == 0 && timer.elapsed() < Bounds::hangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ranOnMain);
}
