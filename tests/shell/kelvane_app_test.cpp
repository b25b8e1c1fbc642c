/*
 * These tests build a whole application object and check which windows it opens, how they stand on
 * the desktop and what closing them does. KelvaneApp starts as an accessory with no window,
 * KelvanePreviewApp as a regular application with its workspace window open. Each test hands over
 * a service graph, then reaches the delegate, router and model through scenes(). Windows are
 * driven by router calls, hotkey actions and close requests sent through the fixture's window
 * manager, and the tests wait for exposure or removal before they rely on it.
 */
#include "Kelvane/app/app_delegate.h"
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/kelvane_app.h"
#include "Kelvane/app/window_router.h"
#include "platform/desktop/x11_window.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/bounds.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QByteArray skipTaskbar = QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR");

class KelvaneAppTest : public ShellTest
{
protected:
    // Fills in the model alone and leaves the rest of the graph at its defaults. The application
    // receives the graph, so the tests go on to use the model through scenes() and not through the
    // fixture.
    ServiceGraph services()
    {
        ServiceGraph graph;
        graph.model = takeModel();
        return graph;
    }
};

TEST_F(KelvaneAppTest, TheTrayApplicationIsAnAccessoryWithoutAWorkspaceWindow)
{
    KelvaneApp app(services());
    KelvaneSharedScenes &scenes = app.scenes();

    EXPECT_EQ(scenes.delegate().activationPolicy(), AppDelegate::ActivationPolicy::accessory);
    EXPECT_TRUE(scenes.router().windows().isEmpty());
    // The tray application has no workspace to offer: open answers null, and the lookup after it
    // makes sure the attempt left no window behind in the router.
    EXPECT_EQ(scenes.router().open(QStringLiteral("workspace")), nullptr);
    EXPECT_EQ(scenes.router().window(QStringLiteral("workspace")), nullptr);

    // The policy's moment: the native window exists and is not shown yet.
    bool shownWhenCreated = true;
    // The flag starts out true, so a signal that never comes fails the check as well. It turns
    // false only if the platform window exists, which handle() tells, while the view is still
    // hidden.
    QObject::connect(&scenes.router(), &WindowRouter::windowCreated, &scenes.router(),
        [&](QQuickView *view) { shownWhenCreated = !view->handle() || view->isVisible(); });
    QQuickView *settings = scenes.router().open(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(shownWhenCreated);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, Bounds::hangMs));
    // An accessory's ordinary windows stay in the taskbar, the one way back
    // to them from behind a game: not on the window when it asked to be
    // mapped, where a window manager reads it, nor after.
    const auto mapped = windowManager->statesWhenMapped(std::uint32_t(settings->winId()));
    // An empty optional has no states to search, so this must stop the test before the value is
    // used.
    ASSERT_TRUE(mapped.has_value());
    EXPECT_FALSE(mapped->contains(skipTaskbar));
    EXPECT_FALSE(X11Window::states(*settings).contains(skipTaskbar));
}

TEST_F(KelvaneAppTest, ThePreviewApplicationIsRegularAndOpensTheWorkspaceWindowFirst)
{
    KelvanePreviewApp app(services());
    KelvaneSharedScenes &scenes = app.scenes();

    EXPECT_EQ(scenes.delegate().activationPolicy(), AppDelegate::ActivationPolicy::regular);
    // The test has opened nothing itself: the one window came with the construction of the
    // application, before any event loop ran.
    ASSERT_EQ(scenes.router().windows().size(), 1);
    QQuickView *workspace = scenes.router().window(QStringLiteral("workspace"));
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(workspace, Bounds::hangMs));
    EXPECT_EQ(X11Window::windowRole(*workspace), "workspace");
    EXPECT_EQ(ServerSide::title(std::uint32_t(workspace->winId())), "Ombrix");
    EXPECT_FALSE(X11Window::states(*workspace).contains(skipTaskbar));
}

TEST_F(KelvaneAppTest, TheOpenClipsHotkeyOpensTheClipsWindowBeforeAnyPanelWasShown)
{
    KelvaneApp app(services());

    // Performing the action takes the place of the key press. No panel has been shown, so the way
    // from the model to the router must be in place as soon as the application is built.
    app.scenes().model().perform(HotkeyAction::openClips);

    QQuickView *clips = app.scenes().router().window(QStringLiteral("clips"));
    ASSERT_NE(clips, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(clips, Bounds::hangMs));
}

TEST_F(KelvaneAppTest, ClosingTheLastWindowKeepsTheProgramRunning)
{
    // Qt's own default, which the application must override.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    // Built after the default is restored; in the other order the line above would undo the
    // override this test is about.
    KelvaneApp app(services());
    WindowRouter &router = app.scenes().router();
    bool reopened = false;

    // The program's own event loop: a quit would end it early with status 0.
    QTimer::singleShot(0, &router, [&] {
        // Every ending has its own status: 1 when the settings window never appears, 2 when
        // closing it does not empty the router, 7 when the inner timer was reached. An automatic
        // quit would give 0.
        QQuickView *settings = router.open(QStringLiteral("settings"));
        if (!settings || !QTest::qWaitForWindowExposed(settings, Bounds::hangMs))
            return QCoreApplication::exit(1);
        // The request comes from the window manager's side, as a user's click on the close button
        // would, rather than from a call on the view.
        windowManager->requestClose(std::uint32_t(settings->winId()));
        if (!QTest::qWaitFor([&] { return router.windows().isEmpty(); }, Bounds::hangMs))
            return QCoreApplication::exit(2);
        // The quit an automatic last-window quit posts would come first.
        QTimer::singleShot(0, &router, [&] {
            QQuickView *again = router.open(QStringLiteral("settings"));
            reopened = again && QTest::qWaitForWindowExposed(again, Bounds::hangMs);
            // Ends the loop whether or not the window came back; the flag carries that result out,
            // so the two failures can be told apart.
            QCoreApplication::exit(7);
        });
    });
    EXPECT_EQ(QApplication::exec(), 7);
    EXPECT_TRUE(reopened);
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(KelvaneAppTest, TheWorkspaceWindowTakesTheOpenClipsHotkeyAndHandsItBackWhenClosed)
{
    KelvanePreviewApp app(services());
    WindowRouter &router = app.scenes().router();
    QQuickView *workspace = router.window(QStringLiteral("workspace"));
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(workspace, Bounds::hangMs));
    // Never smaller than the workspace's least size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->minimumSize() == QSize(1040, 680); }, Bounds::hangMs));

    app.scenes().model().perform(HotkeyAction::openClips);
    // The page name belongs to the object in the root's workspace property. With the workspace
    // open the hotkey changes its page to Library, and the next check shows that no clips window
    // opened beside it.
    EXPECT_EQ(
        workspace->rootObject()->property("workspace").value<QObject *>()->property("pageName").toString(), QStringLiteral("Library"));
    EXPECT_EQ(router.window(QStringLiteral("clips")), nullptr);

    // Closed, the window and its view go; the hotkey opens the clips window again.
    windowManager->requestClose(std::uint32_t(workspace->winId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return router.window(QStringLiteral("workspace")) == nullptr; }, Bounds::hangMs));
    QTest::qWait(0);
    // Processing events outside a running event loop can leave objects waiting after deleteLater,
    // so their deletion is delivered by hand. Without it the old workspace view might still be
    // alive to take the hotkey.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.scenes().model().perform(HotkeyAction::openClips);
    QQuickView *clips = router.window(QStringLiteral("clips"));
    ASSERT_NE(clips, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(clips, Bounds::hangMs));
}

} // namespace
