/*
 * Drives the tray item and its popup panel from outside, as a tray host and a window system would.
 * A private session bus is set up once for the program; each test then gets its own bus
 * connection, model harness and watcher. Clicks are sent as D-Bus calls to the item, and the
 * results are read back from the panel's window, the screen or the item's properties. The item
 * lives in the same thread as the test, so waits have to keep the event loop running. Whether a
 * watcher runs before the extra starts decides between a popup and an ordinary window.
 */
#include "Kelvane/app/menu_bar_extra.h"

#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/tray_popup_placement.h"
#include "platform/desktop/x11_window.h"
#include "tests/app/model_harness.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/test_shots.h"
#include "theme/appearance_settings.h"

#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using State = CaptureControl::State;
using Item = StatusNotifierWatcher::Item;

// Upper limit for a wait, not a delay: the waits that use it end as soon as their condition holds.
constexpr int waitMs = Bounds::hangMs;
// The same colour as "#1f3a5f" in the panel's QML below. The screen grabs look for it, so the two
// have to change together.
const QColor panelColour(0x1F, 0x3A, 0x5F);

// Qt takes the session bus from the environment once per process, and
// decides once per process whether the desktop has a D-Bus tray (asking the
// watcher on first use). So the whole program runs on a bus of its own, and
// that first question is asked with a watcher present; later tests start
// and stop watchers as they need.
class TrayEnvironment final : public ::testing::Environment
{
public:
    // Null until SetUp gets past the platform check, and null again after TearDown.
    static TestBus *bus() { return s_bus; }
    // Empty when the environment is ready. Otherwise it holds the reason with which the fixture
    // skips each of its tests.
    static const QString &failure() { return s_failure; }

    void SetUp() override
    {
        if (!TestServices::missingX11().empty() || QGuiApplication::platformName() != QLatin1String("xcb")) {
            s_failure = QStringLiteral("needs the xcb platform on an X server (run through scripts/test-env)");
            return;
        }
        // Mesa's llvmpipe unloads LLVM at exit with allocations that
        // LeakSanitizer can then only call leaks of an unknown module; the
        // panel's behaviour does not depend on the renderer.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Set before the failure check, so a bus that did not come up is still deleted in
        // TearDown.
        s_bus = new TestBus;
        if (!s_bus->failure().isEmpty()) {
            s_failure = QStringLiteral("no test bus: ") + s_bus->failure();
            return;
        }
        // Has to come before the first sessionBus() call in the process, since that call reads the
        // address and the connection is then kept.
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().toUtf8());
        const QDBusConnection probe = s_bus->connect();
        const QString session = QDBusConnection::sessionBus().baseService();
        // The session connection's unique name is looked up through a second connection known to
        // be on the test bus. If it is not registered there, something opened the session bus
        // earlier, with the old address.
        if (session.isEmpty() || !probe.interface()->isServiceRegistered(session)) {
            s_failure = QStringLiteral("the session bus was connected before the test bus was set up");
            return;
        }
        // Lives just long enough for Qt to ask its one question. It is stopped afterwards, so that
        // a test without a tray host really finds none.
        StatusNotifierWatcher watcher(*s_bus);
        if (!watcher.start() || !QSystemTrayIcon::isSystemTrayAvailable())
            s_failure = QStringLiteral("Qt does not take the test watcher for a tray");
        watcher.stop();
    }

    void TearDown() override
    {
        delete s_bus;
        s_bus = nullptr;
    }

private:
    static inline TestBus *s_bus = nullptr;
    static inline QString s_failure;
};

// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
[[maybe_unused]] const auto *environment = ::testing::AddGlobalTestEnvironment(new TrayEnvironment);

// A call on the bus answered by this very thread: waits with the event loop
// running. Null when no answer came.
std::optional<QDBusMessage> callAndWait(const QDBusConnection &connection, const QDBusMessage &call)
{
    QDBusPendingCall pending = connection.asyncCall(call);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, waitMs))
        return std::nullopt;
    // An error reply is returned like any other message, so callers still have to look at its
    // type().
    return pending.reply();
}

// One picture as the item sends it over the bus. The defaulted comparison covers size and bytes,
// which lets whole vectors of them be compared to see whether the icon changed.
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray argb;

    bool operator==(const IconPixmap &) const = default;
};

