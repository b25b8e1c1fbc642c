#include "platform/screen/shareable_content.h"

#include "tests/support/child_process.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const ScreenWindow *findWindow(const ShareableContent &content, uint32_t id)
{
    for (const auto &window : content.windows) {
        if (window.id == id)
            return &window;
    }
    return nullptr;
}

class ShareableContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        X11TestWindow::setClientList({});
    }
    void TearDown() override
    {
        if (TestServices::missingX11().empty())
            X11TestWindow::setClientList({});
    }
};

} // namespace

TEST_F(ShareableContentTest, ListsTheRandRMonitorOfTheTestScreen)
{
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value()) << content.error().description().toStdString();
    ASSERT_EQ(content->displays.size(), 1u);
    const ScreenDisplay &display = content->displays.front();
    EXPECT_NE(display.id, 0u);
    EXPECT_EQ(display.name, QStringLiteral("screen"));
    EXPECT_EQ(display.frame, QRect(0, 0, 1920, 1080));
}

TEST_F(ShareableContentTest, DescribesAWindowAndItsApplication)
{
    X11TestWindow window({.frame = {150, 120, 400, 300},
        .title = "Game \xE2\x80\x94 Level 1",
        .pid = getpid(),
        .instanceName = "game",
        .className = "GameClass"});
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    const ScreenWindow *listed = findWindow(*content, window.id());
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->title, QString::fromUtf8("Game \xE2\x80\x94 Level 1"));
    EXPECT_EQ(listed->frame, QRect(150, 120, 400, 300));
    EXPECT_EQ(listed->pid, getpid());
    EXPECT_EQ(listed->instanceName, QStringLiteral("game"));
    EXPECT_EQ(listed->className, QStringLiteral("GameClass"));
    EXPECT_TRUE(listed->isOnScreen);
    EXPECT_EQ(listed->layer, WindowLayer::normal);
    ASSERT_TRUE(listed->owningApplication.has_value());
    EXPECT_EQ(listed->owningApplication->pid, getpid());
    EXPECT_EQ(listed->owningApplication->applicationName, QStringLiteral("GameClass"));
    EXPECT_TRUE(listed->owningApplication->bundleIdentifier.isEmpty()); // no Flatpak, desktop or Steam identity
    ASSERT_FALSE(content->applications.empty());
    int ownEntries = 0;
    for (const auto &application : content->applications)
        ownEntries += application.pid == getpid();
    EXPECT_EQ(ownEntries, 1);
}

TEST_F(ShareableContentTest, HiddenAndOutlyingWindowsAreOffScreen)
{
    X11TestWindow unmapped({.title = "hidden", .map = false});
    X11TestWindow outlying({.frame = {2500, 100, 300, 300}, .title = "far away"});
    const auto onScreen = ShareableContent::current(true);
    ASSERT_TRUE(onScreen.has_value());
    EXPECT_EQ(findWindow(*onScreen, unmapped.id()), nullptr);
    EXPECT_EQ(findWindow(*onScreen, outlying.id()), nullptr);

    const auto all = ShareableContent::current(false);
    ASSERT_TRUE(all.has_value());
    ASSERT_NE(findWindow(*all, unmapped.id()), nullptr);
    EXPECT_FALSE(findWindow(*all, unmapped.id())->isOnScreen);
    ASSERT_NE(findWindow(*all, outlying.id()), nullptr);
    EXPECT_FALSE(findWindow(*all, outlying.id())->isOnScreen);
}

TEST_F(ShareableContentTest, TitlesLoseControlCharactersButKeepMarkupAsText)
{
    X11TestWindow window({.title = "\x1b[31mEvil\x07 <b>bold</b> &amp;\nnext\tline"});
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    ASSERT_NE(findWindow(*content, window.id()), nullptr);
    EXPECT_EQ(findWindow(*content, window.id())->title, QStringLiteral("[31mEvil <b>bold</b> &amp;nextline"));

    X11TestWindow huge({.title = QByteArray(10000, 'x')});
    const auto again = ShareableContent::current(true);
    ASSERT_TRUE(again.has_value());
    ASSERT_NE(findWindow(*again, huge.id()), nullptr);
    EXPECT_EQ(findWindow(*again, huge.id())->title.size(), 1024);
    EXPECT_EQ(ShareableContent::cleanTitle("\xff\xfe ok"), QStringLiteral("\uFFFD\uFFFD ok"));
}

