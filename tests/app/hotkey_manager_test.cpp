/*
 * Runs the hotkey manager against a test X display. A map of actions to key combinations goes into
 * apply(), keys are sent by another client or by xdotool, and the actions the manager hands on are
 * collected in a list. Refused combinations are read from the failed actions, their change signal
 * and the log. The map passed to apply() is the full wanted set, so leaving an action out unbinds
 * it. The last two tests need no fixture: one begins without a server, and the other works on a
 * map alone.
 */
#include "Kelvane/app/hotkey_manager.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

// The names do not match the keys on a PC keyboard: as the logged texts below show, command is
// Ctrl, option is Alt and control is Super. So option | command is logged as Ctrl+Alt and shift |
// control as Shift+Super.
constexpr std::uint32_t command = HotkeyBinding::command;
constexpr std::uint32_t option = HotkeyBinding::option;
constexpr std::uint32_t shift = HotkeyBinding::shift;
constexpr std::uint32_t control = HotkeyBinding::control;
// Key numbers as the bindings hold them. They are not the keysyms that the tests send: K is 0x28
// here and XKB_KEY_k when typed.
constexpr std::uint32_t keyR = 0x0F, keyK = 0x28, keyF5 = 96, keyS = 0x01;

// What the manager logged in the "Hotkeys" category, its debug lines (the
// reasons behind refusals) left out.
QStringList hotkeyLines(const LogCapture &log)
{
    QStringList lines;
    for (const auto &line : log.lines("app.kelvane.Kelvane.Hotkeys")) {
        if (line.type != QtDebugMsg)
            lines << line.text;
    }
    return lines;
}

class HotkeyManagerTest : public DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone. Without this
        // check the manager would be set up for a display that may not be there.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The manager gets a function that makes its backend rather than the backend itself, so it
        // can ask again after a failure.
        manager = std::make_unique<HotkeyManager>([this] { return GlobalHotkeys::forDisplay(display.name()); });
        manager->setOnAction([this](HotkeyAction action) { actions << action; });
    }

    // The actions handed on once `count` came, after a further moment to
    // show any more (or, with none expected, any at all).
    QList<HotkeyAction> actionsAfter(const std::function<void()> &typing, qsizetype count = 0)
    {
        // Cleared first, so actions from earlier typing are not counted. With a count of 0 the
        // wait is over at once and the 150 ms after it are the whole observation time. The result
        // of the wait is dropped because a missing action shows in the list the caller compares.
        actions.clear();
        typing();
        (void)QTest::qWaitFor([&] { return actions.size() >= count; }, Bounds::hangMs);
        QTest::qWait(150);
        return actions;
    }
    // Types the keysym with the modifiers of option | command held.
    void ctrlAlt(std::uint32_t keysym) { user->tap(keysym, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }

    std::unique_ptr<HotkeyManager> manager;
    QList<HotkeyAction> actions;
};

} // namespace

TEST_F(HotkeyManagerTest, ABoundActionFiresWhenXdotoolSendsItAndNotOnceUnbound)
{
    LogCapture log;
    manager->apply({{HotkeyAction::saveReplay, {keyR, option | command}}, {HotkeyAction::openClips, {keyF5, shift | control}}});
    EXPECT_TRUE(manager->failedActions().empty());
    EXPECT_EQ(hotkeyLines(log),
        QStringList({QStringLiteral("Registered Ctrl+Alt+R for saveReplay"), QStringLiteral("Registered Shift+Super+F5 for openClips")}));

    // A separate program sends the keys, so the path through the X server is the one a real key
    // press takes. DISPLAY points it at the test display, which keeps the keys away from the
    // desktop running the tests.
    auto xdotool = [&](const QString &keys) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        ASSERT_TRUE(process.waitForFinished(Bounds::hangMs));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    EXPECT_EQ(actionsAfter([&] { xdotool(QStringLiteral("ctrl+alt+r")); }, 1), QList {HotkeyAction::saveReplay});
    EXPECT_EQ(actionsAfter([&] { xdotool(QStringLiteral("shift+super+F5")); }, 1), QList {HotkeyAction::openClips});
    // Ctrl+R lacks the Alt of the bound Ctrl+Alt+R, so a part of the modifiers must not be enough.
    EXPECT_TRUE(actionsAfter([&] { xdotool(QStringLiteral("ctrl+r")); }).isEmpty());

    manager->apply({{HotkeyAction::openClips, {keyF5, shift | control}}});
    EXPECT_TRUE(actionsAfter([&] { xdotool(QStringLiteral("ctrl+alt+r")); }).isEmpty());
    EXPECT_EQ(actionsAfter([&] { xdotool(QStringLiteral("shift+super+F5")); }, 1), QList {HotkeyAction::openClips});
}

