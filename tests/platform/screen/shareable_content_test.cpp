/*
 * Checks the snapshot of displays, windows and applications that ShareableContent::current takes
 * from the X server. A test creates windows with chosen properties, takes a snapshot and looks its
 * windows up by id; a snapshot does not follow later changes, so a test that alters something asks
 * again. The client list and the active window belong to the server and outlast a test, so they
 * are put back for the next one. The last test stands outside the fixture because it takes DISPLAY
 * away.
 */
#include "platform/screen/shareable_content.h"

#include "tests/support/child_process.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/x_client_program.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The pointer leads into the snapshot, so it is valid only as long as the content passed in. A
// window that is not listed gives null, which tests assert on before reading the fields.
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
        // A list left by an earlier test would decide which windows are found. Most of the tests
        // count on their windows being listed without one.
        X11TestWindow::setClientList({});
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp skipped or failed the test, so the server's
        // presence is checked again before it is used.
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
    // The title holds an em dash as its three UTF-8 bytes, so a title read as Latin-1 would not
    // match. The pid is that of the test itself, a process certain to be alive.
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
    // With no other identity to go by, the application takes its name from the window's class.
    EXPECT_EQ(listed->owningApplication->applicationName, QStringLiteral("GameClass"));
    EXPECT_TRUE(listed->owningApplication->bundleIdentifier.isEmpty()); // no Flatpak, desktop or Steam identity
    ASSERT_FALSE(content->applications.empty());
    int ownEntries = 0;
    // Other processes may have entries as well, so only those of the test's own process are
    // counted.
    for (const auto &application : content->applications)
        ownEntries += application.pid == getpid();
    EXPECT_EQ(ownEntries, 1);
}

TEST_F(ShareableContentTest, HiddenAndOutlyingWindowsAreOffScreen)
{
    X11TestWindow unmapped({.title = "hidden", .map = false});
    // Mapped, but it starts at x = 2500 on a screen 1920 pixels wide, so no part of it can be
    // seen.
    X11TestWindow outlying({.frame = {2500, 100, 300, 300}, .title = "far away"});
    const auto onScreen = ShareableContent::current(true);
    ASSERT_TRUE(onScreen.has_value());
    EXPECT_EQ(findWindow(*onScreen, unmapped.id()), nullptr);
    EXPECT_EQ(findWindow(*onScreen, outlying.id()), nullptr);

    // Passing false keeps windows that are off screen, and isOnScreen then tells them apart. Their
    // absence above is thus the work of the filter and not of a failed lookup.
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
    // Control characters are removed and not replaced by spaces, so "next", a tab and "line" join
    // into "nextline". Of the colour sequence only the escape byte goes, and "[31m" stays as plain
    // text. Tags and entities are neither stripped nor decoded.
    EXPECT_EQ(findWindow(*content, window.id())->title, QStringLiteral("[31mEvil <b>bold</b> &amp;nextline"));

    X11TestWindow huge({.title = QByteArray(10000, 'x')});
    const auto again = ShareableContent::current(true);
    ASSERT_TRUE(again.has_value());
    ASSERT_NE(findWindow(*again, huge.id()), nullptr);
    // A title of 10000 characters is cut to 1024.
    EXPECT_EQ(findWindow(*again, huge.id())->title.size(), 1024);
    // Bytes that are not valid UTF-8 become one replacement character each, and the rest of the
    // title is kept.
    EXPECT_EQ(ShareableContent::cleanTitle("\xff\xfe ok"), QStringLiteral("\uFFFD\uFFFD ok"));
}

TEST_F(ShareableContentTest, AProcessIDOfAnotherMachineIsNotAnOwner)
{
    // The pid is that of a live process on this machine, so the foreign machine name is the only
    // thing that can rule it out.
    X11TestWindow remote({.title = "remote", .pid = getpid(), .clientMachine = "some-other-host.example"});
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    const ScreenWindow *listed = findWindow(*content, remote.id());
    ASSERT_NE(listed, nullptr);
    // Zero stands for an unknown process, and without a process there is no owning application.
    EXPECT_EQ(listed->pid, 0);
    EXPECT_FALSE(listed->owningApplication.has_value());
}

