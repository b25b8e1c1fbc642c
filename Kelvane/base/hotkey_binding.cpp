/*
 * Converts a hotkey between a recorded key press, a key code with modifier bits, a readable label
 * and a packed integer in JSON. A press goes through fromEvent, which maps Qt modifiers to stored
 * bits and finds the key code by way of keysyms or the Qt key. Display runs the other way, from
 * bits and code to words. The overloads without a layout fetch the current one and pass it to
 * those that take it. Apart from the constant label table, no state is kept between calls.
 */
#include "Kelvane/base/hotkey_binding.h"

#include "platform/core/json_record.h"
#include "platform/hotkeys/key_codes.h"
#include "platform/hotkeys/keyboard_layout.h"

#include <QKeyEvent>
#include <QStringList>

#include <array>
#include <utility>

namespace {

// Labels of keys that type nothing, consulted before the keyboard map.
const std::map<std::uint32_t, QString> &specialKeyLabels()
{
    // Keyed by the stored macOS virtual key codes, not by X keycodes or Qt keys.
    static const std::map<std::uint32_t, QString> labels {
        {49, QStringLiteral("Space")},
        {36, QStringLiteral("\u21A9")},
        {48, QStringLiteral("\u21E5")},
        {51, QStringLiteral("\u232B")},
        {117, QStringLiteral("\u2326")},
        {53, QStringLiteral("\u238B")},
        {115, QStringLiteral("\u2196")},
        {119, QStringLiteral("\u2198")},
        {116, QStringLiteral("\u21DE")},
        {121, QStringLiteral("\u21DF")},
        {123, QStringLiteral("\u2190")},
        {124, QStringLiteral("\u2192")},
        {126, QStringLiteral("\u2191")},
        {125, QStringLiteral("\u2193")},
        {122, QStringLiteral("F1")},
        {120, QStringLiteral("F2")},
        {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")},
        {96, QStringLiteral("F5")},
        {97, QStringLiteral("F6")},
        {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")},
        {101, QStringLiteral("F9")},
        {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")},
        {111, QStringLiteral("F12")},
        {105, QStringLiteral("F13")},
        {107, QStringLiteral("F14")},
        {113, QStringLiteral("F15")},
        {106, QStringLiteral("F16")},
        {64, QStringLiteral("F17")},
        {79, QStringLiteral("F18")},
        {80, QStringLiteral("F19")},
        {90, QStringLiteral("F20")},
    };
    return labels;
}

// The platform words for the modifiers, in display order. The stored bits
// keep their macOS meaning; on Linux command is Ctrl and control is Super.
constexpr std::array<std::pair<std::uint32_t, const char *>, 4> modifierNames {{
    {HotkeyBinding::command, "Ctrl"},
    {HotkeyBinding::option, "Alt"},
    {HotkeyBinding::shift, "Shift"},
    {HotkeyBinding::control, "Super"},
}};

// Recorder modifiers by the same roles.
constexpr std::array<std::pair<Qt::KeyboardModifier, std::uint32_t>, 4> recordedModifiers {{
    {Qt::ControlModifier, HotkeyBinding::command},
    {Qt::AltModifier, HotkeyBinding::option},
    {Qt::ShiftModifier, HotkeyBinding::shift},
    {Qt::MetaModifier, HotkeyBinding::control},
}};

// Tries three sources in turn: the symbol on the keyboard map, the event's own keysym, then the Qt
// key. A source that yields no stored code falls through to the next, so a missing layout or
// native code does not by itself fail the recording.
std::optional<std::uint32_t> recordedKeyCode(const KeyPress &press, const KeyboardLayout *layout)
{
    // The key's unshifted symbol on the current map, so Shift+1 records the 1 key.
    if (press.nativeScanCode != 0 && layout) {
        if (const auto keysym = layout->baseKeysym(press.nativeScanCode)) {
            if (const auto keyCode = KeyCodes::fromKeysym(*keysym))
                return keyCode;
        }
    }
    if (press.nativeVirtualKey != 0) {
        if (const auto keyCode = KeyCodes::fromKeysym(press.nativeVirtualKey))
            return keyCode;
    }
    // Qt gives keypad and main-row digits the same key value, so the keypad flag is passed along
    // to tell them apart.
    return KeyCodes::fromQtKey(press.key, press.modifiers.testFlag(Qt::KeypadModifier));
}

} // namespace

std::uint32_t hotkeyIdentifier(HotkeyAction action)
{
    const auto cases = EnumText::allCases<HotkeyAction>();
    // The position in the list is the identifier, so reordering the actions renumbers them. An
    // action not in the list would get the size plus 1, which hotkeyAction rejects.
    return static_cast<std::uint32_t>(std::ranges::find(cases, action) - cases.begin()) + 1;
}

std::optional<HotkeyAction> hotkeyAction(std::uint32_t identifier)
{
    const auto cases = EnumText::allCases<HotkeyAction>();
    // Identifiers start at 1, so 0 must be turned away before the subtraction below, which would
    // wrap.
    if (identifier < 1 || identifier > cases.size())
        return std::nullopt;
    return cases[identifier - 1];
}

KeyPress KeyPress::from(const QKeyEvent &event)
{
    return KeyPress {event.key(), event.modifiers(), event.nativeScanCode(), event.nativeVirtualKey()};
}

QString HotkeyBinding::displayString() const
{
    // The layout's owner lives until the end of this statement, so the raw pointer is good for the
    // whole call.
    return displayString(KeyboardLayout::current().get());
}

QString HotkeyBinding::displayString(const KeyboardLayout *layout) const
{
    QStringList parts;
    for (const auto &[bit, name] : modifierNames) {
        // Bits outside the four named ones, such as caps lock, add no word.
        if (carbonModifiers & bit)
            parts.append(QLatin1StringView(name));
    }
    parts.append(label(keyCode, layout));
    return parts.join(u'+');
}

QString HotkeyBinding::label(std::uint32_t keyCode)
{
    return label(keyCode, KeyboardLayout::current().get());
}

QString HotkeyBinding::label(std::uint32_t keyCode, const KeyboardLayout *layout)
{
    const auto &special = specialKeyLabels();
    if (const auto found = special.find(keyCode); found != special.end())
        return found->second;
    if (const auto keysym = KeyCodes::keysym(keyCode)) {
        if (layout) {
            if (auto text = layout->label(*keysym))
                return *text;
        }
        // Reached without a layout, or when the layout has no label for this keysym.
        if (QString text = KeyboardLayout::keysymText(*keysym); !text.isEmpty())
            return text;
    }
    return QStringLiteral("Key %1").arg(keyCode);
}

std::optional<HotkeyBinding> HotkeyBinding::fromEvent(const KeyPress &press)
{
    // The layout serves only to translate a scan code, so it is not fetched without one. The local
    // keeps it alive during the call below.
    const auto layout = press.nativeScanCode != 0 ? KeyboardLayout::current() : nullptr;
    return fromEvent(press, layout.get());
}

std::optional<HotkeyBinding> HotkeyBinding::fromEvent(const KeyPress &press, const KeyboardLayout *layout)
{
    std::uint32_t modifiers = 0;
    for (const auto &[flag, bit] : recordedModifiers) {
        if (press.modifiers.testFlag(flag))
            modifiers |= bit;
    }
    // Only the four modifiers in the table count; the keypad flag alone leaves this at 0.
    if (modifiers == 0)
        return std::nullopt;
    const auto keyCode = recordedKeyCode(press, layout);
    if (!keyCode)
        return std::nullopt;
    return HotkeyBinding {*keyCode, modifiers};
}

qint64 HotkeyBinding::packed() const
{
    // The modifiers are widened before the shift so that no high bit is lost. The key code must
    // fit in 16 bits or it would run into them. Option-command-R, code 0x0F with bits 0x0900,
    // packs to 0x0900000F.
    return static_cast<qint64>(keyCode) | static_cast<qint64>(carbonModifiers) << 16;
}

HotkeyBinding HotkeyBinding::unpacked(qint64 value)
{
    // Going through unsigned gives negative values a defined bit pattern, and anything above bit
    // 31 is dropped.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
    return HotkeyBinding {low & 0xFFFFu, low >> 16};
}

std::set<HotkeyAction> hotkeyConflicts(const HotkeyBindings &bindings)
{
    std::set<HotkeyAction> result;
    std::map<HotkeyBinding, HotkeyAction> firstWithBinding;
    for (const auto &[action, binding] : bindings) {
        // emplace leaves an existing entry alone, so the map keeps the first action with each
        // binding. When three actions share one, the second and third each report that first
        // action again, and the set absorbs the repeat.
        if (const auto [earlier, isNew] = firstWithBinding.emplace(binding, action); !isNew) {
            result.insert(earlier->second);
            result.insert(action);
        }
    }
    return result;
}

QJsonObject packHotkeys(const HotkeyBindings &bindings)
{
    QJsonObject dictionary;
    for (const auto &[action, binding] : bindings)
        dictionary.insert(EnumText::toString(action), binding.packed());
    return dictionary;
}

std::optional<HotkeyBindings> unpackHotkeys(const QJsonObject &dictionary)
{
    HotkeyBindings bindings;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        // Checked before the key is looked up, so a non-integer under an unknown name also rejects
        // the whole dictionary.
        const auto value = JsonRecord::integer(it.value());
        if (!value)
            return std::nullopt;
        const auto action = EnumText::fromString<HotkeyAction>(it.key());
        // Usability is not tested here: a value of 1 yields key code 1 with no modifiers, for
        // which isUsable is false.
        if (action && *value >= 1)
            bindings[*action] = HotkeyBinding::unpacked(*value);
    }
    return bindings;
}
