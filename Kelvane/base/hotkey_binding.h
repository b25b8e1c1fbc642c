#pragma once

#include "platform/core/enum_text.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <qnamespace.h>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

class KeyboardLayout;
class QKeyEvent;

// The seven actions a global hotkey can trigger, in registration order. (In
// a namespace for the meta-object system, as in capture_values.h.)
namespace HotkeyValues {
Q_NAMESPACE
enum class HotkeyAction { saveReplay, saveLast15, saveLast30, pauseResume, openClips, toggleMicrophone, toggleGameOverlay };
Q_ENUM_NS(HotkeyAction)
} // namespace HotkeyValues

using HotkeyAction = HotkeyValues::HotkeyAction;

template<> struct RawValues<HotkeyAction>
{
    static constexpr std::array cases {
        std::pair {HotkeyAction::saveReplay, std::string_view("saveReplay")},
        std::pair {HotkeyAction::saveLast15, std::string_view("saveLast15")},
        std::pair {HotkeyAction::saveLast30, std::string_view("saveLast30")},
        std::pair {HotkeyAction::pauseResume, std::string_view("pauseResume")},
        std::pair {HotkeyAction::openClips, std::string_view("openClips")},
        std::pair {HotkeyAction::toggleMicrophone, std::string_view("toggleMicrophone")},
        std::pair {HotkeyAction::toggleGameOverlay, std::string_view("toggleGameOverlay")},
    };
};

// The identifier a registration carries: the action's order + 1 (1...7).
std::uint32_t hotkeyIdentifier(HotkeyAction action);
std::optional<HotkeyAction> hotkeyAction(std::uint32_t identifier);

// A key press as the hotkey recorder sees it. The native codes are those of
// the platform's key event (X keycode, keysym); 0 when it has none.
struct KeyPress
{
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
    std::uint32_t nativeScanCode = 0;
    std::uint32_t nativeVirtualKey = 0;

    static KeyPress from(const QKeyEvent &event);
};

// A key and its modifiers, in the stored form: a macOS virtual key code and
// Carbon modifier bits. On Linux command is Ctrl, option is Alt, shift is
// Shift and control is Super.
struct HotkeyBinding
{
    Q_GADGET
    Q_PROPERTY(quint32 keyCode MEMBER keyCode)
    Q_PROPERTY(quint32 carbonModifiers MEMBER carbonModifiers)
    Q_PROPERTY(QString displayString READ displayString)
    Q_PROPERTY(bool isUsable READ isUsable)

public:
    static constexpr std::uint32_t command = 0x0100;
    static constexpr std::uint32_t shift = 0x0200;
    static constexpr std::uint32_t option = 0x0800;
    static constexpr std::uint32_t control = 0x1000;
    // The four modifiers together; caps lock (0x0400) and other bits do not count.
    static constexpr std::uint32_t modifierMask = 0x1B00;

    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    // Registrable only with at least one of the four modifiers.
    bool isUsable() const { return (carbonModifiers & modifierMask) != 0; }

    // "Ctrl+Alt+R": Ctrl, Alt, Shift, Super as set, then the key's label.
    QString displayString() const;
    QString displayString(const KeyboardLayout *layout) const;

    // The key's label: the special-key table ("Space", "↩", "F1"...), else
    // the key's symbol on the current keyboard map, else the keysym's own
    // text, else "Key " and the number.
    static QString label(std::uint32_t keyCode);
    static QString label(std::uint32_t keyCode, const KeyboardLayout *layout);

    // A binding from a recorded key press; none without Ctrl, Alt, Shift or
    // Super, or for a key that has no stored code (a lone modifier key).
    static std::optional<HotkeyBinding> fromEvent(const KeyPress &press);
    static std::optional<HotkeyBinding> fromEvent(const KeyPress &press, const KeyboardLayout *layout);

    // Stored form: keyCode | carbonModifiers << 16. Unpacking takes the low
    // 32 bits: key code in bits 0-15, modifiers in bits 16-31.
    qint64 packed() const;
    static HotkeyBinding unpacked(qint64 value);

    auto operator<=>(const HotkeyBinding &) const = default;
};

// Absent means unbound.
using HotkeyBindings = std::map<HotkeyAction, HotkeyBinding>;

// Option-command-R: the save hotkey when nothing usable is stored.
inline constexpr HotkeyBinding defaultSaveReplayBinding {0x0F, HotkeyBinding::option | HotkeyBinding::command};
// Option-shift-V: the overlay hotkey a fresh installation and "Reset All to
// Defaults" give.
inline constexpr HotkeyBinding defaultToggleGameOverlayBinding {0x09, HotkeyBinding::option | HotkeyBinding::shift};

// Every action whose binding equals another action's binding in the map.
std::set<HotkeyAction> hotkeyConflicts(const HotkeyBindings &bindings);

// The stored dictionary: action raw value to packed binding, one entry per
// bound action.
QJsonObject packHotkeys(const HotkeyBindings &bindings);
// Reads a stored dictionary. nullopt when any value is not an integer (the
// dictionary is unusable as a whole); otherwise entries under an action's
// raw value with a value of at least 1, the others skipped.
std::optional<HotkeyBindings> unpackHotkeys(const QJsonObject &dictionary);
