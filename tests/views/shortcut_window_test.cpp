// The hotkey recorder in a real window on the session's X server, typed into
// with xdotool as a user would, while the model's own hotkeys are grabbed on
// the same server.
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/settings_store.h"
#include "tests/support/bounds.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/view_harness.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

constexpr std::uint32_t command = HotkeyBinding::command;
constexpr std::uint32_t option = HotkeyBinding::option;
// These are the codes the store uses for the letters; the layout test relies on Z keeping its code
// wherever the key sits.
constexpr std::uint32_t keyR = 0x0F, keyZ = 0x06;

const QByteArray paneRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        ShortcutSettingsView {
            objectName: "shortcutPane"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");

// Searches the visual tree depth first and returns the first match, which may be the starting
// item. Null in gives null out, so the result of one search can be passed straight to the next.
QQuickItem *find(QQuickItem *item, const QString &name)
{
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = find(child, name))
            return found;
    }
    return nullptr;
}

// A command on the session's display; its error output when it failed.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Blocks without running the event loop, so key events caused by the command reach the window
    // only at the next qWait. A program that cannot be started is reported here too.
    if (!process.waitForFinished(Bounds::hangMs))
        return program + QStringLiteral(" did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + u' ' + arguments.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
    // An empty string means success, which is why callers compare the result with QString().
    return {};
}

QString xdotoolKey(const QString &keys)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

// Sets a keyboard layout on the session's display and puts the U.S. one back.
class LayoutGuard final
{
public:
    // A constructor cannot hand back a result, so the error is kept for the test to assert on.
    explicit LayoutGuard(const QString &layout) { error = run(QStringLiteral("setxkbmap"), {layout}); }
    // Runs even when an assertion leaves the test early. The layout belongs to the whole X server
    // and would otherwise carry over to later tests.
    ~LayoutGuard() { run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); }

    QString error;
};

class ShortcutWindowTest : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        if (IsSkipped())
            return;
        OMBRIX_REQUIRE(missingX11);
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            GTEST_SKIP() << "xdotool and setxkbmap are needed";
        // Passes no hotkeys option, unlike a test with a private display, because xdotool types on
        // the session's server and the grabs must be there as well.
        views = std::make_unique<ViewHarness>(connection, ModelHarness::Options {.makesClipsFolder = true});
        // The saved combinations are registered with the X server by the model's own manager.
        const auto started = std::make_shared<bool>(false);
        views->model().start([started] { *started = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return *started; }, Bounds::hangMs)) << "the model registers its hotkeys when it starts";
        // Collects each action the manager fires, in order, so tests can tell a recorded
        // combination from one that was triggered.
        views->model().hotkeys().setOnAction([this](HotkeyAction action) { fired << action; });
        user = std::make_unique<XClient>(qEnvironmentVariable("DISPLAY"));
        view = views->showQml(QStringLiteral("ShortcutWindow"), paneRoot, {720, 1180});
        ASSERT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        // xdotool types into whichever window has the focus, so a test may not begin before this
        // one is active.
        view->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), Bounds::hangMs));
    }

    void TearDown() override
    {
        // The window's items use the model inside views, so the window goes first and the harness
        // last.
        view.reset();
        user.reset();
        views.reset();
    }

    QQuickItem *recorder(HotkeyAction action) const
    {
        // Null if the row is missing. shown() copes with that, but arm() dereferences the result
        // and needs the row to exist.
        return find(view->rootObject(), QStringLiteral("recorder_") + EnumText::toString(action));
    }
    QString shown(HotkeyAction action) const
    {
        QQuickItem *label = find(recorder(action), QStringLiteral("recorderText"));
        return label ? label->property("text").toString() : QString();
    }
    void arm(HotkeyAction action) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, ViewHarness::rectOf(*recorder(action)).center()); }
    std::optional<HotkeyBinding> stored(HotkeyAction action) const
    {
        const HotkeyBindings &bindings = views->settings().hotkeys();
        const auto found = bindings.find(action);
        // An unbound action gives nullopt, so a wait can tell a new binding from none at all.
        return found != bindings.end() ? std::optional(found->second) : std::nullopt;
    }
    // Records through the window what xdotool types, and waits for the store.
    void recordTyped(HotkeyAction action, const QString &keys)
    {
        arm(action);
        ASSERT_EQ(shown(action), QStringLiteral("Press keys\u2026"));
        // The wait below looks for a change from this value, so typing the combination already
        // stored for the action would time out.
        const auto before = stored(action);
        ASSERT_EQ(xdotoolKey(keys), QString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return stored(action) != before; }, Bounds::hangMs)) << keys.toStdString();
    }
    // The model's manager registers the new map a moment after the store changed.
    void waitForRegistration() { QTest::qWait(300); }
    // The actions fired once `count` came, after a further moment to show any more.
    QList<HotkeyAction> firedAfter(const QString &keys, qsizetype count)
    {
        // Drops earlier actions, so the result covers only what these keys triggered.
        fired.clear();
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // noted and the function goes on.
        EXPECT_EQ(xdotoolKey(keys), QString());
        (void)QTest::qWaitFor([&] { return fired.size() >= count; }, Bounds::hangMs);
        // Gives a second, unwanted action time to arrive; returning as soon as count is reached
        // would hide it.
        QTest::qWait(300);
        return fired;
    }

    std::unique_ptr<ViewHarness> views;
    std::unique_ptr<XClient> user;
    std::unique_ptr<QQuickView> view;
    QList<HotkeyAction> fired;
};

} // namespace

