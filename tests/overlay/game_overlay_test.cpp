/*
 * Exercises the game overlay's controller and panel on a real X11 display. The fixture builds a
 * model, a controller over it and a factory that makes the panel on first show; tests then call
 * show(), hide() or toggle(), or send keys through xdotool, and compare the model's flags with
 * what the X server reports. Visible means the overlay was asked for, presented means it is also
 * exposed while the application is not hidden, and statistics polling follows presented. The
 * server answers asynchronously, so state that depends on it is awaited up to Bounds::hangMs.
 */
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/game_overlay_panel.h"
#include "Kelvane/app/settings_store.h"
#include "platform/desktop/x11_window.h"
#include "tests/app/model_harness.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_window_manager.h"
#include "tests/support/test_display.h"
#include "tests/support/test_shots.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using ActivationPolicy = GameOverlayController::ActivationPolicy;

namespace {

// A root that records the keys it gets, in place of the workspace view.
constexpr const char *rootQml = R"(import QtQuick
Rectangle {
    property int lastKey: 0
    property int escapes: 0
    color: "#28684E"
    radius: 18
    focus: true
    Keys.onPressed: (event) => {
        lastKey = event.key
        if (event.key === Qt.Key_Escape)
            ++escapes
    }
    Text {
        anchors.centerIn: parent
        text: "Ombrix Game Overlay"
        textFormat: Text.PlainText
        color: "#E4A285"
        font.pixelSize: 48
    }
}
)";

