/*
 * Checks how WindowRouter opens, finds, raises and closes the shell's windows, and what a player
 * shows for its clip. The fixture builds a router in workspace mode for each test; opened() and
 * openedPlayer() go through it and wait until the window is exposed. The tests then compare three
 * views of the same window: the QQuickView, the properties and geometry on the X server, and the
 * messages the fake window manager received. Tests about activation clear those messages first,
 * since an earlier opening sends the same request.
 */
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/window_router.h"
#include "Kelvane/clips/clip_store.h"
#include "platform/desktop/x11_window.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/bounds.h"
#include "tests/support/media_tools.h"
#include "tests/support/test_files.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// showsText() compares whole strings, so this has to match the notice's text exactly.
const QString unavailableText = QStringLiteral("Clip Unavailable");

class WindowRouterTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // A skip or a failed ASSERT in the base returns only from the base, possibly before the
        // harness exists, and makeShell() would then dereference a null pointer.
        if (IsSkipped() || HasFatalFailure())
            return;
        makeShell(true);
    }

    // Passes on the router's null for an identifier it refuses, so callers must check the result.
    // The wait matters because the server-side checks need a window that is really up; a timeout
    // is recorded as a failure but the view is still returned.
    QQuickView *opened(const QString &identifier)
    {
        QQuickView *view = router->open(identifier);
        if (view) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view, Bounds::hangMs)) << identifier.toStdString();
        }
        return view;
    }
    QQuickView *openedPlayer(const QUrl &url)
    {
        QQuickView *view = router->openPlayer(url);
        if (view) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view, Bounds::hangMs)) << url.toString().toStdString();
        }
        return view;
    }

    // Whether the window manager was asked to activate the window as the
    // user's request (source indication 2).
    bool activationRequested(const QWindow &window)
    {
        // A matching message from an earlier opening would count too, so clear the messages first
        // when testing a second activation.
        return windowManager->waitForMessage([&](const FakeWindowManager::ClientMessage &message) {
            return message.type == "_NET_ACTIVE_WINDOW" && message.window == window.winId() && message.data[0] == 2;
        });
    }

    QString clipPath(const QString &name) const { return QDir(harness->clipsFolder).filePath(name); }
};

TEST_F(WindowRouterTest, EachWindowHasItsTitleSizeAndRole)
{
    const struct
    {
        const char *identifier;
        QByteArray title;
        QSize size;
    } cases[] = {
        {"workspace", "Ombrix", {1320, 850}}, {"settings", "Ombrix Settings", {820, 720}}, {"clips", "Clips", {760, 520}},
        {"about", "About Ombrix", {340, 0}}, // 340 wide, as tall as its content
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.identifier);
        QQuickView *view = opened(QString::fromLatin1(item.identifier));
        ASSERT_NE(view, nullptr);
        const auto id = std::uint32_t(view->winId());
        EXPECT_EQ(view->title(), QString::fromUtf8(item.title));
        EXPECT_EQ(ServerSide::title(id), item.title);
        ASSERT_NE(view->rootObject(), nullptr);
        QSize size = item.size;
        // A height of 0 in the table means the content decides: an implicit height of 411.2, say,
        // gives an expected height of 412.
        if (size.height() == 0)
            size.setHeight(qCeil(view->rootObject()->implicitHeight()));
        // Catches content without a height, which would leave 0 as the expected value.
        EXPECT_GT(size.height(), 0);
        EXPECT_EQ(ServerSide::geometry(id).size(), size);
        EXPECT_EQ(X11Window::windowRole(*view), QByteArray(item.identifier));
        EXPECT_EQ(view->rootObject()->size(), QSizeF(size)); // the root fills the window
    }

    // Nothing is written at this path, so the player has no clip to be named after and its title
    // is expected to be empty.
    QQuickView *player = openedPlayer(QUrl::fromLocalFile(clipPath(QStringLiteral("Some clip.mp4"))));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->title(), QString());
    EXPECT_EQ(ServerSide::geometry(std::uint32_t(player->winId())).size(), QSize(900, 560));
    EXPECT_EQ(X11Window::windowRole(*player), "player");
}

