/*
 * Checks when the visibility observer reports and in what order, using real Quick windows but
 * faked activity and covering. The fixture hands the observer its sources and a callback that
 * writes into one shared event list. A test gives the observer a parent item, changes a window or
 * a faked input, then calls take() to run the event loop and collect what was written. Reports for
 * window moves and state changes are queued, so reading the list without take() shows only what
 * happened synchronously. The last test hands the callback to a page model and looks at its
 * polling instead.
 */
#include "Kelvane/ui/workspace/capture_page_model.h"
#include "Kelvane/ui/workspace/workspace_visibility_observer.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The observer in windows of its own, with the program's activity and each
// window's covering set by the test; every report and every start and end
// of a covering watch is recorded in order.
class VisibilityObserverTest : public ViewTest
{
protected:
    void SetUp() override
    {
        // The base fixture may skip the test, and a skip inside it only returns from that
        // function. The check below stops this one too; the observer then stays null, which
        // TearDown accepts.
        ViewTest::SetUp();
        if (IsSkipped())
            return;
        observer = std::make_unique<WorkspaceVisibilityObserver>();
        observer->setSources(sources());
        observer->setOnVisibility([this](bool visible) { events.push_back(visible ? "true" : "false"); });
    }

    void TearDown() override
    {
        // Destroying the observer drops its watch and reports false, both of which write into this
        // fixture, so it goes before the base is torn down.
        observer.reset();
        ViewTest::TearDown();
    }

    WorkspaceVisibilityObserver::Sources sources()
    {
        WorkspaceVisibilityObserver::Sources result;
        result.isApplicationActive = [this] { return active; };
        result.watchOcclusion = [this](QWindow *window, std::function<void()> changed) -> std::function<bool()> {
            const QString name = window->objectName();
            events.push_back("watch " + name.toStdString());
            // Kept by window name, so a later watch on a window of the same name replaces this
            // callback. Dropping a watch does not remove the entry.
            covering[name] = std::move(changed);
            // Dropping the answer ends the watch.
            auto watch = std::shared_ptr<void>(nullptr, [this, name](void *) { events.push_back("drop " + name.toStdString()); });
            // Copies of this function share one owner through `watch`. The deleter runs even for a
            // null pointer, and only when the last copy is gone, so a watch records a single drop.
            return [this, name, watch] { return covered.value(name); };
        };
        return result;
    }

    std::unique_ptr<QQuickWindow> makeWindow(const QString &name)
    {
        auto window = std::make_unique<QQuickWindow>();
        // The name is the key for the covering maps and the event texts, so it must be set before
        // the observer enters the window.
        window->setObjectName(name);
        window->resize(300, 200);
        window->show();
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), Bounds::hangMs));
        return window;
    }

    // Runs what was queued and hands over the reports and watch events.
    std::vector<std::string> take()
    {
        // The second pass gives work posted during the first one its turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return std::exchange(events, {});
    }

    void setActive(bool value)
    {
        // Set before the signal goes out, since the observer asks isApplicationActive for the
        // value and does not get it from this fixture's signal alone.
        active = value;
        Q_EMIT qGuiApp->applicationStateChanged(value ? Qt::ApplicationActive : Qt::ApplicationInactive);
    }

    void setCovered(const QString &window, bool value)
    {
        // The value must change before the callback runs, for the same reason as in setActive. A
        // watch on this window must have begun, or the callback is an empty function and calling
        // it throws.
        covered[window] = value;
        covering[window]();
    }

    bool active = true;
    QHash<QString, bool> covered;
    QHash<QString, std::function<void()>> covering;
    std::vector<std::string> events;
    std::unique_ptr<WorkspaceVisibilityObserver> observer;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(VisibilityObserverTest, TheFirstReportComesAfterTheMoveIntoAWindow)
{
    auto window = makeWindow(QStringLiteral("one"));
    observer->setParentItem(window->contentItem());
    // Read without running the event loop: the watch begins inside setParentItem, while the report
    // waits in the queue.
    EXPECT_EQ(std::exchange(events, {}), Events {"watch one"}) << "no report during the move";
    EXPECT_EQ(take(), Events {"true"});
}

