#include "Kelvane/app/hotkey_manager.h"
#include "tests/support/bounds.h"
#include "tests/support/test_display.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

constexpr std::uint32_t command = HotkeyBinding::command;
constexpr std::uint32_t option = HotkeyBinding::option;
constexpr std::uint32_t keyR = 0x0F, keyK = 0x28, keyS = 0x01;
constexpr std::uint16_t controlMod1 = (1u << 2) | (1u << 3); // X's Control + Alt

class HotkeySuspensionTest : public DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        manager = std::make_unique<HotkeyManager>([this] { return GlobalHotkeys::forDisplay(display.name()); });
        manager->setOnAction([this](HotkeyAction action) { actions << action; });
    }

    // The actions handed on once `count` came, after a further moment to
    // show any more (or, with none expected, any at all).
    QList<HotkeyAction> actionsAfterCtrlAlt(std::uint32_t keysym, qsizetype count = 0)
    {
        actions.clear();
        user->tap(keysym, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
        (void)QTest::qWaitFor([&] { return actions.size() >= count; }, Bounds::hangMs);
        QTest::qWait(150);
        return actions;
    }

    std::unique_ptr<HotkeyManager> manager;
    QList<HotkeyAction> actions;
};

} // namespace

TEST_F(HotkeySuspensionTest, SuspendedCombinationsAreFreeAndComeBackTogetherWithTheirMarksKept)
{
    auto holder = std::make_unique<XClient>(display.name());
    ASSERT_TRUE(holder->grab(XKB_KEY_k, controlMod1));
    manager->apply({{HotkeyAction::saveReplay, {keyR, option | command}}, {HotkeyAction::saveLast15, {keyK, option | command}},
        {HotkeyAction::pauseResume, {keyS, option | command}}});
    ASSERT_EQ(manager->failedActions(), std::set {HotkeyAction::saveLast15});
    QSignalSpy failedChanged(manager.get(), &HotkeyManager::failedActionsChanged);

    manager->suspend();
    EXPECT_TRUE(manager->isSuspended());
    EXPECT_TRUE(actionsAfterCtrlAlt(XKB_KEY_r).isEmpty());
    EXPECT_EQ(manager->failedActions(), std::set {HotkeyAction::saveLast15}) << "marks are kept while suspended";
    // Really let go: another client may take a suspended combination.
    auto other = std::make_unique<XClient>(display.name());
    EXPECT_TRUE(other->grab(XKB_KEY_s, controlMod1));

    manager->resume();
    EXPECT_FALSE(manager->isSuspended());
    EXPECT_EQ(actionsAfterCtrlAlt(XKB_KEY_r, 1), QList {HotkeyAction::saveReplay});
    // The one taken meanwhile is lost and marked; the earlier mark stays.
    EXPECT_EQ(manager->failedActions(), (std::set {HotkeyAction::saveLast15, HotkeyAction::pauseResume}));
    EXPECT_EQ(failedChanged.size(), 1);
}

TEST_F(HotkeySuspensionTest, SuspensionsNestAndAChangeMadeMeanwhileIsTakenAtResume)
{
    manager->apply({{HotkeyAction::saveReplay, {keyR, option | command}}});
    manager->suspend();
    manager->suspend();
    // A recorded combination arrives while suspended: nothing is grabbed yet.
    manager->apply({{HotkeyAction::saveLast30, {keyK, option | command}}});
    EXPECT_TRUE(manager->failedActions().empty());
    EXPECT_TRUE(actionsAfterCtrlAlt(XKB_KEY_k).isEmpty());

    manager->resume();
    EXPECT_TRUE(manager->isSuspended()) << "one recorder still armed";
    EXPECT_TRUE(actionsAfterCtrlAlt(XKB_KEY_k).isEmpty());

    manager->resume();
    manager->resume(); // an unmatched resume changes nothing
    EXPECT_FALSE(manager->isSuspended());
    EXPECT_EQ(actionsAfterCtrlAlt(XKB_KEY_k, 1), QList {HotkeyAction::saveLast30});
    EXPECT_TRUE(actionsAfterCtrlAlt(XKB_KEY_r).isEmpty()) << "removed while suspended";
    EXPECT_TRUE(manager->failedActions().empty());
}

TEST_F(HotkeySuspensionTest, ACombinationAnotherClientHoldsAtResumeAfterAnApplyIsMarkedFailed)
{
    manager->suspend();
    // The first apply meets the backend only now, while suspended.
    manager->apply({{HotkeyAction::openClips, {keyK, option | command}}});
    auto other = std::make_unique<XClient>(display.name());
    ASSERT_TRUE(other->grab(XKB_KEY_k, controlMod1));
    manager->resume();
    EXPECT_EQ(manager->failedActions(), std::set {HotkeyAction::openClips});

    // Tried again at the next apply, once the other client lets go.
    other.reset();
    manager->apply({{HotkeyAction::openClips, {keyK, option | command}}});
    EXPECT_TRUE(manager->failedActions().empty());
    EXPECT_EQ(actionsAfterCtrlAlt(XKB_KEY_k, 1), QList {HotkeyAction::openClips});
}
