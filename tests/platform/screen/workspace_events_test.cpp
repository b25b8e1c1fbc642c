/*
 * Changes the X client list and active window through X11TestWindow and checks which notification
 * names WorkspaceEvents posts through its center. Each step alters one or both lists, then drains
 * the spy with posted(), so a step's expectation covers only what came since the previous one. The
 * steps build on each other: the windows and lists left by one are the starting state of the next.
 */
#include "platform/screen/workspace_events.h"

#include "tests/support/bounds.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class WorkspaceEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        X11TestWindow::setClientList({});
        X11TestWindow::setActiveWindow(0);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp skipped or failed, so the check is repeated
        // before X is touched.
        if (TestServices::missingX11().empty()) {
            X11TestWindow::setClientList({});
            X11TestWindow::setActiveWindow(0);
        }
    }

    // The names posted once `count` came, after a further moment to show
    // any more (or, with none expected, any at all).
    static QStringList posted(QSignalSpy &spy, qsizetype count = 0)
    {
        (void)QTest::qWaitFor([&] { return spy.size() >= count; }, Bounds::hangMs);
        // With count 0 the wait above returns at once, so this pause is the whole time in which an
        // unwanted notification can show up.
        QTest::qWait(150);
        QStringList names;
        for (const QList<QVariant> &arguments : spy)
            names.append(arguments.at(0).toString());
        spy.clear();
        return names;
    }
};

} // namespace

TEST_F(WorkspaceEventsTest, LaunchQuitAndActivationFromTheWindowManagersLists)
{
    WorkspaceEvents events;
    ASSERT_TRUE(events.isWatching());
    QSignalSpy spy(&events.center(), &NotificationCenter::posted);

    // Two windows share process 1001, so the steps below can tell counting by process from
    // counting by window.
    X11TestWindow first({.title = "first", .pid = 1001});
    X11TestWindow second({.title = "second", .pid = 1001});
    X11TestWindow other({.title = "other", .pid = 1002});
    X11TestWindow anonymous({.title = "no process"});
    EXPECT_EQ(posted(spy), QStringList()) << "windows outside the client list are no applications yet";

    X11TestWindow::setClientList({first.id()});
    EXPECT_EQ(posted(spy, 1), QStringList {WorkspaceEvents::didLaunchApplication});
    X11TestWindow::setClientList({first.id(), second.id(), anonymous.id()});
    EXPECT_EQ(posted(spy), QStringList()) << "a second window of a running process launches nothing";

    X11TestWindow::setActiveWindow(first.id());
    EXPECT_EQ(posted(spy, 1), QStringList {WorkspaceEvents::didActivateApplication});
    X11TestWindow::setActiveWindow(second.id());
    EXPECT_EQ(posted(spy), QStringList()) << "the same process stays active";

    X11TestWindow::setClientList({first.id(), second.id(), other.id()});
    X11TestWindow::setActiveWindow(other.id());
    EXPECT_EQ(posted(spy, 2), (QStringList {WorkspaceEvents::didLaunchApplication, WorkspaceEvents::didActivateApplication}));

    // Both windows of 1001 leave in one update, yet a single termination is expected.
    X11TestWindow::setClientList({other.id()});
    EXPECT_EQ(posted(spy, 1), QStringList {WorkspaceEvents::didTerminateApplication});
    X11TestWindow::setClientList({});
    X11TestWindow::setActiveWindow(0);
    EXPECT_EQ(posted(spy, 1), QStringList {WorkspaceEvents::didTerminateApplication});
}

TEST(WorkspaceEventsWithoutX, StaysQuiet)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    WorkspaceEvents events;
    // Restored before the check so later tests in this process find their display again; an empty
    // value is left unset.
    if (!saved.isEmpty())
        qputenv("DISPLAY", saved);
    EXPECT_FALSE(events.isWatching());
}