TEST_F(VisibilityObserverTest, ReportsEachChangeOfActivityMinimisingCoveringAndShowing)
{
    auto window = makeWindow(QStringLiteral("one"));
    observer->setParentItem(window->contentItem());
    take();

    // The steps build on each other, so their order matters. Activity returns while the window is
    // still covered, for example, and the answer stays false until the covering ends too.
    const struct
    {
        const char *step;
        std::function<void()> change;
        bool visible;
    } steps[] = {
        {"another program active", [&] { setActive(false); }, false},
        {"back", [&] { setActive(true); }, true},
        {"minimised", [&] { window->showMinimized(); }, false},
        {"restored", [&] { window->showNormal(); }, true},
        {"covered", [&] { setCovered(QStringLiteral("one"), true); }, false},
        {"covered and inactive", [&] { setActive(false); }, false},
        {"active again, still covered", [&] { setActive(true); }, false},
        {"uncovered", [&] { setCovered(QStringLiteral("one"), false); }, true},
        {"hidden", [&] { window->hide(); }, false},
        {"shown", [&] { window->show(); }, true},
    };
    for (const auto &step : steps) {
        step.change();
        const Events reports = take();
        ASSERT_FALSE(reports.empty()) << step.step;
        // Only the newest report counts, because one window change may raise several signals and
        // so several reports.
        EXPECT_EQ(reports.back(), step.visible ? "true" : "false") << step.step;
        EXPECT_EQ(observer->isWindowVisible(), step.visible) << step.step;
    }
}

TEST_F(VisibilityObserverTest, EqualReportsAreNotFolded)
{
    auto window = makeWindow(QStringLiteral("one"));
    observer->setParentItem(window->contentItem());
    take();
    // The program is active already, so neither call changes the answer, yet both must produce a
    // report.
    setActive(true);
    setActive(true);
    EXPECT_EQ(take(), (Events {"true", "true"}));
}

TEST_F(VisibilityObserverTest, LeavingAWindowReportsFalseAndMovingDropsTheOldWatchFirst)
{
    auto first = makeWindow(QStringLiteral("one"));
    auto second = makeWindow(QStringLiteral("two"));
    observer->setParentItem(first->contentItem());
    take();

    // Qt moves an item out of one window before it enters the next.
    observer->setParentItem(second->contentItem());
    // The false between the two watches belongs to the moment without a window; the true comes
    // from the second window.
    EXPECT_EQ(take(), (Events {"drop one", "false", "watch two", "true"}));
    // The first window's changes no longer reach the observer.
    first->hide();
    EXPECT_EQ(take(), Events {});

    observer->setParentItem(nullptr);
    EXPECT_EQ(take(), (Events {"drop two", "false"}));
    second->hide();
    EXPECT_EQ(take(), Events {});
}

TEST_F(VisibilityObserverTest, ClosingTheWindowReportsFalse)
{
    auto window = makeWindow(QStringLiteral("one"));
    observer->setParentItem(window->contentItem());
    take();
    window->close();
    const Events reports = take();
    ASSERT_FALSE(reports.empty());
    // Closing may report more than once, so the test asks for false first and no true at all, not
    // for an exact list.
    EXPECT_EQ(reports.front(), "false");
    EXPECT_EQ(std::ranges::count(reports, "true"), 0);
}

TEST_F(VisibilityObserverTest, TeardownReportsFalseOnceAndNothingQueuedArrivesLater)
{
    auto window = makeWindow(QStringLiteral("one"));
    observer->setParentItem(window->contentItem()); // the first report is still queued
    observer.reset();
    // Compared without emptying the list, which is why the next check expects the same three
    // entries again and not an empty list. A queued report that still arrived would be a fourth.
    EXPECT_EQ(events, (Events {"watch one", "drop one", "false"}));
    EXPECT_EQ(take(), (Events {"watch one", "drop one", "false"})) << "the queued report does nothing";
}

TEST_F(VisibilityObserverTest, ThePagesConsumerFollowsTheReportsAndEndsWithTheObserver)
{
    CapturePageModel page;
    page.setAppModel(&views->model());
    // From here reports no longer reach the event list as true or false; take() is called only to
    // run the queue.
    page.setObserver(observer.get()); // the page's callback replaces the test's

    auto window = makeWindow(QStringLiteral("one"));
    observer->setParentItem(window->contentItem());
    take();
    EXPECT_TRUE(views->model().isPollingStatistics());
    setActive(false);
    take();
    EXPECT_FALSE(views->model().isPollingStatistics()) << "a page nobody sees costs no polling";
    setActive(true);
    take();
    EXPECT_TRUE(views->model().isPollingStatistics());

    // The page outlives the observer here, so it must both stop polling and forget its pointer.
    observer.reset();
    EXPECT_FALSE(views->model().isPollingStatistics()) << "no consumer stays registered for a view that went";
    EXPECT_EQ(page.observer(), nullptr);
}