// Reads an array of (width, height, bytes) structures. Reading moves the argument's own position,
// so afterwards it stands just behind the array; toolTipTitle relies on that.
std::vector<IconPixmap> readPixmaps(const QDBusArgument &argument)
{
    std::vector<IconPixmap> result;
    argument.beginArray();
    while (!argument.atEnd()) {
        IconPixmap pixmap;
        argument.beginStructure();
        argument >> pixmap.width >> pixmap.height >> pixmap.argb;
        argument.endStructure();
        result.push_back(pixmap);
    }
    argument.endArray();
    return result;
}

// Gives each test a connection, a model, a panel QML file and a watcher that is not yet started.
// The extra is not made here, because a test first chooses whether a tray host is present.
class MenuBarExtraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running, but TearDown still runs, with the
        // pointers below unset.
        if (!TrayEnvironment::failure().isEmpty())
            GTEST_SKIP() << TrayEnvironment::failure().toStdString();
        connection = bus().connect();
        harness = std::make_unique<ModelHarness>(connection, ModelHarness::Options {});
        QFile qml(folder.filePath(QStringLiteral("Panel.qml")));
        ASSERT_TRUE(qml.open(QIODevice::WriteOnly));
        qml.write(QByteArrayLiteral("import QtQuick\n"
                                    "Rectangle {\n"
                                    "    implicitWidth: 320\n"
                                    "    implicitHeight: 240\n"
                                    "    color: \"#1f3a5f\"\n"
                                    "    Text {\n"
                                    "        anchors.centerIn: parent\n"
                                    "        text: \"Panel <b>content</b>\"\n"
                                    "        textFormat: Text.PlainText\n"
                                    "        color: \"white\"\n"
                                    "        font.pixelSize: 22\n"
                                    "    }\n"
                                    "}\n"));
        // Closing flushes the file, so that the view reads the whole of it when the panel is made
        // later.
        qml.close();
        watcher = std::make_unique<StatusNotifierWatcher>(bus());
        // Covers x 1500 to 1699 and y 100 to 249, away from the popups that are open together with
        // it and from the pointer's resting place at (1000, 900).
        other.setGeometry(1500, 100, 200, 150);
    }

    void TearDown() override
    {
        // The extra goes first because it was built on the harness's model, and the connection
        // goes last because the harness was given it.
        extra.reset();
        watcher.reset();
        harness.reset();
        // The bus is null when the environment gave up before making one, and bus() would then
        // dereference it.
        if (TrayEnvironment::bus())
            bus().disconnect(connection);
    }

    static TestBus &bus() { return *TrayEnvironment::bus(); }

    void makeExtra()
    {
        // Both callbacks capture the fixture. The first makes the view and counts it, so tests can
        // tell a kept panel from a new one; the second reads dialogOpen at the moment it is
        // called, so a test may change it while the panel is up.
        extra = std::make_unique<MenuBarExtra>(
            *harness->model,
            [this] {
                auto view = std::make_unique<QQuickView>();
                view->setSource(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Panel.qml"))));
                EXPECT_EQ(view->status(), QQuickView::Ready);
                ++panelsMade;
                return view;
            },
            [this] { return dialogOpen; });
    }

    // Starts a watcher and the extra, and waits for the item to register.
    std::optional<Item> startWithTray()
    {
        // The watcher must be up before start(), since hasTray() is expected to be true straight
        // after it, with no wait between.
        EXPECT_TRUE(watcher->start());
        makeExtra();
        extra->start();
        EXPECT_TRUE(extra->hasTray());
        if (!QTest::qWaitFor([&] { return watcher->items().size() == 1; }, waitMs))
            return std::nullopt;
        return watcher->items().front();
    }

    void movePointer(QPoint to)
    {
        // The move goes through the X server, so the position is read back until it matches. A
        // failed assertion leaves this helper alone; the calling test goes on.
        QCursor::setPos(to);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == to; }, waitMs));
    }

    // As a tray host does when the user clicks the item.
    void activate(const Item &item, QPoint at)
    {
        // Calls the item directly by the service and path it registered, not through the watcher,
        // so this works even after the watcher has stopped. The coordinates travel with the call,
        // and tests move the real pointer to the same point first.
        QDBusMessage call = QDBusMessage::createMethodCall(
            item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        call << at.x() << at.y();
        const std::optional<QDBusMessage> reply = callAndWait(connection, call);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->type(), QDBusMessage::ReplyMessage) << reply->errorMessage().toStdString();
    }

    // Asks for a property as a host would. The answer is a variant inside the reply, hence the
    // double unwrapping. No answer or an error gives an invalid QVariant.
    QVariant itemProperty(const Item &item, const QString &name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const std::optional<QDBusMessage> reply = callAndWait(connection, call);
        if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().isEmpty())
            return {};
        return reply->arguments().front().value<QDBusVariant>().variant();
    }

    std::vector<IconPixmap> iconPixmaps(const Item &item)
    {
        return readPixmaps(itemProperty(item, QStringLiteral("IconPixmap")).value<QDBusArgument>());
    }

    QString toolTipTitle(const Item &item)
    {
        // (icon name, icon pixmaps, title, text)
        const QDBusArgument tip = itemProperty(item, QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString iconName, title, text;
        tip.beginStructure();
        tip >> iconName;
        // The pictures are not needed, but the array must be read to move the position on to the
        // title behind it.
        readPixmaps(tip);
        tip >> title >> text;
        tip.endStructure();
        return title;
    }

    // Visible alone is not enough: isVisible() is already true once show() is called, while
    // exposed means the window system has put the window on the screen.
    bool panelShownAndExposed() const { return extra->panel() && extra->panel()->isVisible() && extra->panel()->isExposed(); }

    // A null window means that no window of this program has the focus, which is how the focus
    // going to another application looks from here.
    void waitForFocus(QWindow *window)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; }, waitMs))
            << "focus is on " << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->objectName().toStdString() : "nothing");
    }

    QTemporaryDir folder;
    // QDBusConnection has no default constructor, so this starts under a name nobody connected and
    // is replaced in SetUp.
    QDBusConnection connection {QStringLiteral("unconnected")};
    std::unique_ptr<ModelHarness> harness;
    std::unique_ptr<StatusNotifierWatcher> watcher;
    std::unique_ptr<MenuBarExtra> extra;
    QWindow other; // another window of the program
    bool dialogOpen = false;
    int panelsMade = 0;
};

