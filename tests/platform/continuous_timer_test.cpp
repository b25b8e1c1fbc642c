/*
 * Checks that a timer runs its handler once, that a cancel or a new start drops the pending
 * handler, and that a single shot dies with its context object. Handlers run from the event loop,
 * so the tests wait with qWaitFor() and qWait().
 */
#include "platform/core/continuous_timer.h"
#include "tests/support/bounds.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

TEST(ContinuousTimer, FiresOnceAfterItsDelay)
{
    ContinuousTimer timer;
    int fired = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    timer.start(50ms, [&] { ++fired; });
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, Bounds::hangMs));
    // Slightly below the 50 ms asked for, to allow for timer rounding.
    EXPECT_GE(elapsed.elapsed(), 45);
    EXPECT_FALSE(timer.isActive());
    // Twice the delay, enough for a repeating timer to fire again.
    QTest::qWait(100);
    EXPECT_EQ(fired, 1);
}

TEST(ContinuousTimer, ACancelledOrRestartedTimerRunsOnlyTheLastHandler)
{
    ContinuousTimer timer;
    QStringList fired;
    timer.start(20ms, [&] { fired << QStringLiteral("first"); });
    timer.cancel();
    EXPECT_FALSE(timer.isActive());
    timer.start(0ms, [&] { fired << QStringLiteral("second"); }); // zero still fires
    // No event loop has run since the zero-delay start, so that handler is still pending and gets
    // replaced.
    timer.start(30ms, [&] { fired << QStringLiteral("third"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.contains(QStringLiteral("third")); }, Bounds::hangMs));
    EXPECT_EQ(fired, QStringList {QStringLiteral("third")});
}

TEST(ContinuousTimer, ASingleShotDiesWithItsContext)
{
    // Both are due at once; the one whose context is gone before then never
    // fires, however late a loaded machine runs the other.
    bool keptFired = false;
    bool goneFired = false;
    QObject kept;
    auto gone = std::make_unique<QObject>();
    ContinuousTimer::singleShot(&kept, 30ms, [&] { keptFired = true; });
    ContinuousTimer::singleShot(gone.get(), 30ms, [&] { goneFired = true; });
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keptFired; }, Bounds::hangMs));
    QTest::qWait(100);
    EXPECT_FALSE(goneFired);
}