const QByteArrayList overlayStates {
    "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};

// A command on the session's display; true when it succeeded.
bool run(const QString &program, const QStringList &arguments, QString *errors = nullptr)
{
    // A program that cannot start or runs past the limit gives false and leaves errors as it was;
    // for a non-zero exit, errors holds its standard error output.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(Bounds::hangMs))
        return false;
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void xdotool(const QStringList &arguments)
{
    // ASSERT_TRUE leaves only this helper. A failed command is recorded, and the calling test goes
    // on until its own next assertion.
    QString errors;
    ASSERT_TRUE(run(QStringLiteral("xdotool"), arguments, &errors)) << errors.toStdString();
}

// The root's children, bottom to top, as the server stacks them.
std::vector<xcb_window_t> stackingOrder()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // xcb replies are allocated with malloc, hence free as the deleter. The child array lies
    // inside the reply, so the return copies it into a vector before the reply is released.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

// Creates the atom if the server does not know it yet, since only_if_exists is 0; a failed request
// gives XCB_ATOM_NONE.
xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// What a window manager does when a window is withdrawn (EWMH).
void dropStates(const QWindow &window)
{
    xcb_connection_t *c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_delete_property(c, xcb_window_t(window.winId()), atom("_NET_WM_STATE"));
    // xcb only queues the request; the flush sends it without waiting for the next call on this
    // connection.
    xcb_flush(c);
}

// A later position in the list is higher on screen. Both windows must be direct children of the
// root, as they are with no reparenting window manager; one not in the list would count as
// topmost.
bool isAbove(const QWindow &upper, const QWindow &lower)
{
    const std::vector<xcb_window_t> order = stackingOrder();
    const auto position = [&](const QWindow &window) { return std::ranges::find(order, xcb_window_t(window.winId())) - order.begin(); };
    return position(upper) > position(lower);
}

// A recorded stand-in for the application delegate's policy.
struct PolicyRecorder
{
    ActivationPolicy policy = ActivationPolicy::regular;
    bool switches = true;
    std::vector<ActivationPolicy> requests;

    // The closures refer to this recorder, so it must live as long as the controller may call
    // them.
    GameOverlayController::ActivationPolicyAccess access()
    {
        return {.current = [this] { return policy; },
            .set =
                [this](ActivationPolicy wanted) {
                    // Recorded before the outcome is known, so refused and redundant requests
                    // count as well.
                    requests.push_back(wanted);
                    if (!switches || wanted == policy)
                        return false;
                    policy = wanted;
                    return true;
                }};
    }
};

// Members are destroyed in reverse order: the controller with its panel, then the model, the
// engine and the folder with the QML file.
class GameOverlayTest : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        // A skip or fatal failure in the base SetUp() returns only from that function, so it has
        // to be asked for here before the connection is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!X11Window::available())
            GTEST_SKIP() << "needs the xcb platform on a display: run in scripts/test-env with QT_QPA_PLATFORM=xcb";
        QFile file(folder.filePath(QStringLiteral("OverlayRoot.qml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rootQml);
        file.close();
        rootUrl = QUrl::fromLocalFile(file.fileName());
        // The middle of the test display's one screen.
        QCursor::setPos(960, 540);
        h = std::make_unique<ModelHarness>(connection, options());
        controller = std::make_unique<GameOverlayController>(*h->model);
        // Runs on first show, not here. The panel reads sheetUp through the hook each time it
        // asks, so a test can change the answer while the panel is up.
        controller->setPanelFactory([this] {
            ++panelsMade;
            auto panel = std::make_unique<GameOverlayPanel>(&engine);
            panel->setSource(rootUrl);
            panel->sheetAttached = [this] { return sheetUp; };
            return panel;
        });
    }

    // Called from SetUp(), not the constructor, so a derived fixture's override takes effect.
    virtual ModelHarness::Options options() { return {}; }

    bool presented() const { return h->model->isGameOverlayPresented(); }
    bool visible() const { return h->model->isGameOverlayVisible(); }
    // Escape presses the root saw.
    int rootEscapes() const { return controller->panel()->rootObject()->property("escapes").toInt(); }

    // Shown, on screen and holding the keyboard focus.
    void showAndWait()
    {
        controller->show();
        // Assertions here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        // Focus is awaited too, because xdotool's keys go to the window that has it.
        ASSERT_TRUE(controller->panel());
        ASSERT_TRUE(QTest::qWaitFor([&] { return presented() && QGuiApplication::focusWindow() == controller->panel(); }, Bounds::hangMs));
    }

    QTemporaryDir folder;
    QUrl rootUrl;
    QQmlEngine engine; // outlives the panel
    std::unique_ptr<ModelHarness> h;
    std::unique_ptr<GameOverlayController> controller; // before the engine goes
    bool sheetUp = false;
    int panelsMade = 0;
};

} // namespace

TEST(GameOverlayFrame, FillsTheVisibleFrameLessA24PixelMarginUpTo1280By820Centred)
{
    struct Case
    {
        QRect visible;
        QRect expected;
    };
    // Each side is the visible length less 48, held between 1 and the largest size, then centred.
    // For 1440x875 that is 1392x827, cut to 1280x820, at x (1440-1280)/2 = 80 and y 55/2 = 27,
    // rounded down. For 40x30 both sides would be negative, so they become 1, at 39/2 = 19 and
    // 29/2 = 14. The screen's own offset is added: 1920+24 = 1944.
    const Case cases[] {
        {{0, 0, 1440, 875}, {80, 27, 1280, 820}}, {{0, 0, 1200, 800}, {24, 24, 1152, 752}}, {{0, 0, 1920, 1080}, {320, 130, 1280, 820}},
        {{1920, 30, 1200, 800}, {1944, 54, 1152, 752}}, // a second screen below a top panel
        {{0, 0, 1328, 868}, {24, 24, 1280, 820}}, // exactly the largest size
        {{0, 0, 40, 30}, {19, 14, 1, 1}}, // never empty
    };
    for (const Case &c : cases)
        EXPECT_EQ(GameOverlayController::panelFrame(c.visible), c.expected)
            << "visible frame " << c.visible.width() << "x" << c.visible.height();
}

TEST_F(GameOverlayTest, TheControllerIsTheModelsWeakGameOverlay)
{
    EXPECT_EQ(h->model->gameOverlay(), controller.get());
    EXPECT_EQ(controller->statisticsConsumer, QStringLiteral("game-overlay"));
    EXPECT_EQ(controller->panel(), nullptr) << "made on first show";
    // The model must neither keep the controller alive nor hold a stale pointer: once it is
    // destroyed, gameOverlay() is null and the hotkey action finds nothing to toggle.
    controller.reset();
    EXPECT_EQ(h->model->gameOverlay(), nullptr);
    h->model->perform(HotkeyAction::toggleGameOverlay); // nothing to toggle: no crash
    EXPECT_FALSE(visible());
}

TEST_F(GameOverlayTest, ShowPlacesTheFramelessPanelOnTopWithItsHintsAndTakesTheFocus)
{
    ASSERT_NO_FATAL_FAILURE(showAndWait());
    GameOverlayPanel &panel = *controller->panel();
    // A precondition for the next line: no desktop panel may reserve space, and the pointer must
    // be on this screen. 1920x1080 then gives (1920-1280)/2 = 320 and (1080-820)/2 = 130.
    EXPECT_EQ(QGuiApplication::screenAt(QCursor::pos())->availableGeometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(panel.geometry(), QRect(320, 130, 1280, 820)) << "centred on the 1920x1080 test screen";
    EXPECT_EQ(panel.flags(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel.title(), QStringLiteral("Ombrix Game Overlay"));
    EXPECT_EQ(panel.color(), QColor(Qt::transparent));
    EXPECT_TRUE(visible());
    EXPECT_TRUE(h->model->isPollingStatistics()) << "the game-overlay consumer is registered";

    // As the server has them.
    EXPECT_EQ(X11Window::windowRole(panel), QByteArray("ombrix-game-overlay"));
    const QByteArrayList states = X11Window::states(panel);
    for (const QByteArray &state : overlayStates)
        EXPECT_TRUE(states.contains(state)) << state.toStdString() << " missing from " << states.join(' ').toStdString();

    const QImage shot = panel.grabWindow();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(TestShots::keep(shot, QStringLiteral("game-overlay")));

    // Shown again: the same panel, configured once.
    controller->hide();
    controller->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented(); }, Bounds::hangMs));
    // hide() keeps the panel, so the second show reuses it and the factory has run once.
    EXPECT_EQ(panelsMade, 1);
    for (const QByteArray &state : overlayStates)
        EXPECT_TRUE(X11Window::states(panel).contains(state)) << state.toStdString() << " after showing again";
}

TEST_F(GameOverlayTest, ToggleTwiceHidesAgainAndEndsTheStatisticsConsumer)
{
    QSignalSpy visibleChanges(h->model.get(), &AppModel::isGameOverlayVisibleChanged);
    controller->toggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented(); }, Bounds::hangMs));
    EXPECT_TRUE(h->model->isPollingStatistics());

    controller->toggle();
    // Hiding takes effect within the call, so nothing is awaited here, unlike after the first
    // toggle.
    EXPECT_FALSE(visible());
    EXPECT_FALSE(presented());
    EXPECT_FALSE(controller->panel()->isVisible());
    EXPECT_FALSE(h->model->isPollingStatistics()) << "the game-overlay consumer ended";
    EXPECT_EQ(visibleChanges.count(), 2) << "written only on change";
}

