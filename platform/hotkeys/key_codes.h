#pragma once

#include <cstdint>
#include <optional>

// Hotkeys are stored as the standard macOS virtual key codes (key positions
// of a U.S. keyboard) so the stored settings keep their documented form. At
// the edge each code stands for one X keysym; the X server's current
// keyboard map then says which physical key produces it. The table covers
// letters, digits, punctuation, the keypad and the special keys; modifier
// keys are never a hotkey's key.
// Pure tables: any thread.
namespace KeyCodes {

// The keysym a stored key code stands for.
std::optional<std::uint32_t> keysym(std::uint32_t keyCode);

// The stored key code for a keysym. Letters match in either case (a key
// pressed with Shift reports the upper-case keysym).
std::optional<std::uint32_t> fromKeysym(std::uint32_t keysym);

// The stored key code for a Qt key, for key events that carry no native
// codes. `keypad` is set when Qt reports Qt::KeypadModifier.
std::optional<std::uint32_t> fromQtKey(int qtKey, bool keypad);

} // namespace KeyCodes
