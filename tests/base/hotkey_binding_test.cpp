/*
 * Covers hotkey bindings from the key press to the stored number. A binding is a key code with
 * modifier bits; fromEvent makes one from a press, label and displayString turn it into text with
 * the help of a keyboard layout, and packed puts it into one integer for the stored dictionary.
 * Key codes stand for the symbol a key produces, so the same layout has to be used for recording
 * and labelling to get matching results. Most tests load a named layout, while one asks for the
 * current layout of the X server.
 */
#include "Kelvane/base/hotkey_binding.h"

#include "platform/hotkeys/keyboard_layout.h"
#include "tests/support/test_services.h"

#include <QJsonArray>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t optionCommand = HotkeyBinding::option | HotkeyBinding::command;

// Returns null when the layout cannot be loaded. The EXPECT in here records the failure but cannot
// stop the calling test, so each caller asserts the result before using it.
std::unique_ptr<KeyboardLayout> layout(const char *name)
{
    auto result = KeyboardLayout::fromNames(QString::fromLatin1(name));
    EXPECT_NE(result, nullptr) << "the XKB data for " << name << " is missing";
    return result;
}

} // namespace

TEST(HotkeyAction, RawValuesAndIdentifiersFollowTheFixedOrder)
{
    const char *names[] = {"saveReplay", "saveLast15", "saveLast30", "pauseResume", "openClips", "toggleMicrophone", "toggleGameOverlay"};
    const auto actions = EnumText::allCases<HotkeyAction>();
    // Has to be fatal: the loop indexes names by the number of actions.
    ASSERT_EQ(actions.size(), std::size(names));
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(EnumText::toString(actions[i]).toStdString(), names[i]);
        // Identifiers count from 1 in enum order, so saveReplay is 1 and toggleGameOverlay is 7.
        // Inserting an action in the middle would shift the identifiers of those after it.
        EXPECT_EQ(hotkeyIdentifier(actions[i]), i + 1);
        EXPECT_EQ(hotkeyAction(std::uint32_t(i + 1)), actions[i]);
    }
    EXPECT_EQ(hotkeyAction(0), std::nullopt);
    EXPECT_EQ(hotkeyAction(8), std::nullopt);
    EXPECT_EQ(EnumText::fromString<HotkeyAction>(QStringLiteral("SaveReplay")), std::nullopt);
}