TEST_F(GameOverlayTest, EscapeHidesUnlessASheetIsAttachedWhichThenGetsTheKey)
{
    ASSERT_NO_FATAL_FAILURE(showAndWait());
    sheetUp = true;
    // A real key press through the server, which also tests that the panel holds the keyboard
    // focus.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rootEscapes() == 1; }, Bounds::hangMs)) << "passed on to the window's contents";
    EXPECT_TRUE(visible());
    EXPECT_TRUE(controller->panel()->isVisible());

    sheetUp = false;
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(); }, Bounds::hangMs));
    EXPECT_FALSE(controller->panel()->isVisible());
    EXPECT_FALSE(h->model->isPollingStatistics());
    // The count is still the one from the first press, so the Escape that dismissed the overlay
    // never reached the root.
    EXPECT_EQ(rootEscapes(), 1) << "swallowed";
}

// A drop-down open over the overlay takes the first Escape; the next one
// dismisses the overlay.
TEST_F(GameOverlayTest, EscapeClosesAnOpenDropDownFirst)
{
    QFile file(folder.filePath(QStringLiteral("DropDownRoot.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(import QtQuick
import QtQuick.Controls
Item {
    ComboBox {
        objectName: "combo"
        model: ["One", "Two", "Three"]
    }
}
)");
    file.close();
    GameOverlayPanel panel(&engine);
    int dismissals = 0;
    panel.onDismiss = [&] { ++dismissals; };
    panel.setSource(QUrl::fromLocalFile(file.fileName()));
    ASSERT_NE(panel.rootObject(), nullptr);
    panel.resize(300, 300);
    panel.show();
    panel.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, Bounds::hangMs));
    auto *combo = panel.rootObject()->findChild<QQuickItem *>(QStringLiteral("combo"));
    ASSERT_NE(combo, nullptr);
    QObject *popup = combo->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    // Opened as a user opens it: a click, which gives it the focus.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, combo->mapToScene(QPointF(combo->width() / 2, combo->height() / 2)).toPoint());
    // opened turns true only when the popup's enter transition has ended, so the state is awaited
    // after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, Bounds::hangMs));
    EXPECT_TRUE(panel.hasOpenPopup());

    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, Bounds::hangMs)) << "the drop-down closes";
    EXPECT_EQ(dismissals, 0) << "the overlay stays";
    // The panel's own view of the popup is awaited before the next key; while it still reports one
    // open, Escape would belong to the drop-down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.hasOpenPopup(); }, Bounds::hangMs));

    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(GameOverlayTest, APanelWithoutDismissActionStillSwallowsEscape)
{
    GameOverlayPanel panel(&engine);
    panel.setSource(rootUrl);
    panel.resize(200, 100);
    panel.show();
    panel.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, Bounds::hangMs));
    QTest::keyClick(&panel, Qt::Key_Escape);
    // The letter follows the Escape, so lastKey alone would not reveal a leaked Escape; the
    // escapes counter does.
    QTest::keyClick(&panel, Qt::Key_A);
    EXPECT_EQ(panel.rootObject()->property("lastKey").toInt(), Qt::Key_A) << "other keys go on";
    EXPECT_EQ(panel.rootObject()->property("escapes").toInt(), 0);
}