TEST_F(HotkeyManagerTest, ACombinationAnotherClientHoldsMarksOnlyThatActionFailed)
{
    auto other = std::make_unique<XClient>(display.name());
    // X lets one client at a time grab a combination, so the manager's own try for Ctrl+Alt+K is
    // refused. The mask is 4 | 8 = 12.
    ASSERT_TRUE(other->grab(XKB_KEY_k, (1u << 2) | (1u << 3))); // Control + Mod1
    QSignalSpy failedChanged(manager.get(), &HotkeyManager::failedActionsChanged);
    const HotkeyBindings wanted {
        {HotkeyAction::saveReplay, {keyR, option | command}},
        {HotkeyAction::saveLast15, {keyK, option | command}},
    };
    {
        LogCapture log;
        manager->apply(wanted);
        EXPECT_EQ(hotkeyLines(log),
            QStringList(
                {QStringLiteral("Registered Ctrl+Alt+R for saveReplay"), QStringLiteral("Could not register Ctrl+Alt+K for saveLast15")}));
    }
    EXPECT_EQ(manager->failedActions(), std::set {HotkeyAction::saveLast15});
    EXPECT_EQ(manager->failedActionNames(), QStringList {QStringLiteral("saveLast15")});
    // The signal follows changes of the failed set, not calls of apply(): the first apply gives 1,
    // the second fails the same way and adds none, and the third clears the set and makes it 2
    // below.
    EXPECT_EQ(failedChanged.size(), 1);
    EXPECT_EQ(actionsAfter([&] { ctrlAlt(XKB_KEY_r); }, 1), QList {HotkeyAction::saveReplay});

    // Tried again at every apply, and taken once the other application lets go.
    {
        LogCapture log;
        manager->apply(wanted);
        EXPECT_EQ(hotkeyLines(log), QStringList {QStringLiteral("Could not register Ctrl+Alt+K for saveLast15")});
    }
    // Ending the client's connection makes the X server drop its grab, which frees the
    // combination.
    other.reset();
    manager->apply(wanted);
    EXPECT_TRUE(manager->failedActions().empty());
    EXPECT_EQ(failedChanged.size(), 2);
    EXPECT_EQ(actionsAfter([&] { ctrlAlt(XKB_KEY_k); }, 1), QList {HotkeyAction::saveLast15});
}

TEST_F(HotkeyManagerTest, OnlyChangedActionsAreTouchedAndTheSameMapTwiceDoesNothing)
{
    HotkeyBindings wanted {
        {HotkeyAction::saveReplay, {keyR, option | command}},
        {HotkeyAction::pauseResume, {keyS, option | command}},
    };
    manager->apply(wanted);
    // Started after the first apply, so it holds the lines of the later ones alone.
    LogCapture log;
    manager->apply(wanted);
    EXPECT_TRUE(hotkeyLines(log).isEmpty());

    wanted[HotkeyAction::pauseResume] = {keyK, option | command};
    manager->apply(wanted);
    // One line for two wanted actions: saveReplay kept its registration and was not taken again.
    // The key presses below confirm that it still fires and that the old Ctrl+Alt+S is released.
    EXPECT_EQ(hotkeyLines(log), QStringList {QStringLiteral("Registered Ctrl+Alt+K for pauseResume")});
    EXPECT_TRUE(actionsAfter([&] { ctrlAlt(XKB_KEY_s); }).isEmpty());
    EXPECT_EQ(actionsAfter([&] { ctrlAlt(XKB_KEY_k); }, 1), QList {HotkeyAction::pauseResume});
    EXPECT_EQ(actionsAfter([&] { ctrlAlt(XKB_KEY_r); }, 1), QList {HotkeyAction::saveReplay});
}

TEST_F(HotkeyManagerTest, TwoActionsOnOneCombinationLeaveTheLaterOneFailed)
{
    manager->apply({{HotkeyAction::saveReplay, {keyR, option | command}}, {HotkeyAction::toggleMicrophone, {keyR, option | command}}});
    // The action that got the combination first keeps it and works; the mark goes to the other one
    // alone.
    EXPECT_EQ(manager->failedActions(), std::set {HotkeyAction::toggleMicrophone});
    EXPECT_EQ(actionsAfter([&] { ctrlAlt(XKB_KEY_r); }, 1), QList {HotkeyAction::saveReplay});

    // Removing the failed action clears its mark.
    manager->apply({{HotkeyAction::saveReplay, {keyR, option | command}}});
    EXPECT_TRUE(manager->failedActions().empty());
}

