#include "platform/hotkeys/global_hotkeys.h"
#include "tests/support/bounds.h"
#include "tests/support/extension_hiding_proxy.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <functional>
#include <vector>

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

    // Presses reported for what `typing` types, up to a marker combination
    // typed after it: once the marker is reported, everything typed before
    // it has been read, so the list is whole, doubled presses included.
    std::vector<std::uint32_t> pressesUpToMarker(const std::function<void()> &typing)
    {
        if (!hasMarker) {
            EXPECT_TRUE(hotkeys->grab(markerId, marker).has_value());
            hasMarker = true;
        }
        QSignalSpy pressed(hotkeys.get(), &GlobalHotkeys::pressed);
        typing();
        user->tap(XKB_KEY_m, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pressed.isEmpty() && pressed.last().at(0).toUInt() == markerId; }, Bounds::hangMs))
            << "the marker typed after the keys was not reported";
        std::vector<std::uint32_t> ids;
        for (const auto &arguments : pressed)
            ids.push_back(arguments.at(0).toUInt());
        if (!ids.empty() && ids.back() == markerId)
            ids.pop_back();
        return ids;
    }

    static constexpr std::uint32_t markerId = 99;
    // Not Ctrl+Alt+F12: the server's keymap takes Ctrl+Alt+Fn for switching
    // terminals and sends no key event.
    static inline const GlobalHotkeys::Combination marker {XKB_KEY_m, GlobalHotkeys::ctrl | GlobalHotkeys::alt};
    bool hasMarker = false;
    std::unique_ptr<GlobalHotkeys> hotkeys;
};

enum class Keyboard {
    free, // no window: the focus follows the pointer onto the root
    typedIntoAnotherClient, // a window of another client has the focus
    heldByAnotherClient, // as a game in play holds it
};

// The same typing whoever has the keyboard. Held by another client, the
// server activates no passive grab and sends every key to that client alone.
class GlobalHotkeysWhoeverHasTheKeyboardTest : public GlobalHotkeysTest, public ::testing::WithParamInterface<Keyboard>
{
protected:
    void SetUp() override
    {
        GlobalHotkeysTest::SetUp();
        if (IsSkipped() || HasFatalFailure() || GetParam() == Keyboard::free)
            return;
        other = std::make_unique<XClient>(display.name());
        ASSERT_TRUE(other->isConnected());
        if (GetParam() == Keyboard::typedIntoAnotherClient)
            other->focusWindowOfItsOwn();
        else
            ASSERT_TRUE(other->grabKeyboard());
    }

    std::unique_ptr<XClient> other;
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

TEST_P(GlobalHotkeysWhoeverHasTheKeyboardTest, EachPressIsReportedOnceWithTheModifiersAsGrabbed)
{
    ASSERT_TRUE(hotkeys->grab(1, ctrlAltR).has_value());
    ASSERT_TRUE(hotkeys->grab(2, {XKB_KEY_F5, GlobalHotkeys::shift | GlobalHotkeys::super}).has_value());

    struct Typing
    {
        const char *what;
        std::function<void()> type;
        std::vector<std::uint32_t> reported;
        int keysToTheGame; // presses of the combination's key the game gets
    };
    const std::vector<Typing> typings {
        {"the combination",
            [&] {
                user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
            },
            {1}, 1},
        {"the other combination",
            [&] {
                user->tap(XKB_KEY_F5, {XKB_KEY_Shift_L, XKB_KEY_Super_L});
            },
            {2}, 0},
        {"twice",
            [&] {
                user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
                user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
            },
            {1, 1}, 2},
        {"with Shift as well",
            [&] {
                user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L, XKB_KEY_Shift_L});
            },
            {}, 1},
        {"with Ctrl alone", [&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L}); }, {}, 1},
        {"with Caps Lock and Num Lock on",
            [&] {
                user->tap(XKB_KEY_Caps_Lock);
                user->tap(XKB_KEY_Num_Lock);
                user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
                user->tap(XKB_KEY_Caps_Lock);
                user->tap(XKB_KEY_Num_Lock);
            },
            {1}, 1},
        // A key held and pressed again before its release: what a second
        // keyboard holding the same key sends, and how the server's own
        // auto-repeat reads to raw events.
        {"held and pressed again",
            [&] {
                user->press(XKB_KEY_Control_L);
                user->press(XKB_KEY_Alt_L);
                user->press(XKB_KEY_r);
                user->press(XKB_KEY_r);
                user->release(XKB_KEY_r);
                user->release(XKB_KEY_Alt_L);
                user->release(XKB_KEY_Control_L);
            },
            {1}, 1},
        // While a binding is recorded, even when the press is read only
        // after the recording took the grabs back.
        {"while suspended",
            [&] {
                hotkeys->suspend();
                user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
                hotkeys->resume();
            },
            {}, 1},
        {"after the suspension",
            [&] {
                user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
            },
            {1}, 1},
    };
    for (const Typing &typing : typings) {
        SCOPED_TRACE(typing.what);
        EXPECT_EQ(pressesUpToMarker(typing.type), typing.reported);
        if (GetParam() == Keyboard::heldByAnotherClient) {
            EXPECT_EQ(std::ranges::count(other->keysPressed(), XKB_KEY_r), typing.keysToTheGame) << "the game keeps getting its keys";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, GlobalHotkeysWhoeverHasTheKeyboardTest,
    ::testing::Values(Keyboard::free, Keyboard::typedIntoAnotherClient, Keyboard::heldByAnotherClient),
    [](const ::testing::TestParamInfo<Keyboard> &info) {
        switch (info.param) {
        case Keyboard::free:
            return "WithTheKeyboardFree";
        case Keyboard::typedIntoAnotherClient:
            return "WhileAnotherClientsWindowHasTheFocus";
        case Keyboard::heldByAnotherClient:
            break;
        }
        return "WhileAnotherClientHoldsTheKeyboard";
    });

// The server's auto-repeat, with the key held down long enough for it: one
// press. Seen while a client holds the keyboard, since that client sees the
// repeats come.
TEST_F(GlobalHotkeysTest, AKeyHeldDownUntilItRepeatsIsOnePress)
{
    XClient game(display.name());
    ASSERT_TRUE(game.grabKeyboard());
    ASSERT_TRUE(hotkeys->grab(1, ctrlAltR).has_value());
    const std::vector<std::uint32_t> presses = pressesUpToMarker([&] {
        user->press(XKB_KEY_Control_L);
        user->press(XKB_KEY_Alt_L);
        user->press(XKB_KEY_r);
        long seen = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                seen += std::ranges::count(game.keysPressed(), XKB_KEY_r);
                return seen >= 5;
            },
            20000))
            << "the server repeats a held key";
        user->release(XKB_KEY_r);
        user->release(XKB_KEY_Alt_L);
        user->release(XKB_KEY_Control_L);
    });
    EXPECT_EQ(presses, std::vector<std::uint32_t> {1});
}