TEST_F(GameOverlayTest, HideIsRefusedWhileADialogIsUp)
{
    bool fileDialogUp = false;
    controller->setDialogBlocksHide([&] { return fileDialogUp; });
    QWindow modal;
    modal.setModality(Qt::ApplicationModal);
    modal.resize(300, 200);

    struct Case
    {
        const char *name;
        std::function<void(bool)> set;
    };
    const Case cases[] {
        {"a file dialog", [&](bool up) { fileDialogUp = up; }},
        {"a sheet of the panel", [&](bool up) { sheetUp = up; }},
        {"a modal window", [&](bool up) { modal.setVisible(up); }},
    };
    // Each round starts shown, refuses one hide and then accepts one, so the next round finds a
    // hidden overlay again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(showAndWait());
        c.set(true);
        controller->hide();
        EXPECT_TRUE(visible());
        EXPECT_TRUE(presented());
        EXPECT_TRUE(controller->panel()->isVisible());
        EXPECT_TRUE(h->model->isPollingStatistics());

        c.set(false);
        controller->hide();
        EXPECT_FALSE(visible());
        EXPECT_FALSE(controller->panel()->isVisible());
    }
}

TEST_F(GameOverlayTest, PresentedOnlyWhileExposedAndTheApplicationIsNotHidden)
{
    ASSERT_NO_FATAL_FAILURE(showAndWait());
    const QString window = QString::number(controller->panel()->winId());

    // Unmapped behind Qt's back, as a window manager may do: not exposed.
    xdotool({QStringLiteral("windowunmap"), window});
    // visible stays true because nobody asked to hide: only the exposure was lost, and polling
    // stops with it, so no statistics are gathered for a window that cannot be seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presented(); }, Bounds::hangMs));
    EXPECT_TRUE(visible());
    EXPECT_FALSE(h->model->isPollingStatistics());
    xdotool({QStringLiteral("windowmap"), window});
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented(); }, Bounds::hangMs));
    EXPECT_TRUE(h->model->isPollingStatistics());

    // The xcb platform never reports the application hidden; its signal
    // is what the controller follows.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    // The controller reacts within the emit itself, so the flag is checked without a wait.
    EXPECT_FALSE(presented());
    EXPECT_FALSE(h->model->isPollingStatistics());
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(presented());
    EXPECT_TRUE(h->model->isPollingStatistics());

    controller->hide();
    EXPECT_FALSE(presented());
    // Inactive is not hidden, but the overlay is no longer shown, so a state change by itself must
    // not present it.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(presented()) << "a hidden overlay stays unpresented";
}