// A StatusNotifierItem host reports no rectangle for its icon: the popup
// opens next to the pointer, clear of the icon that may lie around it.
TEST_F(MenuBarExtraTest, RegistersWithTheTrayHostAndActivateTogglesAFramelessPopupAtThePointer)
{
    const std::optional<Item> item = startWithTray();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path, QStringLiteral("/StatusNotifierItem"));
    EXPECT_EQ(itemProperty(*item, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(extra->panel(), nullptr) << "the panel is made when first shown";

    const QPoint pointer(300, 200);
    movePointer(pointer);
    activate(*item, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    QQuickView *panel = extra->panel();
    // Below the icon around the pointer, centred on it, sized by the content's implicit size.
    EXPECT_EQ(panel->geometry(), QRect(141, 225, 320, 240));
    // The icon area reaches 24 px from (300, 200), so it covers y 176 to 224 and the popup starts
    // at row 225. Its x of 141 puts column 300, the pointer's, at the middle of 320 columns.
    EXPECT_FALSE(panel->geometry().intersects(TrayPopupPlacement::iconAround(pointer))) << "clear of the icon";
    EXPECT_TRUE(panel->flags().testFlag(Qt::FramelessWindowHint));
    // Qt::Tool is made of several bits that other window types share, so the masked type is
    // compared as a whole instead of testing a flag.
    EXPECT_EQ(panel->flags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(X11Window::states(*panel).contains("_NET_WM_STATE_SKIP_TASKBAR")) << "a popup, not a taskbar entry";
    waitForFocus(panel);

    // What is on the screen there is the panel's content, and at the
    // pointer (on the icon) nothing of it.
    const QRect around(100, 150, 400, 340);
    // An exposed window may not have been painted yet, so the screen is grabbed again until the
    // colour appears. Pixel (61, 95) of the grab is (161, 245) on the screen, 20 px inside the
    // popup's corner at (141, 225) and away from the centred text.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return panel->screen()
                       ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                       .toImage()
                       .pixelColor(QPoint(61, 95))
                == panelColour;
        },
        waitMs));
    const QImage shot = panel->screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height()).toImage();
    EXPECT_TRUE(TestShots::keep(shot, QStringLiteral("tray_popup")));
    EXPECT_EQ(shot.pixelColor(QPoint(61, 95)), panelColour);
    // The pointer is at (200, 50) in the grab, 25 rows above the popup's top.
    EXPECT_NE(shot.pixelColor(pointer - around.topLeft()), panelColour) << "the panel over the pointer";

    activate(*item, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, waitMs)) << "activating again hides it";

    const QPoint elsewhere(900, 500);
    movePointer(elsewhere);
    activate(*item, elsewhere);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    EXPECT_EQ(extra->panel(), panel) << "the view is kept";
    EXPECT_EQ(panelsMade, 1);
    // The same offsets from the new pointer: 900 - 159 = 741 and 500 + 25 = 525. A position kept
    // from the first showing would still be (141, 225).
    EXPECT_EQ(panel->position(), QPoint(741, 525)) << "placed by the pointer on every showing";
}