TEST_F(ShareableContentTest, AProcessIDCountsOnTheClientsOwnMachineWithOrWithoutATerminatingNul)
{
    // The buffer is zeroed and its last byte kept out of the call, so the name ends in a NUL even
    // if it is cut short.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const QByteArray hostName(host);
    const struct
    {
        QByteArray machine;
        bool owned;
    } rows[] = {
        {hostName, true}, // as Xlib, GTK and SDL set it
        {hostName + '\0', true},
        {hostName + "\0junk", true}, // the value ends at its first NUL
        {hostName + ".example", false},
        {QByteArray("other-host") + '\0', false},
        {"other-host", false},
    };
    for (const auto &row : rows) {
        // Names the machine value in any failure below, as all rows share the same checks.
        SCOPED_TRACE(row.machine.toStdString());
        // The parent's pid belongs to a live process other than the test, so the machine name
        // alone decides the outcome of a row.
        X11TestWindow window({.title = "client", .pid = getppid(), .className = "Client", .clientMachine = row.machine});
        const auto content = ShareableContent::current(true);
        ASSERT_TRUE(content.has_value());
        const ScreenWindow *listed = findWindow(*content, window.id());
        ASSERT_NE(listed, nullptr);
        // The name has to match as a whole: the host's name with ".example" added is taken for
        // another machine and gives 0.
        EXPECT_EQ(listed->pid, row.owned ? getppid() : 0);
        EXPECT_EQ(listed->owningApplication.has_value(), row.owned);
    }
}

TEST_F(ShareableContentTest, AThirdPartyClientsWindowBelongsToItsProcess)
{
    ASSERT_TRUE(QFileInfo::exists(XClientProgram::path())) << "scripts/install-deps installs xterm";
    XClientProgram client({.title = QStringLiteral("Third-party client"), .frame = {60, 40, 0, 0}});
    ASSERT_GT(client.pid(), 0);
    ASSERT_NE(client.window(), 0u) << "xterm showed no window";
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    const ScreenWindow *listed = findWindow(*content, client.window());
    ASSERT_NE(listed, nullptr);
    // xterm sets a Latin-1 WM_NAME and no _NET_WM_NAME.
    EXPECT_EQ(listed->title, QStringLiteral("Third-party client"));
    // The frame was given no size above, so the listed one is compared with what the client
    // reports.
    EXPECT_EQ(listed->frame, client.frame());
    EXPECT_EQ(listed->instanceName, QStringLiteral("xterm"));
    EXPECT_EQ(listed->className, QStringLiteral("XTerm"));
    EXPECT_TRUE(listed->isOnScreen);
    EXPECT_EQ(listed->pid, client.pid());
    ASSERT_TRUE(listed->owningApplication.has_value());
    EXPECT_EQ(listed->owningApplication->pid, client.pid());
    EXPECT_FALSE(listed->owningApplication->applicationName.isEmpty());
    // The process must appear exactly once among the applications, however many windows it has.
    EXPECT_EQ(std::ranges::count(content->applications, client.pid(), &RunningApplication::pid), 1);
}

