// The visibility observer in real windows on the session's X server, where
// no compositor runs: covering comes from the server's VisibilityNotify.
#include "Kelvane/ui/workspace/workspace_visibility_observer.h"
#include "platform/screen/window_occlusion_watcher.h"
#include "tests/support/bounds.h"
#include "tests/support/test_services.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class VisibilityWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        if (QGuiApplication::platformName() != u"xcb")
            GTEST_SKIP() << "needs the xcb platform";
        if (WindowOcclusionWatcher::isCompositing())
            GTEST_SKIP() << "a compositor runs on this display";
    }

    std::unique_ptr<QQuickWindow> makeWindow(QRect frame)
    {
        auto window = std::make_unique<QQuickWindow>();
        window->setFlag(Qt::FramelessWindowHint);
        window->setGeometry(frame);
        window->setColor(Qt::darkCyan);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), Bounds::hangMs));
        return window;
    }

    // Waits until the newest report is `visible`.
    bool waitForReport(bool visible)
    {
        return QTest::qWaitFor([&] { return !reports.empty() && reports.back() == visible; }, Bounds::hangMs);
    }

    std::vector<bool> reports;
};

} // namespace

TEST_F(VisibilityWindowTest, AWindowCoveredByAnotherIsNotVisibleUntilUncovered)
{
    auto window = makeWindow({100, 100, 320, 240});
    WorkspaceVisibilityObserver observer;
    WorkspaceVisibilityObserver::Sources sources = WorkspaceVisibilityObserver::systemSources();
    // Activity follows the input focus here, which no window manager hands out.
    sources.isApplicationActive = [] { return true; };
    observer.setSources(sources);
    observer.setOnVisibility([&](bool visible) { reports.push_back(visible); });
    observer.setParentItem(window->contentItem());
    ASSERT_TRUE(waitForReport(true));

    // A window over all of it.
    auto cover = makeWindow({50, 50, 500, 400});
    ASSERT_TRUE(waitForReport(false));
    EXPECT_FALSE(observer.isWindowVisible());

    cover->hide();
    ASSERT_TRUE(waitForReport(true));

    // Only partly covered: still seen.
    cover->setGeometry(300, 300, 400, 300);
    cover->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(cover.get(), Bounds::hangMs));
    QTest::qWait(100); // the server's notices for the new window
    EXPECT_TRUE(observer.isWindowVisible());

    window->hide();
    ASSERT_TRUE(waitForReport(false));
}

TEST_F(VisibilityWindowTest, TheWatchOfAWindowEndsWithIt)
{
    auto window = makeWindow({100, 100, 320, 240});
    auto watcher = std::make_unique<WindowOcclusionWatcher>(std::uint32_t(window->winId()));
    ASSERT_TRUE(watcher->isWatching());
    EXPECT_FALSE(watcher->isObscured()) << "uncovered until the server says otherwise";
    auto cover = makeWindow({0, 0, 640, 480});
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->isObscured(); }, Bounds::hangMs));
    cover.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher->isObscured(); }, Bounds::hangMs));

    // A window the server does not know: nothing is watched, nothing breaks.
    WindowOcclusionWatcher none(0);
    EXPECT_FALSE(none.isWatching());
    EXPECT_FALSE(none.isObscured());
}