TEST_F(MenuBarExtraTest, APreparedPanelIsMadeHiddenAndTheFirstClickShowsThatView)
{
    const std::optional<Item> item = startWithTray();
    ASSERT_TRUE(item);
    extra->preparePanel();
    QQuickView *panel = extra->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible()) << "made, not shown";
    // The second call must find the view that is already there; making another would raise
    // panelsMade to 2 and leave the pointer held above stale.
    extra->preparePanel();
    EXPECT_EQ(panelsMade, 1) << "made once";

    const QPoint pointer(300, 200);
    movePointer(pointer);
    activate(*item, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    EXPECT_EQ(extra->panel(), panel);
    EXPECT_EQ(panelsMade, 1);
    EXPECT_EQ(panel->geometry(), QRect(141, 225, 320, 240)) << "sized and placed as a panel made on the click";
    EXPECT_EQ(panel->flags() & Qt::WindowType_Mask, Qt::Tool);
}

TEST_F(MenuBarExtraTest, PopupStaysInsideTheScreenUnderThePointerAndFollowsItsContent)
{
    const std::optional<Item> item = startWithTray();
    ASSERT_TRUE(item);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Five pixels from both the right and the bottom edge, so there is no room below the icon and
    // centring on the pointer would run off the right.
    const QPoint corner = available.bottomRight() - QPoint(5, 5);
    movePointer(corner);
    activate(*item, corner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    QQuickView *panel = extra->panel();
    // Above the icon around the pointer, against the screen's right edge.
    const QRect icon = TrayPopupPlacement::iconAround(corner);
    // QRect::right() is the last column inside, hence the + 1. In an area from 0 to 1919 the popup
    // starts at 1919 + 1 - 320 = 1600.
    EXPECT_EQ(panel->geometry(), QRect(available.right() + 1 - 320, icon.top() - 240, 320, 240));

    // Content that grows while shown: the popup grows with it upwards,
    // still inside and still clear of the icon.
    panel->rootObject()->setProperty("implicitHeight", 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->height() == 400; }, waitMs));
    EXPECT_EQ(panel->width(), 320);
    EXPECT_TRUE(available.contains(panel->geometry())) << panel->geometry().y();
    // The bottom edge stays fixed on this side: 160 px more height moves the top up by 160, and
    // the last row still touches the icon area.
    EXPECT_EQ(panel->geometry().bottom() + 1, icon.top());
}

TEST_F(MenuBarExtraTest, PopupFollowsItsContentsHeightKeepingItsTop)
{
    const std::optional<Item> item = startWithTray();
    ASSERT_TRUE(item);
    const QPoint pointer(300, 200);
    movePointer(pointer);
    activate(*item, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    QQuickView *panel = extra->panel();
    const QPoint below(141, 225);
    ASSERT_EQ(panel->geometry(), QRect(below, QSize(320, 240)));

    // Taller: the bottom moves down, the top stays below the icon.
    panel->rootObject()->setProperty("implicitHeight", 420);
    // Read with no event loop turn since the property was set, so the old height must still be
    // there.
    EXPECT_EQ(panel->height(), 240) << "resized in a later turn, not inside the layout change";
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->height() == 420; }, waitMs));
    EXPECT_EQ(panel->position(), below);
    // Content shorter than 80 points still gets 80.
    panel->rootObject()->setProperty("implicitHeight", 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->height() == 80; }, waitMs));
    // Growing and shrinking both leave the top where the first showing put it, since this popup
    // lies below the icon.
    EXPECT_EQ(panel->position(), below);
    EXPECT_EQ(panel->width(), 320);
}

