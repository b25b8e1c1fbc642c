#include "platform/hotkeys/global_hotkeys.h"
#include "tests/support/bounds.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

constexpr std::uint16_t controlMask = 1u << 2; // X's ControlMask
constexpr std::uint16_t mod1Mask = 1u << 3; // Alt
constexpr std::uint16_t mod2Mask = 1u << 4; // Num Lock

const GlobalHotkeys::Combination ctrlAltR {XKB_KEY_r, GlobalHotkeys::ctrl | GlobalHotkeys::alt};

class GlobalHotkeysTest : public DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto made = GlobalHotkeys::forDisplay(display.name());
        ASSERT_TRUE(made.has_value()) << made.error().toStdString();
        hotkeys = std::move(*made);
    }

    // Presses collected after letting the hotkeys read what the server sent.
    QList<std::uint32_t> pressesAfter(const std::function<void()> &typing)
    {
        QSignalSpy pressed(hotkeys.get(), &GlobalHotkeys::pressed);
        typing();
        pressed.wait(300);
        QList<std::uint32_t> ids;
        for (const auto &arguments : pressed)
            ids << arguments.at(0).toUInt();
        return ids;
    }

    std::unique_ptr<GlobalHotkeys> hotkeys;
};

} // namespace

TEST_F(GlobalHotkeysTest, AGrabbedCombinationIsReportedWhateverTheLockKeysAndOnlyItself)
{
    ASSERT_TRUE(hotkeys->grab(1, ctrlAltR).has_value());
    ASSERT_TRUE(hotkeys->grab(2, {XKB_KEY_F5, GlobalHotkeys::shift | GlobalHotkeys::super}).has_value());

    EXPECT_EQ(pressesAfter([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }), QList<std::uint32_t> {1});
    EXPECT_EQ(pressesAfter([&] { user->tap(XKB_KEY_F5, {XKB_KEY_Shift_L, XKB_KEY_Super_L}); }), QList<std::uint32_t> {2});

    // Other modifiers, or none, are another combination.
    EXPECT_TRUE(pressesAfter([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L}); }).isEmpty());
    EXPECT_TRUE(pressesAfter([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L, XKB_KEY_Shift_L}); }).isEmpty());

    // Caps Lock and Num Lock on: still the combination.
    user->tap(XKB_KEY_Caps_Lock);
    user->tap(XKB_KEY_Num_Lock);
    EXPECT_EQ(pressesAfter([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }), QList<std::uint32_t> {1});
    user->tap(XKB_KEY_Caps_Lock);
    user->tap(XKB_KEY_Num_Lock);

    hotkeys->ungrab(1);
    EXPECT_TRUE(pressesAfter([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }).isEmpty());
    EXPECT_EQ(pressesAfter([&] { user->tap(XKB_KEY_F5, {XKB_KEY_Shift_L, XKB_KEY_Super_L}); }), QList<std::uint32_t> {2});
}

TEST_F(GlobalHotkeysTest, ACombinationAnotherClientHoldsIsRefusedAndNothingIsLeftHeld)
{
    XClient other(display.name());
    ASSERT_TRUE(other.grab(XKB_KEY_r, controlMask | mod1Mask));
    const auto refused = hotkeys->grab(1, ctrlAltR);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), QStringLiteral("Another application holds the combination."));

    // Held only with Num Lock on: still refused, and the variants that were
    // taken before the refusal are given back.
    XClient numLockOnly(display.name());
    ASSERT_TRUE(numLockOnly.grab(XKB_KEY_k, controlMask | mod1Mask | mod2Mask));
    EXPECT_FALSE(hotkeys->grab(2, {XKB_KEY_k, GlobalHotkeys::ctrl | GlobalHotkeys::alt}).has_value());
    EXPECT_TRUE(numLockOnly.grab(XKB_KEY_k, controlMask | mod1Mask));

    // Refused grabs are not reported.
    EXPECT_TRUE(pressesAfter([&] { user->tap(XKB_KEY_k, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }).isEmpty());
}

TEST_F(GlobalHotkeysTest, OneCombinationIsHeldForOneIdOnly)
{
    ASSERT_TRUE(hotkeys->grab(1, ctrlAltR).has_value());
    EXPECT_FALSE(hotkeys->grab(2, ctrlAltR).has_value());
    EXPECT_EQ(pressesAfter([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }), QList<std::uint32_t> {1});
    // A keysym no key produces cannot be grabbed.
    EXPECT_FALSE(hotkeys->grab(3, {XKB_KEY_F35, GlobalHotkeys::ctrl}).has_value());
}

TEST_F(GlobalHotkeysTest, AGrabFollowsItsKeysymToAnotherKeyOrIsLost)
{
    ASSERT_TRUE(hotkeys->grab(1, ctrlAltR).has_value());
    ASSERT_TRUE(hotkeys->grab(2, {XKB_KEY_k, GlobalHotkeys::ctrl | GlobalHotkeys::alt}).has_value());
    QSignalSpy lost(hotkeys.get(), &GlobalHotkeys::lost);

    // "r" moves to the key that typed "y"; no key types "k" any more.
    const std::uint8_t rKey = user->keycode(XKB_KEY_r);
    const std::uint8_t yKey = user->keycode(XKB_KEY_y);
    user->remap(yKey, XKB_KEY_r);
    user->remap(rKey, XKB_KEY_y);
    user->remap(user->keycode(XKB_KEY_k), XKB_KEY_VoidSymbol);
    ASSERT_TRUE(lost.wait(Bounds::hangMs));
    EXPECT_EQ(lost.first().at(0).toUInt(), 2u);

    ASSERT_EQ(user->keycode(XKB_KEY_r), yKey);
    EXPECT_EQ(pressesAfter([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }), QList<std::uint32_t> {1});
    EXPECT_TRUE(pressesAfter([&] { user->tap(XKB_KEY_y, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }).isEmpty());
}

TEST(GlobalHotkeys, WithoutAnXServerThereIsNoBackendAndTheReason)
{
    const QString nowhere = TestDisplay::unansweredName();
    ASSERT_FALSE(nowhere.isEmpty());
    const auto none = GlobalHotkeys::forDisplay(nowhere);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().contains(nowhere)) << none.error().toStdString();

    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const auto unset = GlobalHotkeys::forDisplay();
    if (!saved.isNull())
        qputenv("DISPLAY", saved);
    ASSERT_FALSE(unset.has_value());
    EXPECT_FALSE(unset.error().isEmpty());
}