// A modifier pressed before the hotkeys started counts: its press came
// before anything was read.
TEST_F(GlobalHotkeysTest, AModifierHeldBeforeTheStartCounts)
{
    user->press(XKB_KEY_Control_L);
    auto made = GlobalHotkeys::forDisplay(display.name());
    ASSERT_TRUE(made.has_value());
    hotkeys = std::move(*made);
    ASSERT_TRUE(hotkeys->grab(1, ctrlAltR).has_value());
    EXPECT_EQ(pressesUpToMarker([&] {
        user->tap(XKB_KEY_r, {XKB_KEY_Alt_L});
        user->release(XKB_KEY_Control_L);
    }),
        std::vector<std::uint32_t> {1});
}

// A server without X Input's raw key events (none has been built without
// the extension for years: a proxy hides it): the backend says so in one
// line and the passive grabs report presses as before. With the extension
// it says nothing.
TEST_F(GlobalHotkeysTest, WithoutXInputTheBackendSaysSoOnceAndThePassiveGrabsStillReport)
{
    hotkeys.reset();
    ExtensionHidingProxy withoutXInput(display.name(), "XInputExtension");
    ASSERT_TRUE(withoutXInput.failure().isEmpty()) << withoutXInput.failure().toStdString();
    {
        LogCapture log;
        auto made = GlobalHotkeys::forDisplay(display.name());
        ASSERT_TRUE(made.has_value());
        EXPECT_TRUE(log.lines("app.kelvane.Kelvane.Hotkeys").empty());
    }
    LogCapture log;
    auto made = GlobalHotkeys::forDisplay(withoutXInput.name());
    ASSERT_TRUE(made.has_value()) << made.error().toStdString();
    hotkeys = std::move(*made);
    const auto lines = log.lines("app.kelvane.Kelvane.Hotkeys");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().type, QtWarningMsg);
    EXPECT_EQ(lines.front().text,
        QStringLiteral("Hotkeys do not work while another application holds the keyboard: the X server has no X Input extension"));

    ASSERT_TRUE(hotkeys->grab(1, ctrlAltR).has_value());
    EXPECT_EQ(pressesUpToMarker([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }), std::vector<std::uint32_t> {1});
    EXPECT_TRUE(pressesUpToMarker([&] { user->tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L, XKB_KEY_Shift_L}); }).empty());
    XClient other(display.name());
    ASSERT_TRUE(other.grab(XKB_KEY_k, controlMask | mod1Mask));
    const auto refused = hotkeys->grab(2, {XKB_KEY_k, GlobalHotkeys::ctrl | GlobalHotkeys::alt});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), QStringLiteral("Another application holds the combination."));
    EXPECT_EQ(log.lines("app.kelvane.Kelvane.Hotkeys").size(), 1u);
}