// Calls the placement function directly, without windows, so areas can be tried that the test
// display does not have. At the top right, x is held at 1920 - 320 = 1600 and y is 12 + 25 = 37.
// At the bottom, the area's own edge at 1040 counts before the icon's top at 1046, giving 1040 -
// 240 = 800. Left of the origin, the popup goes beside the icon: -5 - 24 - 320 = -349, with its
// top level with the icon's at 276. The oversized one starts at x 0 and stays 25 px below the
// pointer.
TEST_F(MenuBarExtraTest, PopupPositionTable)
{
    struct Case
    {
        const char *what;
        QPoint pointer;
        QSize size;
        QRect available;
        QPoint expected;
    };
    // Clear of an icon reaching 24 px from the pointer, on the side away
    // from the nearest edge, inside the area.
    const Case cases[] = {
        {"room below and right", {300, 200}, {320, 240}, {0, 0, 1920, 1080}, {141, 225}},
        {"tray at the top right", {1900, 12}, {320, 240}, {0, 28, 1920, 1052}, {1600, 37}},
        {"tray at the bottom", {1000, 1070}, {320, 240}, {0, 0, 1920, 1040}, {841, 800}},
        {"second screen to the right", {3190, 1020}, {320, 240}, {1920, 0, 1280, 1024}, {2880, 756}},
        {"screen to the left of the origin", {-5, 300}, {320, 240}, {-1280, 0, 1280, 1024}, {-349, 276}},
        {"larger than the screen", {100, 100}, {2000, 1200}, {0, 0, 1920, 1080}, {0, 125}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarExtra::popupPosition(c.pointer, c.size, c.available), c.expected) << c.what;
}

// Focus going to another window of the program or to another application.
TEST_F(MenuBarExtraTest, FocusLossHidesThePopupUnlessOneOfItsDialogsIsOpen)
{
    const std::optional<Item> item = startWithTray();
    ASSERT_TRUE(item);
    // A separate connection to the X server, which can take the focus away the way another program
    // does.
    XClient user(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(user.isConnected());
    // The name appears in the message of waitForFocus when the focus is on the wrong window.
    other.setObjectName(QStringLiteral("other"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, Bounds::hangMs));

    struct Case
    {
        const char *what;
        bool dialogOpen;
        bool toAnotherApplication;
        bool hides;
    };
    const Case cases[] = {
        {"another window of ours", false, false, true},
        {"another window of ours, a dialog open", true, false, false},
        {"another application", false, true, true},
        {"another application, a dialog open", true, true, false},
    };
    const QPoint pointer(400, 300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // In the cases with a dialog the panel is left showing, and the next activation would then
        // toggle it away instead of opening it.
        extra->hidePanel();
        dialogOpen = c.dialogOpen;
        movePointer(pointer);
        activate(*item, pointer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
        waitForFocus(extra->panel());

        if (c.toAnotherApplication) {
            // Focus follows the pointer, which rests outside our windows.
            movePointer({1000, 900});
            // The panel covers x 241 to 560 and the other window starts at x 1500, so at (1000,
            // 900) neither lies under the pointer and the program is left without a focus window.
            user.focusPointerRoot();
            waitForFocus(nullptr);
        } else {
            other.requestActivate();
            waitForFocus(&other);
        }
        if (c.hides)
            EXPECT_TRUE(QTest::qWaitFor([&] { return !extra->panel()->isVisible(); }, waitMs));
        else
            EXPECT_TRUE(extra->panel()->isVisible()) << "the focus moved and the panel stayed";
    }

    // The dialog closes and the focus goes elsewhere: now it goes.
    dialogOpen = false;
    extra->hidePanel();
    movePointer(pointer);
    activate(*item, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    waitForFocus(extra->panel());
    // Set while the panel is already up, so the answer has to be asked for when the focus leaves
    // and not remembered from the showing.
    dialogOpen = true;
    other.requestActivate();
    waitForFocus(&other);
    ASSERT_TRUE(extra->panel()->isVisible());
    dialogOpen = false;
    // Clearing the flag does not itself move the focus. The panel takes it back first, so that the
    // next step is a fresh loss with no dialog open.
    extra->panel()->requestActivate();
    waitForFocus(extra->panel());
    other.requestActivate();
    waitForFocus(&other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !extra->panel()->isVisible(); }, waitMs));
}

// A click on the tray item while the panel is up: the host takes the focus
// (the panel hides), then its Activate call arrives.
TEST_F(MenuBarExtraTest, AClickOnTheItemThatTookTheFocusClosesThePanelForGood)
{
    const std::optional<Item> item = startWithTray();
    ASSERT_TRUE(item);
    // Plays the tray host, whose window takes the focus on a click before the item hears of it.
    XClient host(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(host.isConnected());
    const QPoint pointer(400, 300);
    movePointer(pointer);
    activate(*item, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    waitForFocus(extra->panel());

    movePointer({1000, 900});
    host.focusPointerRoot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !extra->panel()->isVisible(); }, waitMs));
    // Called directly in place of Activate, so that no bus round trip uses up the short time in
    // which a toggle after a focus loss is ignored.
    extra->togglePanel();
    EXPECT_FALSE(extra->panel()->isVisible()) << "the click that hid it does not show it again";

    // The next click is a new one.
    QTest::qWait(MenuBarExtra::reopenGuardMs + 100);
    // The wait ran 100 ms past reopenGuardMs, so this activation no longer belongs to the click
    // that hid the panel.
    movePointer(pointer);
    activate(*item, pointer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));

    // Hidden by a click on the item itself, it opens on the next one at once.
    activate(*item, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !extra->panel()->isVisible(); }, waitMs));
    // Sent with no pause. If hiding through the item also started the guard time, this activation
    // would be swallowed and the user would have to click twice.
    activate(*item, pointer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
}