TEST_F(HotkeyManagerTest, ABindingWithoutAModifierIsNeitherRegisteredNorFailed)
{
    LogCapture log;
    // 0x0400 is not zero and still counts as no modifier, so the manager cannot simply test for 0.
    // Such bindings are passed over without a log line, or plain R would be taken from other
    // applications.
    manager->apply({{HotkeyAction::saveReplay, {keyR, 0x0400}}, {HotkeyAction::saveLast30, {keyK, 0}}});
    EXPECT_TRUE(manager->failedActions().empty());
    EXPECT_TRUE(hotkeyLines(log).isEmpty());
    EXPECT_TRUE(actionsAfter([&] { user->tap(XKB_KEY_r); }).isEmpty());
}

TEST_F(HotkeyManagerTest, AnActionWhoseKeyLeavesTheKeyboardMapIsMarkedFailedAndTriedAgain)
{
    const HotkeyBindings wanted {{HotkeyAction::saveReplay, {keyK, option | command}}};
    manager->apply(wanted);
    ASSERT_TRUE(manager->failedActions().empty());
    QSignalSpy failedChanged(manager.get(), &HotkeyManager::failedActionsChanged);

    // Looked up before the remap, because afterwards no key carries "k" and the code needed to
    // restore it could not be found.
    const std::uint8_t kKey = user->keycode(XKB_KEY_k);
    user->remap(kKey, XKB_KEY_VoidSymbol); // a layout without "k"
    // No apply() comes in between: the manager has to notice the new keyboard map by itself and
    // report the lost action.
    ASSERT_TRUE(failedChanged.wait(Bounds::hangMs));
    EXPECT_EQ(manager->failedActions(), std::set {HotkeyAction::saveReplay});

    user->remap(kKey, XKB_KEY_k);
    // Applied again once the manager has read the map with "k" in it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Applying inside the condition repeats the attempt at each poll. A single call could
            // come too early, while the manager still works with the map without "k".
            manager->apply(wanted);
            return manager->failedActions().empty();
        },
        Bounds::hangMs));
    EXPECT_EQ(actionsAfter([&] { ctrlAlt(XKB_KEY_k); }, 1), QList {HotkeyAction::saveReplay});
}

TEST(HotkeyManager, WithoutAnXServerEveryBoundActionFailsUntilOneAppears)
{
    OMBRIX_REQUIRE(missingX11);
    TestDisplay display;
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    bool serverThere = false;
    // Captures the flag by reference, so changing it later changes what the same manager gets at
    // its next attempt.
    HotkeyManager manager([&]() -> HotkeyManager::Backend {
        if (!serverThere)
            return std::unexpected(QStringLiteral("No X server: DISPLAY is not set."));
        return GlobalHotkeys::forDisplay(display.name());
    });
    const HotkeyBindings wanted {{HotkeyAction::saveReplay, {keyR, option | command}}, {HotkeyAction::toggleGameOverlay, {keyK, option}}};

    LogCapture log;
    manager.apply(wanted);
    EXPECT_EQ(manager.failedActions(), (std::set {HotkeyAction::saveReplay, HotkeyAction::toggleGameOverlay}));
    // value(0) gives an empty string when nothing was logged, so the check then fails instead of
    // reading past the end of the list.
    EXPECT_EQ(hotkeyLines(log).value(0), QStringLiteral("Failed to install hot key handler (No X server: DISPLAY is not set.)"));

    serverThere = true;
    // The same map again is not passed over as unchanged here, because its actions had failed; the
    // backend is asked for anew and both get registered.
    manager.apply(wanted);
    EXPECT_TRUE(manager.failedActions().empty());
}

TEST(HotkeyManager, ConflictsAreEveryActionSharingACombination)
{
    const HotkeyBinding shared {keyR, option | command};
    // All three actions on the shared combination are named, the first one included. That differs
    // from failedActions() after an apply, where the action that got the combination is not
    // marked. saveLast30 has its own combination and stays out.
    EXPECT_EQ(HotkeyManager::conflicts({{HotkeyAction::saveReplay, shared}, {HotkeyAction::openClips, shared},
                  {HotkeyAction::saveLast15, shared}, {HotkeyAction::saveLast30, {keyK, option}}}),
        (std::set {HotkeyAction::saveReplay, HotkeyAction::openClips, HotkeyAction::saveLast15}));
    EXPECT_TRUE(HotkeyManager::conflicts({{HotkeyAction::saveReplay, shared}, {HotkeyAction::saveLast30, {keyK, option}}}).empty());
}