TEST_F(GameOverlayTest, ShowingSwitchesAWorkspaceApplicationToAccessoryUntilHidden)
{
    struct Case
    {
        const char *name;
        ActivationPolicy policy;
        bool switches;
        std::vector<ActivationPolicy> requestsWhenShown;
        std::vector<ActivationPolicy> requestsWhenHidden;
    };
    using enum ActivationPolicy;
    // In the first case showing requests accessory and hiding requests regular again. In tray mode
    // the policy is already accessory, so neither asks. When the switch is refused there is
    // nothing to restore, so hiding adds no request.
    const Case cases[] {
        {"workspace mode", regular, true, {accessory}, {accessory, regular}},
        {"tray mode", accessory, true, {}, {}},
        {"a switch that fails", regular, false, {accessory}, {accessory}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PolicyRecorder recorder {.policy = c.policy, .switches = c.switches, .requests = {}};
        controller->setActivationPolicyAccess(recorder.access());
        controller->show();
        EXPECT_EQ(recorder.requests, c.requestsWhenShown);
        // A policy to restore is remembered only when the switch really happened; otherwise hide()
        // would set a policy that was never left.
        EXPECT_EQ(controller->activationPolicyToRestore().has_value(), c.policy == regular && c.switches);
        controller->hide();
        EXPECT_EQ(recorder.requests, c.requestsWhenHidden);
        EXPECT_EQ(recorder.policy, c.policy) << "as it was before the overlay";
        EXPECT_FALSE(controller->activationPolicyToRestore());
    }
}

TEST_F(GameOverlayTest, ADialogTakingTheFocusIsKeptAboveTheOverlay)
{
    ASSERT_NO_FATAL_FAILURE(showAndWait());
    GameOverlayPanel &panel = *controller->panel();
    QWindow dialog;
    dialog.setFlags(Qt::Dialog);
    dialog.resize(400, 200);
    QWindow other; // an ordinary window: left alone
    other.resize(400, 200);

    dialog.show();
    dialog.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, Bounds::hangMs));
    // The test set neither the hint nor the parent: both were added when the dialog took the
    // focus.
    EXPECT_TRUE(dialog.flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog.transientParent(), &panel);

    // The overlay brought forward over it; the dialog's next turn with the
    // focus brings it back on top.
    // (A transient's parent counts as active already: the focus itself is
    // awaited.)
    panel.raise();
    panel.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &panel; }, Bounds::hangMs));
    // Checked first, because otherwise the dialog might have stayed on top all along and the last
    // check would prove nothing.
    ASSERT_TRUE(isAbove(panel, dialog));
    dialog.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &dialog; }, Bounds::hangMs));
    EXPECT_TRUE(isAbove(dialog, panel));

    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, Bounds::hangMs));
    EXPECT_FALSE(other.flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(other.transientParent(), nullptr);

    // Once the overlay is hidden, dialogs are left alone too.
    dialog.close();
    controller->hide();
    QWindow later;
    later.setFlags(Qt::Dialog);
    later.resize(400, 200);
    later.show();
    later.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&later, Bounds::hangMs));
    EXPECT_FALSE(later.flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(later.transientParent(), nullptr);
}