TEST_F(MenuBarExtraTest, WithoutATrayHostThePanelIsAnOrdinaryWindowAndSaysSoOnce)
{
    // Capturing starts before the extra exists, so a warning from its construction or start would
    // be counted too.
    LogCapture log;
    makeExtra();
    extra->start();
    // Started twice on purpose: the warning must still be logged a single time, as checked below.
    extra->start();
    EXPECT_FALSE(extra->hasTray());
    EXPECT_EQ(extra->trayIcon(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs)) << "shown at start, so it can be reached";
    QQuickView *panel = extra->panel();
    EXPECT_FALSE(panel->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel->flags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(panel->title(), QStringLiteral("Ombrix"));
    EXPECT_FALSE(X11Window::states(*panel).contains("_NET_WM_STATE_SKIP_TASKBAR")) << "the taskbar is its way back";
    EXPECT_EQ(panel->size(), QSize(320, 240));

    const auto lines = log.lines("app.kelvane.Kelvane.App");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, QtWarningMsg);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("No system tray"))) << lines[0].text.toStdString();

    // An ordinary window stays when the focus goes.
    waitForFocus(panel);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, Bounds::hangMs));
    other.requestActivate();
    waitForFocus(&other);
    // A popup would have been hidden by this focus change. With no tray item to bring it back, the
    // ordinary window has to stay.
    EXPECT_TRUE(panel->isVisible());

    // Showing it again brings it forward rather than toggling it away.
    extra->showPanel();
    waitForFocus(panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(MenuBarExtraTest, ATrayHostThatLeavesAndReturnsGetsTheItemAgain)
{
    const std::optional<Item> first = startWithTray();
    ASSERT_TRUE(first);

    // No watcher is on the bus from here on, but the item's own service remains, and activate()
    // addresses that.
    watcher->stop();
    // The program goes on without a host: the item still answers.
    const QPoint pointer(500, 400);
    movePointer(pointer);
    activate(*first, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    extra->hidePanel();

    // A new watcher with an empty list, so an entry in it can come only from the item registering
    // again.
    auto returned = std::make_unique<StatusNotifierWatcher>(bus());
    ASSERT_TRUE(returned->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !returned->items().isEmpty(); }, waitMs)) << "the item registers again";
    EXPECT_EQ(returned->items().size(), 1) << "one item, not two";
    const Item again = returned->items().front();
    EXPECT_EQ(again.path, QStringLiteral("/StatusNotifierItem"));

    // And it is the live item: activating it opens the panel.
    activate(again, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelShownAndExposed(); }, waitMs));
    // Counted again after the round trip of the activation, which gives a second, late
    // registration time to show up.
    EXPECT_EQ(returned->items().size(), 1);
    // The view outlives the change of host: the one made for the first activation is shown again.
    EXPECT_EQ(panelsMade, 1);

    // A host that comes back twice in a row.
    returned->stop();
    ASSERT_TRUE(returned->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !returned->items().isEmpty(); }, waitMs));
    EXPECT_EQ(returned->items().size(), 1);
}

