/*
 * Checks that exports count as active from the first begin() until each token it returned has gone
 * to end(), with isActiveChanged sent only when that answer flips.
 */
#include "Kelvane/clips/editor_export_activity.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(EditorExportActivityTest, StaysActiveUntilEveryJobHasEnded)
{
    EditorExportActivity activity;
    QSignalSpy changes(&activity, &EditorExportActivity::isActiveChanged);
    EXPECT_FALSE(activity.isActive());

    const QUuid first = activity.begin();
    const QUuid second = activity.begin();
    EXPECT_NE(first, second);
    EXPECT_TRUE(activity.isActive());

    activity.end(first);
    EXPECT_TRUE(activity.isActive());
    activity.end(second);
    EXPECT_FALSE(activity.isActive());

    // Only the real changes are announced.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}

TEST(EditorExportActivityTest, UnknownOrRepeatedEndChangesNothing)
{
    EditorExportActivity activity;
    const QUuid token = activity.begin();
    // The spy is attached after begin(), so the change to active is not recorded and the single
    // count below is the change back.
    QSignalSpy changes(&activity, &EditorExportActivity::isActiveChanged);

    activity.end(QUuid::createUuid());
    EXPECT_TRUE(activity.isActive());

    activity.end(token);
    activity.end(token);
    EXPECT_FALSE(activity.isActive());
    EXPECT_EQ(changes.count(), 1);

    // A null id while nothing runs must not push the state below idle or send a signal.
    activity.end(QUuid());
    EXPECT_FALSE(activity.isActive());
    EXPECT_EQ(changes.count(), 1);
}

TEST(EditorExportActivityTest, SharedIsOneInstance)
{
    // Comparing addresses shows that both calls return the same object, not equal copies.
    EXPECT_EQ(&EditorExportActivity::shared(), &EditorExportActivity::shared());
}