TEST(HotkeyBinding, DisplayStringUsesLinuxModifierNamesInOrder)
{
    const auto us = layout("us");
    ASSERT_TRUE(us);
    struct Case
    {
        HotkeyBinding binding;
        const char *text;
    };
    // The role names differ from the key names shown: command is "Ctrl", option is "Alt" and
    // control is "Super". The text order is fixed and does not follow the bit values. Bits outside
    // modifierMask are left out, and a key code without a known symbol prints as its decimal
    // number, 0xBEEF being 48879.
    const Case cases[] = {
        {{15, optionCommand}, "Ctrl+Alt+R"},
        {{49, HotkeyBinding::modifierMask}, "Ctrl+Alt+Shift+Super+Space"},
        {{122, HotkeyBinding::command}, "Ctrl+F1"},
        {{90, HotkeyBinding::control}, "Super+F20"},
        {{36, HotkeyBinding::shift}, "Shift+\u21A9"},
        {{126, HotkeyBinding::option}, "Alt+\u2191"},
        {{0x18, HotkeyBinding::command}, "Ctrl+="},
        {{0x53, HotkeyBinding::command}, "Ctrl+1"}, // keypad 1
        {{0x72, HotkeyBinding::command}, "Ctrl+Insert"},
        {{15, 0x0400}, "R"}, // caps lock is no modifier
        {{0xBEEF, HotkeyBinding::command}, "Ctrl+Key 48879"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.binding.displayString(us.get()).toStdString(), c.text) << c.binding.keyCode;
}

TEST(HotkeyBinding, LabelFollowsTheKeyThatProducesTheSymbolOnTheCurrentMap)
{
    const auto de = layout("de");
    ASSERT_TRUE(de);
    // On a German map "=" is Shift+0: the binding fires on the 0 key.
    EXPECT_EQ(HotkeyBinding::label(0x18, de.get()), QStringLiteral("0"));
    // Y and Z are swapped between the U.S. and German maps, yet the label stays "Y", because the
    // code names the symbol and not a position.
    EXPECT_EQ(HotkeyBinding::label(0x10, de.get()), QStringLiteral("Y"));
    EXPECT_EQ(HotkeyBinding::label(49, de.get()), QStringLiteral("Space"));
    // Without a map the keysym's own text stands in.
    EXPECT_EQ(HotkeyBinding::label(0x18, nullptr), QStringLiteral("="));
    EXPECT_EQ(HotkeyBinding::label(15, nullptr), QStringLiteral("R"));
    // A code with no keysym falls back to its decimal number, here 0x0A as 10.
    EXPECT_EQ(HotkeyBinding::label(0x0A, nullptr), QStringLiteral("Key 10"));
}

TEST(HotkeyBinding, LabelReadsTheXServersKeyboardMap)
{
    OMBRIX_REQUIRE(missingX11);
    const auto current = KeyboardLayout::current();
    ASSERT_NE(current, nullptr);
    // The test server runs the default U.S. map.
    EXPECT_EQ(current->baseKeysym(27), std::uint32_t(0x72)); // X keycode 27 is R: keysym r
    // Without a layout argument the label comes from the current map, unlike an explicit nullptr,
    // which means no map at all.
    EXPECT_EQ(HotkeyBinding::label(0x18), QStringLiteral("="));
    EXPECT_EQ(current->baseKeysym(27), (std::optional<std::uint32_t>(0x72))); // X keycode 27 is R: keysym r
}

TEST(HotkeyBinding, FromEventMapsModifiersByRole)
{
    const auto us = layout("us");
    ASSERT_TRUE(us);
    struct Case
    {
        KeyPress press;
        std::optional<HotkeyBinding> expected;
    };
    // At least one real modifier is required; keypad and group-switch flags do not count as one.
    // The keypad flag does select the key, though: Key_1 with it gives 0x53, the keypad 1, while
    // Escape ignores it. A press of Control alone gives no binding, as no other key was hit. Rows
    // without native codes are resolved through the Qt key.
    const Case cases[] = {
        {{Qt::Key_R, Qt::ShiftModifier}, HotkeyBinding {15, HotkeyBinding::shift}},
        {{Qt::Key_R, Qt::ControlModifier | Qt::AltModifier}, HotkeyBinding {15, optionCommand}},
        {{Qt::Key_F5, Qt::MetaModifier}, HotkeyBinding {96, HotkeyBinding::control}},
        {{Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier}, HotkeyBinding {0x53, HotkeyBinding::command}},
        {{Qt::Key_Escape, Qt::ControlModifier | Qt::KeypadModifier}, HotkeyBinding {53, HotkeyBinding::command}},
        {{Qt::Key_R, Qt::NoModifier}, std::nullopt},
        {{Qt::Key_R, Qt::KeypadModifier | Qt::GroupSwitchModifier}, std::nullopt},
        {{Qt::Key_Control, Qt::ControlModifier}, std::nullopt},
        // Native codes win over the Qt key: keysym "R" (with Shift held) is the R key.
        {{Qt::Key_unknown, Qt::ShiftModifier, 0, 0x52}, HotkeyBinding {15, HotkeyBinding::shift}},
        // Shift+1 reports "!"; the X keycode's unshifted symbol is the 1 key.
        {{Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, 10, 0x21}, HotkeyBinding {0x12, 0x0300}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HotkeyBinding::fromEvent(c.press, us.get()), c.expected) << c.press.key;
}

TEST(HotkeyBinding, RecordedKeyFollowsTheMapOfTheKeyboard)
{
    const auto de = layout("de");
    ASSERT_TRUE(de);
    // X keycode 29 is labelled Z on a German keyboard.
    const KeyPress press {Qt::Key_Z, Qt::ControlModifier, 29, 0x7A};
    // On a U.S. map keycode 29 is Y, so a lookup that ignored the given layout would record the
    // wrong key. The label below leads back to the same letter.
    EXPECT_EQ(HotkeyBinding::fromEvent(press, de.get()), (HotkeyBinding {0x06, HotkeyBinding::command}));
    EXPECT_EQ(HotkeyBinding::label(0x06, de.get()), QStringLiteral("Z"));
}

TEST(HotkeyBinding, KeyPressFromAQtEvent)
{
    // The last three arguments are the native scan code, the native virtual key and the native
    // modifiers.
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, 27, 0x72, 0);
    const KeyPress press = KeyPress::from(event);
    EXPECT_EQ(press.key, Qt::Key_R);
    EXPECT_EQ(press.nativeScanCode, 27u);
    EXPECT_EQ(press.nativeVirtualKey, 0x72u);
    // Without a layout the keycode cannot be looked up, but the keysym 0x72 is enough to find R.
    EXPECT_EQ(HotkeyBinding::fromEvent(press, nullptr), (HotkeyBinding {15, optionCommand}));
}

TEST(HotkeyBinding, PackedFormKeepsKeyCodeLowAndModifiersHigh)
{
    const HotkeyBinding binding {15, optionCommand};
    // The key code fills bits 0 to 15 and the modifiers bits 16 to 31: 15 + 2304 * 65536 =
    // 150994959.
    EXPECT_EQ(binding.packed(), 15 + (0x0900LL << 16));
    EXPECT_EQ(HotkeyBinding::unpacked(binding.packed()), binding);
    // Only the low 32 bits count.
    EXPECT_EQ(HotkeyBinding::unpacked(binding.packed() + (1LL << 40)), binding);
    // All bits of -1 are set, so both halves come out as 0xFFFF; unpacking neither rejects such a
    // value nor masks its modifiers.
    EXPECT_EQ(HotkeyBinding::unpacked(-1), (HotkeyBinding {0xFFFF, 0xFFFF}));
}

TEST(HotkeyBinding, ConflictsListEveryActionSharingABinding)
{
    const HotkeyBinding r {15, optionCommand};
    const HotkeyBinding o {0x1F, HotkeyBinding::command};
    // Every action in a group that shares a binding is reported, the first one included, so no
    // action counts as the rightful owner.
    EXPECT_EQ(hotkeyConflicts({{HotkeyAction::saveReplay, r}, {HotkeyAction::openClips, r}, {HotkeyAction::toggleMicrophone, r}}),
        (std::set {HotkeyAction::saveReplay, HotkeyAction::openClips, HotkeyAction::toggleMicrophone}));
    EXPECT_EQ(hotkeyConflicts({{HotkeyAction::saveReplay, r}, {HotkeyAction::openClips, o}}), std::set<HotkeyAction> {});
    EXPECT_EQ(hotkeyConflicts({{HotkeyAction::saveReplay, r}, {HotkeyAction::saveLast15, o}, {HotkeyAction::pauseResume, o}}),
        (std::set {HotkeyAction::saveLast15, HotkeyAction::pauseResume}));
    // Same key, other modifiers: no conflict.
    EXPECT_EQ(hotkeyConflicts({{HotkeyAction::saveReplay, r}, {HotkeyAction::saveLast15, {15, HotkeyBinding::command}}}),
        std::set<HotkeyAction> {});
}

TEST(HotkeyBinding, StoredDictionary)
{
    const HotkeyBinding commandO {0x1F, HotkeyBinding::command};
    // A stored 0 leaves saveReplay without a binding instead of giving it key code 0, and a name
    // that is no action is skipped.
    QJsonObject stored {
        {QStringLiteral("saveReplay"), 0},
        {QStringLiteral("openClips"), commandO.packed()},
        {QStringLiteral("notAnAction"), 12345},
    };
    EXPECT_EQ(unpackHotkeys(stored), (HotkeyBindings {{HotkeyAction::openClips, commandO}}));
    // An empty dictionary is valid and gives empty bindings, which is different from the nullopt
    // for an unusable one.
    EXPECT_EQ(unpackHotkeys({}), HotkeyBindings {});

    // One value that is no integer makes the whole dictionary unusable.
    for (const QJsonValue &bad : {QJsonValue(QStringLiteral("983055")), QJsonValue(1.5), QJsonValue(true), QJsonValue(QJsonArray {}),
             QJsonValue(1e300), QJsonValue(QJsonValue::Null)}) {
        // The bad value goes under the name that is otherwise skipped, which shows that values are
        // checked before names are sorted out. Even digits in a string are refused.
        QJsonObject withBad = stored;
        withBad.insert(QStringLiteral("notAnAction"), bad);
        EXPECT_EQ(unpackHotkeys(withBad), std::nullopt);
    }

    const HotkeyBindings bindings {{HotkeyAction::saveReplay, defaultSaveReplayBinding}, {HotkeyAction::toggleGameOverlay, {9, 0x0A00}}};
    const QJsonObject packed = packHotkeys(bindings);
    // The number is 15 + (0x0900 << 16), the same packing as for a single binding, so a change to
    // it would make dictionaries already stored unreadable.
    EXPECT_EQ(packed, (QJsonObject {{QStringLiteral("saveReplay"), 150994959}, {QStringLiteral("toggleGameOverlay"), 9 + (0x0A00 << 16)}}));
    EXPECT_EQ(unpackHotkeys(packed), bindings);
}