TEST_F(ShareableContentTest, ALegacyNameIsReadInTheTypeItWasSetIn)
{
    // SDL sets WM_NAME as UTF8_STRING, xterm as Latin-1 STRING; a window
    // without _NET_WM_NAME is named by it.
    X11TestWindow window({.pid = getppid()});
    const auto setName = [&](const char *type, const QByteArray &name) {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const QByteArray typeName(type);
        // The 0 asks the server to create the atom if it does not exist yet, so a type that no
        // client has used before still gets one.
        xcb_intern_atom_reply_t *reply
            = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(typeName.size()), typeName.data()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window.id(), XCB_ATOM_WM_NAME, atom, 8, uint32_t(name.size()), name.data());
        // Waiting for this reply makes sure the new name is in place before the connection closes
        // and the next snapshot is taken.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    };
    const auto title = [&] {
        const auto content = ShareableContent::current(true);
        const ScreenWindow *listed = content ? findWindow(*content, window.id()) : nullptr;
        // The text for a missing window differs from an empty title. One of the rows expects an
        // empty title, and a window that was not found would otherwise pass there.
        return listed ? listed->title : QStringLiteral("(not listed)");
    };
    // In Latin-1 the single bytes E9 and BD are é and ½, which UTF-8 writes as C3 A9 and C2 BD.
    // The second row therefore succeeds only if the property's type is respected.
    const struct
    {
        const char *type;
        QByteArray name;
        QString title;
    } rows[] = {
        {"UTF8_STRING", "Caf\xC3\xA9 \xE2\x80\x94 SDL", QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 SDL")},
        {"STRING", "Caf\xE9 \xBD", QString::fromUtf8("Caf\xC3\xA9 \xC2\xBD")},
        {"COMPOUND_TEXT", "Caf\xE9", QString()}, // not decoded: no title rather than a wrong one
    };
    for (const auto &row : rows) {
        setName(row.type, row.name);
        EXPECT_EQ(title(), row.title) << row.type;
    }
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
    // Four windows are mapped but two are listed: the desktop is left out because of its type
    // although the client list names it, and the last one because the list does not.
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
    // Reset before the first assertion, so a failing one can't leave an active window behind for
    // later tests. The snapshot above already holds the value.
    X11TestWindow::setActiveWindow(0);
    ASSERT_TRUE(content.has_value());
    ASSERT_NE(findWindow(*content, normal.id()), nullptr);
    ASSERT_NE(findWindow(*content, skipped.id()), nullptr);
    EXPECT_FALSE(findWindow(*content, normal.id())->skipsTaskbar);
    EXPECT_TRUE(findWindow(*content, skipped.id())->skipsTaskbar);
    EXPECT_EQ(content->activeWindow, skipped.id());
    // A new snapshot shows the reset, with 0 for no active window.
    EXPECT_EQ(ShareableContent::current(true)->activeWindow, 0u);
}

TEST_F(ShareableContentTest, ABrowserWindowStreamingGeForceNowBelongsToTheStreamer)
{
    QTemporaryDir folder;
    // A small program copied under the browser's name gives a process called firefox without
    // needing the browser.
    const QString browser = ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), folder.path(), QStringLiteral("firefox"));
    ChildProcess firefox({.program = browser});
    ASSERT_GT(firefox.pid(), 0);
    // Both windows share the pid and the class, so only the title can set the streaming one apart.
    X11TestWindow stream({.title = "Fortnite - GeForce NOW \xE2\x80\x94 Mozilla Firefox", .pid = firefox.pid(), .className = "firefox"});
    X11TestWindow mail({.title = "Mail \xE2\x80\x94 Mozilla Firefox", .pid = firefox.pid(), .className = "firefox"});
    const auto content = ShareableContent::current(true);
    ASSERT_TRUE(content.has_value());
    ASSERT_NE(findWindow(*content, stream.id()), nullptr);
    ASSERT_NE(findWindow(*content, mail.id()), nullptr);
    const auto &streamOwner = findWindow(*content, stream.id())->owningApplication;
    ASSERT_TRUE(streamOwner.has_value());
    // The window's owner carries the streamer's identity but keeps the pid of the browser process.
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
    // Kept because the id is needed after the window is gone.
    const uint32_t id = gone.id();
    // The list still names the window after it is destroyed, as happens when one closes between
    // reading the list and asking about its windows. The snapshot must succeed without it.
    X11TestWindow::setClientList({id});
    gone.destroy();
    // Off-screen windows are asked for too, so the window can't be missing merely because it is
    // not visible.
    const auto content = ShareableContent::current(false);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(findWindow(*content, id), nullptr);
}

TEST(ShareableContentWithoutX, ReportsTheMissingDisplay)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const auto content = ShareableContent::current(true);
    // DISPLAY is put back before the first assertion, because a failing ASSERT leaves the test at
    // once and later tests need the variable.
    if (!saved.isEmpty())
        qputenv("DISPLAY", saved);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().code, ScreenError::Code::noDisplay);
    EXPECT_EQ(content.error().description(), QStringLiteral("No X11 display is available to capture: DISPLAY is not set."));

    // The second case has DISPLAY set to a name that no server answers, which must give a
    // different message from a variable that is not set.
    const QString nowhere = TestDisplay::unansweredName();
    ASSERT_FALSE(nowhere.isEmpty());
    qputenv("DISPLAY", nowhere.toLatin1());
    const auto refused = ShareableContent::current(true);
    // A variable that was missing is removed again, not set to an empty value.
    if (saved.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", saved);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().description(), QStringLiteral("Cannot connect to the X11 display %1.").arg(nowhere));
}