TEST_F(GameOverlayTest, AScreenRemovedUnderTheOverlayMovesItToTheScreenUnderThePointer)
{
    // Two screens on the test display: its output's monitor cut to the left
    // half, and a monitor of no output on the right half.
    const auto xrandr = [](const char *arguments) { return run(QStringLiteral("xrandr"), QString::fromLatin1(arguments).split(' ')); };
    // In place before the first change, so that a skip or a failed assertion below also restores
    // the display. Deleting a monitor that was never made merely fails, and the result is ignored.
    const auto restore = qScopeGuard([&] {
        xrandr("--delmonitor ombrix-right");
        xrandr("--delmonitor ombrix-left");
        // The next test expects the one full screen back.
        [[maybe_unused]] const bool back = QTest::qWaitFor(
            [] { return QGuiApplication::screens().size() == 1 && QGuiApplication::primaryScreen()->geometry().width() == 1920; },
            Bounds::hangMs);
    });
    // The geometry reads width in pixels/millimetres x height in pixels/millimetres + x + y.
    if (!xrandr("--setmonitor ombrix-left 960/254x1080/286+0+0 screen"))
        GTEST_SKIP() << "the display's monitors cannot be changed (not Xvfb's RandR 1.5)";
    ASSERT_TRUE(xrandr("--setmonitor ombrix-right 960/254x1080/286+960+0 none"));
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            // Probes a point in each half and compares the full geometries, so a state with only
            // one of the monitors in place does not pass.
            const QScreen *right = QGuiApplication::screenAt(QPoint(1400, 540));
            const QScreen *left = QGuiApplication::screenAt(QPoint(400, 540));
            return right && left && right != left && right->geometry() == QRect(960, 0, 960, 1080)
                && left->geometry() == QRect(0, 0, 960, 1080);
        },
        Bounds::hangMs));

    // The pointer picks the screen, so it is moved before showing. A half is 960 wide: 960-48 =
    // 912, at 960+24 = 984; the height is capped at 820 as before.
    QCursor::setPos(1400, 540);
    ASSERT_NO_FATAL_FAILURE(showAndWait());
    EXPECT_EQ(controller->panel()->geometry(), QRect(984, 130, 912, 820)) << "on the right-hand screen";

    ASSERT_TRUE(xrandr("--delmonitor ombrix-right"));
    // The pointer is now off every screen: the primary one takes the overlay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->panel()->geometry() == QRect(24, 130, 912, 820); }, Bounds::hangMs));
    EXPECT_TRUE(visible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return presented(); }, Bounds::hangMs));
}

namespace {

// The model started as the program starts it, its hotkeys grabbed on the
// test display.
class GameOverlayHotkeyTest : public GameOverlayTest
{
protected:
    ModelHarness::Options options() override { return {.makesClipsFolder = true, .granted = true}; }
};

} // namespace