TEST_F(ShortcutWindowTest, ABoundCombinationTypedIntoAnArmedRecorderIsRecordedNotFired)
{
    ASSERT_EQ(stored(HotkeyAction::saveReplay), (HotkeyBinding {keyR, option | command}));
    // Shows that the grab really works first, since otherwise the silence during recording would
    // prove nothing.
    EXPECT_EQ(firedAfter(QStringLiteral("ctrl+alt+r"), 1), QList {HotkeyAction::saveReplay}) << "registered before recording";

    fired.clear();
    recordTyped(HotkeyAction::saveLast15, QStringLiteral("ctrl+alt+r"));
    // Written as plain numbers to pin the stored form: 15 is 0x0F, the code of R, and 0x0900 is
    // option with command.
    EXPECT_EQ(stored(HotkeyAction::saveLast15), (HotkeyBinding {15, 0x0900}));
    EXPECT_EQ(shown(HotkeyAction::saveLast15), QStringLiteral("Ctrl+Alt+R"));
    QTest::qWait(300);
    EXPECT_TRUE(fired.isEmpty()) << "the saved binding did not fire";
    EXPECT_FALSE(views->model().hotkeys().isSuspended());
    ViewHarness::keepShot(*view, QStringLiteral("shortcuts_window_recorded"));

    // Both share it now; the grab came back for the first, the second is refused.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return views->model().hotkeys().failedActions() == std::set {HotkeyAction::saveLast15}; }, Bounds::hangMs));
    EXPECT_EQ(views->model().hotkeys().failedActions(), std::set {HotkeyAction::saveLast15});
    EXPECT_TRUE(find(view->rootObject(), QStringLiteral("conflict_saveReplay"))->isVisible());
    EXPECT_TRUE(find(view->rootObject(), QStringLiteral("failed_saveLast15"))->isVisible());
    // One press fires one action although two rows hold the combination, because only saveReplay
    // has the grab.
    EXPECT_EQ(firedAfter(QStringLiteral("ctrl+alt+r"), 1), QList {HotkeyAction::saveReplay});
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(ShortcutWindowTest, LockKeysChangeNothingAndKeysOutsideTheTableAreSkipped)
{
    const struct
    {
        const char *lock;
        HotkeyAction action;
    } cases[] = {{"Num_Lock", HotkeyAction::saveLast30}, {"Caps_Lock", HotkeyAction::pauseResume}};
    // Each lock key gets an action that is still unbound, so waiting for a value is enough to see
    // the recording arrive.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lock);
        const QString lock = QString::fromLatin1(c.lock);
        ASSERT_EQ(xdotoolKey(lock), QString()); // on
        // A key without a stored code, then a lone modifier: still armed.
        arm(c.action);
        // Neither this key nor the lone Ctrl after it may end the recording or store anything.
        ASSERT_EQ(xdotoolKey(QStringLiteral("ctrl+XF86Mail")), QString());
        ASSERT_EQ(xdotoolKey(QStringLiteral("ctrl")), QString());
        // Lets the window handle both key presses, so the text below shows the state after them
        // and not before.
        QTest::qWait(200);
        EXPECT_EQ(shown(c.action), QStringLiteral("Press keys\u2026"));
        ASSERT_EQ(xdotoolKey(QStringLiteral("ctrl+alt+r")), QString());
        EXPECT_TRUE(QTest::qWaitFor([&] { return stored(c.action).has_value(); }, Bounds::hangMs));
        ASSERT_EQ(xdotoolKey(lock), QString()); // off
        // The same value as without a lock key, so the lock's own modifier bit was left out and a
        // capital R from Caps Lock still gave code 15.
        EXPECT_EQ(stored(c.action), (HotkeyBinding {15, 0x0900}));
        EXPECT_EQ(shown(c.action), QStringLiteral("Ctrl+Alt+R"));
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(ShortcutWindowTest, OnAGermanLayoutTheRecordedKeyIsGrabbedAsTheSamePhysicalKey)
{
    // Read while the U.S. layout is active, as the number of the physical key that the German
    // layout will use for Z.
    const std::uint8_t usY = user->keycode(XKB_KEY_y);
    LayoutGuard german(QStringLiteral("de"));
    ASSERT_EQ(german.error, QString());
    QTest::qWait(300); // every client reads the new map
    // Opened after the switch, so this connection looks up keys in the German map.
    XClient typist(qEnvironmentVariable("DISPLAY"));
    ASSERT_EQ(typist.keycode(XKB_KEY_z), usY) << "German keyboards swap Y and Z";

    recordTyped(HotkeyAction::openClips, QStringLiteral("ctrl+alt+z"));
    // The stored code follows the letter typed and not the key's place: the key labelled Y on U.S.
    // keyboards is saved as Z.
    EXPECT_EQ(stored(HotkeyAction::openClips), (HotkeyBinding {keyZ, option | command}));
    EXPECT_EQ(shown(HotkeyAction::openClips), QStringLiteral("Ctrl+Alt+Z"));
    ViewHarness::keepShot(*view, QStringLiteral("shortcuts_window_german"));

    // The grab holds the key that was pressed: the one U.S. keyboards label Y.
    waitForRegistration();
    EXPECT_TRUE(views->model().hotkeys().failedActions().empty());
    fired.clear();
    // Presses the same physical key from another client, and the action fires only if the grab was
    // placed on that key and not on the one U.S. keyboards label Z.
    typist.tap(XKB_KEY_z, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == QList {HotkeyAction::openClips}; }, Bounds::hangMs));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}