TEST_F(WindowRouterTest, AboutIsFixedToItsContentAndSettingsNeverSmallerThanItsContent)
{
    QQuickView *about = opened(QStringLiteral("about"));
    QQuickView *settings = opened(QStringLiteral("settings"));
    QQuickView *clips = opened(QStringLiteral("clips"));
    ASSERT_TRUE(about && settings && clips);

    ASSERT_NE(about->rootObject(), nullptr);
    const QSize aboutContent(340, qCeil(about->rootObject()->implicitHeight()));
    const SizeHints aboutHints = ServerSide::sizeHints(std::uint32_t(about->winId()));
    // An unset optional never equals a size, so these two lines also check that both hints are
    // present. Equal minimum and maximum are what fix the window's size.
    EXPECT_EQ(aboutHints.minimum, aboutContent);
    EXPECT_EQ(aboutHints.maximum, aboutContent);

    // The settings window opens at 820 x 720 and never goes below 600 x 440.
    const SizeHints settingsHints = ServerSide::sizeHints(std::uint32_t(settings->winId()));
    EXPECT_EQ(settingsHints.minimum, QSize(600, 440));
    EXPECT_EQ(settings->size(), QSize(820, 720));
    // Passes with no maximum at all or with one at least 10000 wide, as either leaves the window
    // free to grow.
    EXPECT_FALSE(settingsHints.maximum && settingsHints.maximum->width() < 10000);

    // The clips window asks for at least 560 x 400 and may grow freely.
    const SizeHints clipsHints = ServerSide::sizeHints(std::uint32_t(clips->winId()));
    EXPECT_EQ(clipsHints.minimum, QSize(560, 400));
    EXPECT_FALSE(clipsHints.maximum && clipsHints.maximum->width() < 10000);
}

TEST_F(WindowRouterTest, SettingsAndAboutOpenCentredOnTheScreenUnderThePointer)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The pointer has to be on the chosen screen before the windows open, since its position
    // decides where they are centred. The corner keeps it well away from the expected centre.
    QCursor::setPos(screen, screen->geometry().topLeft() + QPoint(10, 10));
    const QPoint centre = screen->availableGeometry().center();
    for (const char *identifier : {"settings", "about"}) {
        SCOPED_TRACE(identifier);
        QQuickView *view = opened(QString::fromLatin1(identifier));
        ASSERT_NE(view, nullptr);
        const QRect frame = ServerSide::geometry(std::uint32_t(view->winId()));
        // Integer centres round, so a little slack is allowed: one pixel off on both axes adds up
        // to 2 and passes, while 2 and 1 add up to 3 and fail.
        EXPECT_LE((frame.center() - centre).manhattanLength(), 2);
    }
}

TEST_F(WindowRouterTest, OpeningAnOpenWindowBringsItForward)
{
    QQuickView *settings = opened(QStringLiteral("settings"));
    ASSERT_NE(opened(QStringLiteral("clips")), nullptr);
    // Drops the request from the first opening of settings, which would otherwise satisfy the
    // check below.
    windowManager->clearMessages();

    EXPECT_EQ(router->open(QStringLiteral("settings")), settings);
    EXPECT_TRUE(activationRequested(*settings));
    // Settings and clips: the second open added no window.
    EXPECT_EQ(router->windows().size(), 2);
}

TEST_F(WindowRouterTest, ANewWindowIsAlsoBroughtForwardAsTheUsersRequest)
{
    // Opened from a hotkey while a game has the focus: only the user's
    // request lifts a new window over it.
    windowManager->clearMessages();
    QQuickView *clips = opened(QStringLiteral("clips"));
    ASSERT_NE(clips, nullptr);
    EXPECT_TRUE(activationRequested(*clips));
    QQuickView *player = openedPlayer(QUrl::fromLocalFile(clipPath(QStringLiteral("New.mp4"))));
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(activationRequested(*player));
}

TEST_F(WindowRouterTest, APlayerWindowNeverGoesBelowTheEditorsMinimum)
{
    QQuickView *player = openedPlayer(QUrl::fromLocalFile(clipPath(QStringLiteral("Small.mp4"))));
    ASSERT_NE(player, nullptr);
    // The limit is checked on the Qt side here and as the hint the server holds below.
    EXPECT_EQ(player->minimumSize(), QSize(760, 460));
    const SizeHints hints = ServerSide::sizeHints(std::uint32_t(player->winId()));
    EXPECT_EQ(hints.minimum, QSize(760, 460));
    EXPECT_FALSE(hints.maximum && hints.maximum->width() < 10000);
    EXPECT_EQ(player->size(), QSize(900, 560));
}

TEST_F(WindowRouterTest, TwoClipsGiveTwoPlayersAndTheFirstComesForwardAgain)
{
    const QUrl first = QUrl::fromLocalFile(clipPath(QStringLiteral("First.mp4")));
    const QUrl second = QUrl::fromLocalFile(clipPath(QStringLiteral("Second.mp4")));
    QQuickView *firstPlayer = openedPlayer(first);
    QQuickView *secondPlayer = openedPlayer(second);
    ASSERT_TRUE(firstPlayer && secondPlayer);
    EXPECT_NE(firstPlayer, secondPlayer);
    EXPECT_EQ(router->windows().size(), 2);
    windowManager->clearMessages();

    // Opening the same URL must return the existing player, so the pointer is compared and the
    // count stays at 2.
    EXPECT_EQ(router->openPlayer(first), firstPlayer);
    EXPECT_TRUE(activationRequested(*firstPlayer));
    EXPECT_EQ(router->windows().size(), 2);
    EXPECT_EQ(router->playerWindow(second), secondPlayer);
}