TEST_F(MenuBarExtraTest, TheItemShowsTheModelsStateAndItsSpokenLabel)
{
    const std::optional<Item> item = startWithTray();
    ASSERT_TRUE(item);
    ASSERT_EQ(harness->model->menuBarState(), AppModel::MenuBarState::needsPermission);

    // The pictures are fetched over the bus at each step, so the comparisons below see what a host
    // would get and not what the extra holds.
    const std::vector<IconPixmap> needsPermission = iconPixmaps(*item);
    ASSERT_EQ(needsPermission.size(), 2u);
    EXPECT_EQ(QSize(needsPermission[0].width, needsPermission[0].height), QSize(18, 18));
    EXPECT_EQ(QSize(needsPermission[1].width, needsPermission[1].height), QSize(36, 36));
    EXPECT_EQ(toolTipTitle(*item), QStringLiteral("Ombrix \u2014 permission needed"));

    // The state is asserted right after the call with no wait, so the harness has to pass changes
    // on synchronously; the same goes for the capture state below.
    harness->setPermission(true);
    ASSERT_EQ(harness->model->menuBarState(), AppModel::MenuBarState::idle);
    const std::vector<IconPixmap> idle = iconPixmaps(*item);
    EXPECT_NE(idle, needsPermission) << "the icon is rebuilt when the state changes";
    EXPECT_EQ(toolTipTitle(*item), QStringLiteral("Ombrix \u2014 idle"));

    harness->capture->setState(State::running());
    ASSERT_EQ(harness->model->menuBarState(), AppModel::MenuBarState::buffering);
    const std::vector<IconPixmap> buffering = iconPixmaps(*item);
    EXPECT_NE(buffering, idle);
    EXPECT_NE(buffering, needsPermission);
    EXPECT_EQ(toolTipTitle(*item), QStringLiteral("Ombrix \u2014 buffering"));

    // Another theme: the same state in the new colours.
    AppearanceSettings appearance = harness->settings().appearance();
    // Only the theme name changes. The tooltip therefore has to stay at buffering while the
    // pictures differ.
    appearance.themeName = QStringLiteral("Ember");
    harness->settings().setAppearance(appearance);
    const std::vector<IconPixmap> ember = iconPixmaps(*item);
    ASSERT_EQ(ember.size(), 2u);
    EXPECT_NE(ember, buffering) << "the icon follows the appearance";
    EXPECT_EQ(toolTipTitle(*item), QStringLiteral("Ombrix \u2014 buffering"));
}

TEST(MenuBarIcon, EveryStateHasItsOwnPictureAtBothSizes)
{
    using S = AppModel::MenuBarState;
    const S states[] = {S::needsPermission, S::buffering, S::saving, S::idle};
    // One 44 px cell for each of the four states: a 36 px picture with a margin of 4 px on either
    // side.
    QImage sheet(4 * 44, 44, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x30, 0x30, 0x30));
    std::vector<QImage> large;
    for (int i = 0; i < 4; ++i) {
        const QIcon icon = MenuBarExtra::menuBarIcon(states[i], AppearanceSettings {});
        EXPECT_EQ(icon.availableSizes(), (QList<QSize> {{18, 18}, {36, 36}}));
        const QImage small = icon.pixmap(QSize(18, 18)).toImage();
        const QImage big = icon.pixmap(QSize(36, 36)).toImage();
        EXPECT_EQ(small.size(), QSize(18, 18));
        EXPECT_EQ(big.size(), QSize(36, 36));
        EXPECT_EQ(qAlpha(small.pixel(0, 0)), 0) << "transparent around the glyph";
        // Column 9 is the middle of 18 and row 2 is near the top, where the ring passes.
        EXPECT_GT(qAlpha(small.pixel(9, 2)), 0) << "the ring";
        for (const QImage &earlier : large)
            EXPECT_NE(big, earlier) << "state " << i;
        large.push_back(big);
        // The painter is a temporary that ends with this statement, so the sheet is free to be
        // painted again in the next round and saved afterwards.
        QPainter(&sheet).drawImage(i * 44 + 4, 4, big);
    }
    EXPECT_TRUE(TestShots::keep(sheet, QStringLiteral("tray_icons")));
}

} // namespace
