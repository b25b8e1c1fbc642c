#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A keyboard map read through xkbcommon: the X server's current one, or one
// compiled from XKB layout names. Hotkey labels and recorded hotkeys go
// through it, so both follow the keys that really produce a binding's keysym
// on the user's keyboard.
// Not shared between threads; current() may be called from any one thread
// at a time (it serialises its use of the X connection).
class KeyboardLayout final
{
public:
    // The X server's keyboard map in its active group, read afresh so a layout
    // switch shows at once. Null when no X server answers or it lacks XKB.
    static std::unique_ptr<KeyboardLayout> current();
    // A map compiled from XKB names, e.g. "de", in its first group. Null when
    // the names do not compile.
    static std::unique_ptr<KeyboardLayout> fromNames(const QString &layout, const QString &variant = {});

    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout &) = delete;
    KeyboardLayout &operator=(const KeyboardLayout &) = delete;

    // The label of the key that produces `keysym` in the active group: that
    // key's unshifted symbol, upper-cased ("R"; "0" for "=" on a German map,
    // where "=" is Shift+0). nullopt when no key produces it.
    std::optional<QString> label(std::uint32_t keysym) const;

    // The unshifted keysym of an X keycode in the active group.
    std::optional<std::uint32_t> baseKeysym(std::uint32_t keycode) const;

    // A keysym's text without any map: its character upper-cased, or its
    // name for a key that types nothing ("Insert"). Empty when unknown.
    static QString keysymText(std::uint32_t keysym);

private:
    struct Private;
    explicit KeyboardLayout(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