TEST_F(GameOverlayHotkeyTest, TheDefaultOverlayHotkeyTogglesTheOverlay)
{
    const HotkeyBinding altShiftV {9, HotkeyBinding::option | HotkeyBinding::shift};
    // Pins the default, since the key combination sent below is written out by hand and would
    // otherwise miss a changed binding.
    ASSERT_EQ(h->settings().hotkeys().at(HotkeyAction::toggleGameOverlay), altShiftV);
    bool started = false;
    h->model->start([&] { started = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, Bounds::hangMs));
    // A grab fails when another client already holds the key; stopping here tells that apart from
    // a toggle that does not work.
    ASSERT_TRUE(h->model->hotkeys().failedActions().empty());
    // Passive grabs fire only while some window has the focus.
    XClient(QString::fromLocal8Bit(qgetenv("DISPLAY"))).focusPointerRoot();

    xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+v")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented(); }, Bounds::hangMs));
    EXPECT_TRUE(controller->panel()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == controller->panel(); }, Bounds::hangMs));

    xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+v")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(); }, Bounds::hangMs));
    EXPECT_FALSE(controller->panel()->isVisible());
}

TEST_F(GameOverlayTest, NothingShowsOnceTheModelIsGone)
{
    // The controller outlives its model here, the reverse of the fixture's usual order, so each
    // call below has to notice that the model is gone.
    h->model.reset();
    controller->show();
    controller->toggle();
    EXPECT_EQ(controller->preparePanel(), nullptr);
    EXPECT_EQ(panelsMade, 0);
    controller->hide(); // no panel: nothing to do
}

TEST_F(GameOverlayTest, AWindowManagerGetsTheHintsAtEveryMapAndIsAskedToActivateThePanel)
{
    // Started before the first show, because it has to see the panel being mapped.
    FakeWindowManager windowManager;
    if (!windowManager.failure().isEmpty())
        GTEST_SKIP() << windowManager.failure().toStdString();
    const auto wanted = [](const QByteArrayList &states) {
        return std::ranges::all_of(overlayStates, [&](const QByteArray &state) { return states.contains(state); });
    };
    // Matches the window as well as the message type, so a request for another window does not
    // count.
    const auto activation = [&](const QWindow &window) {
        return windowManager.waitForMessage([id = window.winId()](const FakeWindowManager::ClientMessage &message) {
            return message.type == "_NET_ACTIVE_WINDOW" && message.window == id && message.data[0] == 2;
        });
    };

    ASSERT_NO_FATAL_FAILURE(showAndWait());
    GameOverlayPanel &panel = *controller->panel();
    EXPECT_TRUE(activation(panel)) << "as a user's request (source indication 2)";
    // The states as they stood when the window was mapped, not now: hints added afterwards would
    // come too late for this check.
    const auto first = windowManager.statesWhenMapped(std::uint32_t(panel.winId()));
    ASSERT_TRUE(first);
    EXPECT_TRUE(wanted(*first)) << first->join(' ').toStdString();

    controller->hide();
    // Without this the second map would find the properties left from the first, and the check
    // could not tell whether they were set again.
    dropStates(panel);
    // Old messages go too; otherwise the first show's activation request would satisfy the second
    // wait.
    windowManager.clearMessages();
    ASSERT_NO_FATAL_FAILURE(showAndWait());
    EXPECT_TRUE(activation(panel));
    const auto again = windowManager.statesWhenMapped(std::uint32_t(panel.winId()));
    ASSERT_TRUE(again);
    EXPECT_TRUE(wanted(*again)) << "set again before the second map: " << again->join(' ').toStdString();

    // A dialog taking the focus is asked into the panel's layer.
    QWindow dialog;
    dialog.setFlags(Qt::Dialog);
    dialog.resize(400, 200);
    dialog.show();
    dialog.requestActivate();
    // A mapped window changes its state by asking the window manager: 1 in data[0] means add, and
    // data[1] is the state to add.
    EXPECT_TRUE(windowManager.waitForMessage([&](const FakeWindowManager::ClientMessage &message) {
        return message.type == "_NET_WM_STATE" && message.window == dialog.winId() && message.data[0] == 1
            && message.data[1] == atom("_NET_WM_STATE_ABOVE");
    }));
}