TEST_F(WindowRouterTest, AClosedWindowIsGoneAndOpeningItAgainMakesItAnew)
{
    QQuickView *settings = opened(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    // The spy has to be connected before the close is requested, or it could miss the signal.
    QSignalSpy closed(router.get(), &WindowRouter::windowClosed);
    // Becomes null when the view is destroyed; the plain settings pointer dangles from then on and
    // must not be used.
    QPointer<QQuickView> watched(settings);

    windowManager->requestClose(std::uint32_t(settings->winId()));
    // qWaitFor turns the event loop, which the close request needs to reach the window and the
    // view needs to be deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, Bounds::hangMs));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(router->window(QStringLiteral("settings")), nullptr);
    EXPECT_TRUE(router->windows().isEmpty());

    QQuickView *again = opened(QStringLiteral("settings"));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(router->windows(), QList<QQuickView *> {again});
}

TEST_F(WindowRouterTest, UnknownIdentifiersAndEmptyPlayerURLsOpenNothing)
{
    // "player" is the role of player windows, yet open() does not accept it; they come from
    // openPlayer() with a URL.
    EXPECT_EQ(router->open(QStringLiteral("player")), nullptr);
    EXPECT_EQ(router->open(QStringLiteral("nonsense")), nullptr);
    EXPECT_EQ(router->open(QString()), nullptr);
    EXPECT_EQ(router->openPlayer(QUrl()), nullptr);
    EXPECT_TRUE(router->windows().isEmpty());

    // Without workspace mode there is no workspace window.
    WindowRouter trayRouter(*shell, false);
    EXPECT_EQ(trayRouter.open(QStringLiteral("workspace")), nullptr);
    EXPECT_TRUE(trayRouter.windows().isEmpty());
}

TEST_F(WindowRouterTest, APlayerShowsItsListedClipOrTheUnavailableNotice)
{
    const QString listed = clipPath(QStringLiteral("Game 2024.05.01 - 20.15.33.mp4"));
    // Makes a real one-second clip of 320x240 at 30 frames per second, so the store has something
    // it can list.
    const MediaTools::Result made = MediaTools::ffmpeg(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=30"),
            QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), listed});
    ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    const QString notMp4 = clipPath(QStringLiteral("Notes.txt"));
    ASSERT_TRUE(writeTestFile(notMp4, "not a clip"));
    bool refreshed = false;
    model->clips().refresh([&](ClipStore::RefreshOutcome) { refreshed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, Bounds::hangMs));
    // The folder holds two files but only the MP4 is listed, which makes the text file an existing
    // but unlisted path for the loop below.
    ASSERT_EQ(model->clips().clips().size(), 1);

    QQuickView *player = openedPlayer(QUrl::fromLocalFile(listed));
    ASSERT_TRUE(player && player->rootObject());
    // The editor, in a window named after the clip.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->title() == QStringLiteral("Game 2024.05.01 - 20.15.33"); }, Bounds::hangMs))
        << player->title().toStdString();
    // Comes after the title wait, so the clip has been recognised before the notice is checked to
    // be absent.
    EXPECT_FALSE(showsText(player->rootObject(), unavailableText));
    keepShot(*player, QStringLiteral("player-listed"));

    // Two ways to be unavailable: no file at the path, and a file the store does not list.
    for (const QString &path : {clipPath(QStringLiteral("Missing.mp4")), notMp4}) {
        SCOPED_TRACE(path.toStdString());
        QQuickView *unavailable = openedPlayer(QUrl::fromLocalFile(path));
        ASSERT_TRUE(unavailable && unavailable->rootObject());
        EXPECT_TRUE(showsText(unavailable->rootObject(), unavailableText));
        keepShot(*unavailable, QStringLiteral("player-unavailable"));
    }

    // The clip goes: its player says so.
    ASSERT_TRUE(QFile::remove(listed));
    // Without this reset the wait would end at once on the first refresh's result.
    refreshed = false;
    model->clips().refresh([&](ClipStore::RefreshOutcome) { refreshed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, Bounds::hangMs));
    // The same open player is checked, not a new one: it has to follow the change in the list.
    EXPECT_TRUE(showsText(player->rootObject(), unavailableText));
}

} // namespace
