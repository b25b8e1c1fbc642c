/*
 * Checks that closures posted from a worker queue run on the main thread in a later event loop
 * turn, and that deleting a post's context object cancels it.
 */
#include "platform/core/main_thread.h"
#include "platform/core/serial_queue.h"
#include "tests/support/bounds.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(MainThread, PostRunsOnTheMainThreadInALaterTurn)
{
    ASSERT_TRUE(MainThread::isCurrent());
    std::atomic<bool> ran = false;
    bool onMain = false;
    {
        SerialQueue queue("app.kelvane.test");
        queue.async([&] {
            EXPECT_FALSE(MainThread::isCurrent());
            MainThread::post([&] {
                onMain = MainThread::isCurrent();
                ran = true;
            });
        });
    }
    EXPECT_FALSE(ran); // not before the main loop turns
    QElapsedTimer timer;
    timer.start();
    // Events are pumped by hand; the time limit turns a lost post into a failed expectation
    // instead of an endless loop.
    while (!ran && timer.elapsed() < Bounds::hangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
}

TEST(MainThread, PostToADestroyedContextIsDropped)
{
    bool ran = false;
    auto *context = new QObject;
    MainThread::post(context, [&] { ran = true; });
    // Deleted before events are pumped, while the closure is still pending.
    delete context;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}