TEST_F(ShareableContentTest, AProcessIDOfAnotherMachineIsNotAnOwner)
{
    X11TestWindow remote({.title = "remote", .pid = getpid(), .clientMachine = "some-other-host.example"});
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    const ScreenWindow *listed = findWindow(*content, remote.id());
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->pid, 0);
    EXPECT_FALSE(listed->owningApplication.has_value());
}

TEST_F(ShareableContentTest, FollowsTheWindowManagersClientListWithLayers)
{
    X11TestWindow game({.title = "game"});
    X11TestWindow panel({.title = "panel", .windowType = "_NET_WM_WINDOW_TYPE_DOCK"});
    X11TestWindow desktop({.title = "desktop", .windowType = "_NET_WM_WINDOW_TYPE_DESKTOP"});
    X11TestWindow unlisted({.title = "not a client"});
    X11TestWindow::setClientList({desktop.id(), game.id(), panel.id()});

    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    ASSERT_EQ(content->windows.size(), 2u);
    EXPECT_EQ(content->windows[0].id, game.id());
    EXPECT_EQ(content->windows[0].layer, WindowLayer::normal);
    EXPECT_EQ(content->windows[1].id, panel.id());
    EXPECT_EQ(content->windows[1].layer, WindowLayer::dock);
}

TEST_F(ShareableContentTest, TellsTaskbarWindowsAndTheActiveWindow)
{
    X11TestWindow normal({.title = "normal"});
    X11TestWindow skipped({.title = "tool", .states = {"_NET_WM_STATE_SKIP_TASKBAR"}});
    X11TestWindow::setActiveWindow(skipped.id());
    const auto content = ShareableContent::current(true);
    X11TestWindow::setActiveWindow(0);
    ASSERT_TRUE(content.has_value());
    ASSERT_NE(findWindow(*content, normal.id()), nullptr);
    ASSERT_NE(findWindow(*content, skipped.id()), nullptr);
    EXPECT_FALSE(findWindow(*content, normal.id())->skipsTaskbar);
    EXPECT_TRUE(findWindow(*content, skipped.id())->skipsTaskbar);
    EXPECT_EQ(content->activeWindow, skipped.id());
    EXPECT_EQ(ShareableContent::current(true)->activeWindow, 0u);
}

TEST_F(ShareableContentTest, ABrowserWindowStreamingGeForceNowBelongsToTheStreamer)
{
    QTemporaryDir folder;
    const QString browser = ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), folder.path(), QStringLiteral("firefox"));
    ChildProcess firefox({.program = browser});
    ASSERT_GT(firefox.pid(), 0);
    X11TestWindow stream({.title = "Fortnite - GeForce NOW \xE2\x80\x94 Mozilla Firefox", .pid = firefox.pid(), .className = "firefox"});
    X11TestWindow mail({.title = "Mail \xE2\x80\x94 Mozilla Firefox", .pid = firefox.pid(), .className = "firefox"});
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    ASSERT_NE(findWindow(*content, stream.id()), nullptr);
    ASSERT_NE(findWindow(*content, mail.id()), nullptr);
    const auto &streamOwner = findWindow(*content, stream.id())->owningApplication;
    ASSERT_TRUE(streamOwner.has_value());
    EXPECT_EQ(
        *streamOwner, (RunningApplication {firefox.pid(), QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("GeForce NOW")}));
    const auto &mailOwner = findWindow(*content, mail.id())->owningApplication;
    ASSERT_TRUE(mailOwner.has_value());
    EXPECT_EQ(*mailOwner, (RunningApplication {firefox.pid(), QString(), QStringLiteral("firefox")}));
    int entries = 0;
    for (const auto &application : content->applications)
        entries += application.pid == firefox.pid();
    EXPECT_EQ(entries, 1) << "the process stays one application";
}

TEST_F(ShareableContentTest, AWindowDestroyedBeforeTheQueryIsSkipped)
{
    X11TestWindow gone({.title = "gone"});
    const uint32_t id = gone.id();
    X11TestWindow::setClientList({id});
    gone.destroy();
    const auto content = ShareableContent::current(false);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(findWindow(*content, id), nullptr);
}

TEST(ShareableContentWithoutX, ReportsTheMissingDisplay)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const auto content = ShareableContent::current(true);
    if (!saved.isEmpty())
        qputenv("DISPLAY", saved);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().code, ScreenError::Code::noDisplay);
    EXPECT_EQ(content.error().description(), QStringLiteral("No X11 display is available to capture: DISPLAY is not set."));

    qputenv("DISPLAY", ":987");
    const auto refused = ShareableContent::current(true);
    if (saved.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", saved);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().description(), QStringLiteral("Cannot connect to the X11 display :987."));
}
