/*
 * These tests check which activation policy an AppDelegate starts with, what switching it does to
 * open windows, and when the program may quit. The policy tests run on the shell fixture and read
 * the window states back through X11. The policy follows the constructor flag and is checked once
 * applicationDidFinishLaunching has run. The termination test opens no window:
 * applicationShouldTerminate is static and takes no argument, so the test puts one active update
 * controller after another into a known state and asks again.
 */
#include "Kelvane/app/app_delegate.h"
#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/window_router.h"
#include "platform/desktop/x11_window.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/bounds.h"

#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Policy = AppDelegate::ActivationPolicy;
using Reply = AppDelegate::TerminateReply;

const QByteArray skipTaskbar = QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR");

class AppDelegateTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that call, so it has to be
        // asked for here before a shell is built on a half-made fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        makeShell(false);
    }
};

// The taskbar is the only way back to a window lost behind a game, so the
// ordinary windows stay listed under either policy and across a switch.
TEST_F(AppDelegateTest, OrdinaryWindowsStayInTheTaskbarUnderEitherPolicy)
{
    AppDelegate delegate(false);
    delegate.applicationDidFinishLaunching();
    ASSERT_EQ(delegate.activationPolicy(), Policy::accessory);
    QQuickView *settings = router->open(QStringLiteral("settings"));
    QQuickView *player = router->openPlayer(QUrl::fromLocalFile(QStringLiteral("/nowhere/clip.mp4")));
    ASSERT_TRUE(settings && player);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, Bounds::hangMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player, Bounds::hangMs));

    EXPECT_TRUE(delegate.setActivationPolicy(Policy::regular));
    EXPECT_EQ(delegate.activationPolicy(), Policy::regular);
    // The result tells whether anything changed: accessory to regular gives true, regular again
    // gives false, and the way back below gives true.
    EXPECT_FALSE(delegate.setActivationPolicy(Policy::regular));
    // Opened between the two switches, so the final loop covers windows that lived through both
    // and one that was created under the regular policy.
    QQuickView *clips = router->open(QStringLiteral("clips"));
    ASSERT_TRUE(clips && QTest::qWaitForWindowExposed(clips, Bounds::hangMs));
    EXPECT_TRUE(delegate.setActivationPolicy(Policy::accessory));

    // A round trip to the server, so a state set by either switch has landed.
    QTest::qWait(200);
    for (QQuickView *window : {settings, player, clips})
        EXPECT_FALSE(X11Window::states(*window).contains(skipTaskbar)) << window->title().toStdString();
}

TEST_F(AppDelegateTest, WorkspaceModeLaunchesRegular)
{
    AppDelegate delegate(true);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(delegate.activationPolicy(), Policy::regular);
}

// The software updater of a public release, reduced to what quitting asks.
class QuietUpdater final : public SoftwareUpdater
{
public:
    // The empty bodies leave the controller's state to the calls the test makes itself: no check
    // starts and nothing is reported back from here.
    void start() override { }
    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override { }
    void checkForUpdates() override { }
};

TEST(AppDelegateTermination, QuittingIsRefusedOnlyWhileTheUpdateControllerForbidsIt)
{
    // A controller left active by an earlier test would decide the answers below, so none may
    // exist at the start.
    ASSERT_EQ(AppUpdateController::active(), nullptr);
    EXPECT_EQ(AppDelegate::applicationShouldTerminate(), Reply::terminateNow) << "no update controller";

    const struct
    {
        const char *name;
        bool installing;
        bool holdsInstall; // a relaunch came while unsafe and waits
        // What the controller's callback reports by the time quitting is asked, not while an
        // install is being held.
        UpdateSafety safety;
        Reply reply;
    } cases[] = {
        {"idle", false, false, {}, Reply::terminateNow},
        {"idle while capturing", false, false, {.captureActive = true}, Reply::terminateNow},
        {"installing, safe", true, false, {}, Reply::terminateNow},
        {"installing, capturing", true, false, {.captureActive = true}, Reply::terminateCancel},
        {"installing, saving", true, false, {.savingReplay = true}, Reply::terminateCancel},
        {"installing, exporting", true, false, {.exportingClip = true}, Reply::terminateCancel},
        {"installing with a held install, safe", true, true, {}, Reply::terminateCancel},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        // A row with a held install starts out capturing, so that shouldPostponeRelaunch has a
        // reason to return true. The last row then ends with the same safety as "installing, safe"
        // yet expects terminateCancel: the held install alone makes the difference.
        UpdateSafety safety {.captureActive = item.holdsInstall};
        AppUpdateController controller(true, [](SoftwareUpdaterDelegate &) { return std::make_unique<QuietUpdater>(); });
        // The callback refers to the local variable, so the later assignment reaches the
        // controller. The variable is declared first and therefore outlives it.
        controller.start([&safety] { return safety; });
        ASSERT_EQ(AppUpdateController::active(), &controller);
        if (item.holdsInstall) {
            ASSERT_TRUE(controller.shouldPostponeRelaunch([] {}));
        }
        if (item.installing)
            controller.willRelaunchApplication();
        // Has to follow the hold and the relaunch call; set earlier, the last row would be safe
        // already and have nothing to postpone.
        safety = item.safety;

        EXPECT_EQ(AppDelegate::applicationShouldTerminate(), item.reply);
    }
    // Each controller is destroyed at the end of its loop pass, and the active pointer must be
    // cleared with it.
    EXPECT_EQ(AppUpdateController::active(), nullptr);
    EXPECT_EQ(AppDelegate::applicationShouldTerminate(), Reply::terminateNow) << "the controller went";
}

} // namespace
