/*
 * Translates between stored macOS key codes, X keysyms and Qt keys by walking one constant table
 * from top to bottom. Since no key code, keysym or pair of Qt key and keypad flag occurs twice in
 * it, the order of the rows does not matter. Latin letters are folded to lower case before keysyms
 * are compared, and a Qt key that finds no keypad row is tried again without the keypad flag.
 */
#include "platform/hotkeys/key_codes.h"

#include <qnamespace.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>

namespace {

// One row ties a key's identities together. A new letter needs its lower-case keysym, or
// fromKeysym() will not find it, and a new row must not repeat a key code, because the search
// stops at the first match.
struct Key
{
    // 0x00 is a real code (the A key), so it cannot serve as "no key"; the lookups return nullopt
    // for that.
    std::uint32_t keyCode; // macOS virtual key code
    std::uint32_t keysym;
    int qtKey; // 0: reached through the keysym only
    // Tells apart rows with the same Qt key: Qt::Key_5 is 0x17 in the main block and 0x57 on the
    // keypad.
    bool keypad = false;
};

// clang-format off
constexpr std::array keys {
    Key {0x00, XKB_KEY_a, Qt::Key_A}, Key {0x01, XKB_KEY_s, Qt::Key_S}, Key {0x02, XKB_KEY_d, Qt::Key_D},
    Key {0x03, XKB_KEY_f, Qt::Key_F}, Key {0x04, XKB_KEY_h, Qt::Key_H}, Key {0x05, XKB_KEY_g, Qt::Key_G},
    Key {0x06, XKB_KEY_z, Qt::Key_Z}, Key {0x07, XKB_KEY_x, Qt::Key_X}, Key {0x08, XKB_KEY_c, Qt::Key_C},
    Key {0x09, XKB_KEY_v, Qt::Key_V}, Key {0x0B, XKB_KEY_b, Qt::Key_B}, Key {0x0C, XKB_KEY_q, Qt::Key_Q},
    Key {0x0D, XKB_KEY_w, Qt::Key_W}, Key {0x0E, XKB_KEY_e, Qt::Key_E}, Key {0x0F, XKB_KEY_r, Qt::Key_R},
    Key {0x10, XKB_KEY_y, Qt::Key_Y}, Key {0x11, XKB_KEY_t, Qt::Key_T}, Key {0x1F, XKB_KEY_o, Qt::Key_O},
    Key {0x20, XKB_KEY_u, Qt::Key_U}, Key {0x22, XKB_KEY_i, Qt::Key_I}, Key {0x23, XKB_KEY_p, Qt::Key_P},
    Key {0x25, XKB_KEY_l, Qt::Key_L}, Key {0x26, XKB_KEY_j, Qt::Key_J}, Key {0x28, XKB_KEY_k, Qt::Key_K},
    Key {0x2D, XKB_KEY_n, Qt::Key_N}, Key {0x2E, XKB_KEY_m, Qt::Key_M},

    Key {0x12, XKB_KEY_1, Qt::Key_1}, Key {0x13, XKB_KEY_2, Qt::Key_2}, Key {0x14, XKB_KEY_3, Qt::Key_3},
    Key {0x15, XKB_KEY_4, Qt::Key_4}, Key {0x17, XKB_KEY_5, Qt::Key_5}, Key {0x16, XKB_KEY_6, Qt::Key_6},
    Key {0x1A, XKB_KEY_7, Qt::Key_7}, Key {0x1C, XKB_KEY_8, Qt::Key_8}, Key {0x19, XKB_KEY_9, Qt::Key_9},
    Key {0x1D, XKB_KEY_0, Qt::Key_0},

    Key {0x18, XKB_KEY_equal, Qt::Key_Equal}, Key {0x1B, XKB_KEY_minus, Qt::Key_Minus},
    Key {0x1E, XKB_KEY_bracketright, Qt::Key_BracketRight}, Key {0x21, XKB_KEY_bracketleft, Qt::Key_BracketLeft},
    Key {0x27, XKB_KEY_apostrophe, Qt::Key_Apostrophe}, Key {0x29, XKB_KEY_semicolon, Qt::Key_Semicolon},
    Key {0x2A, XKB_KEY_backslash, Qt::Key_Backslash}, Key {0x2B, XKB_KEY_comma, Qt::Key_Comma},
    Key {0x2C, XKB_KEY_slash, Qt::Key_Slash}, Key {0x2F, XKB_KEY_period, Qt::Key_Period},
    Key {0x32, XKB_KEY_grave, Qt::Key_QuoteLeft},

    Key {0x41, XKB_KEY_KP_Decimal, Qt::Key_Period, true}, Key {0x43, XKB_KEY_KP_Multiply, Qt::Key_Asterisk, true},
    Key {0x45, XKB_KEY_KP_Add, Qt::Key_Plus, true},
    Key {0x4B, XKB_KEY_KP_Divide, Qt::Key_Slash, true}, Key {0x4C, XKB_KEY_KP_Enter, Qt::Key_Enter, true},
    Key {0x4E, XKB_KEY_KP_Subtract, Qt::Key_Minus, true}, Key {0x51, XKB_KEY_KP_Equal, Qt::Key_Equal, true},
    Key {0x52, XKB_KEY_KP_0, Qt::Key_0, true}, Key {0x53, XKB_KEY_KP_1, Qt::Key_1, true},
    Key {0x54, XKB_KEY_KP_2, Qt::Key_2, true}, Key {0x55, XKB_KEY_KP_3, Qt::Key_3, true},
    Key {0x56, XKB_KEY_KP_4, Qt::Key_4, true}, Key {0x57, XKB_KEY_KP_5, Qt::Key_5, true},
    Key {0x58, XKB_KEY_KP_6, Qt::Key_6, true}, Key {0x59, XKB_KEY_KP_7, Qt::Key_7, true},
    Key {0x5B, XKB_KEY_KP_8, Qt::Key_8, true}, Key {0x5C, XKB_KEY_KP_9, Qt::Key_9, true},

    Key {0x24, XKB_KEY_Return, Qt::Key_Return}, Key {0x30, XKB_KEY_Tab, Qt::Key_Tab},
    Key {0x31, XKB_KEY_space, Qt::Key_Space}, Key {0x33, XKB_KEY_BackSpace, Qt::Key_Backspace},
    Key {0x35, XKB_KEY_Escape, Qt::Key_Escape}, Key {0x72, XKB_KEY_Insert, Qt::Key_Insert},
    Key {0x73, XKB_KEY_Home, Qt::Key_Home}, Key {0x74, XKB_KEY_Prior, Qt::Key_PageUp},
    Key {0x75, XKB_KEY_Delete, Qt::Key_Delete}, Key {0x77, XKB_KEY_End, Qt::Key_End},
    Key {0x79, XKB_KEY_Next, Qt::Key_PageDown}, Key {0x7B, XKB_KEY_Left, Qt::Key_Left},
    Key {0x7C, XKB_KEY_Right, Qt::Key_Right}, Key {0x7D, XKB_KEY_Down, Qt::Key_Down},
    Key {0x7E, XKB_KEY_Up, Qt::Key_Up},

    Key {0x7A, XKB_KEY_F1, Qt::Key_F1}, Key {0x78, XKB_KEY_F2, Qt::Key_F2}, Key {0x63, XKB_KEY_F3, Qt::Key_F3},
    Key {0x76, XKB_KEY_F4, Qt::Key_F4}, Key {0x60, XKB_KEY_F5, Qt::Key_F5}, Key {0x61, XKB_KEY_F6, Qt::Key_F6},
    Key {0x62, XKB_KEY_F7, Qt::Key_F7}, Key {0x64, XKB_KEY_F8, Qt::Key_F8}, Key {0x65, XKB_KEY_F9, Qt::Key_F9},
    Key {0x6D, XKB_KEY_F10, Qt::Key_F10}, Key {0x67, XKB_KEY_F11, Qt::Key_F11}, Key {0x6F, XKB_KEY_F12, Qt::Key_F12},
    Key {0x69, XKB_KEY_F13, Qt::Key_F13}, Key {0x6B, XKB_KEY_F14, Qt::Key_F14}, Key {0x71, XKB_KEY_F15, Qt::Key_F15},
    Key {0x6A, XKB_KEY_F16, Qt::Key_F16}, Key {0x40, XKB_KEY_F17, Qt::Key_F17}, Key {0x4F, XKB_KEY_F18, Qt::Key_F18},
    Key {0x50, XKB_KEY_F19, Qt::Key_F19}, Key {0x5A, XKB_KEY_F20, Qt::Key_F20},

    Key {0x48, XKB_KEY_XF86AudioRaiseVolume, Qt::Key_VolumeUp}, Key {0x49, XKB_KEY_XF86AudioLowerVolume, Qt::Key_VolumeDown},
    Key {0x4A, XKB_KEY_XF86AudioMute, Qt::Key_VolumeMute},
};
// clang-format on

std::uint32_t lowerLatin(std::uint32_t keysym)
{
    // Only A to Z are moved, by 0x61 - 0x41 = 0x20: XKB_KEY_R (0x52) becomes XKB_KEY_r (0x72).
    // Other keysyms, accented letters included, come back unchanged.
    return keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z ? keysym + (XKB_KEY_a - XKB_KEY_A) : keysym;
}

} // namespace

namespace KeyCodes {

std::optional<std::uint32_t> keysym(std::uint32_t keyCode)
{
    for (const Key &key : keys) {
        if (key.keyCode == keyCode)
            return key.keysym;
    }
    return std::nullopt;
}

// The way back is not symmetric for Help: it is stored as 0x72, which keysym() turns into
// XKB_KEY_Insert.
std::optional<std::uint32_t> fromKeysym(std::uint32_t keysym)
{
    // Digits and punctuation are not folded, so a shifted symbol such as XKB_KEY_exclam does not
    // lead to the 1 key; it has no row and gives nullopt.
    const std::uint32_t wanted = lowerLatin(keysym);
    for (const Key &key : keys) {
        if (key.keysym == wanted)
            return key.keyCode;
    }
    // The Help key sits where PC keyboards have Insert.
    if (keysym == XKB_KEY_Help)
        return 0x72;
    return std::nullopt;
}

// The row with the same keypad flag is preferred, the plain row is the fallback: Qt::Key_Left with
// the flag matches no keypad row, so the second call finds 0x7B. That call passes false, so the
// recursion is at most one deep.
std::optional<std::uint32_t> fromQtKey(int qtKey, bool keypad)
{
    for (const Key &key : keys) {
        if (key.qtKey == qtKey && key.keypad == keypad)
            return key.keyCode;
    }
    // Keys that exist only outside the keypad (Escape, F1...) carry no keypad flag.
    if (keypad)
        return fromQtKey(qtKey, false);
    // There is no fallback the other way: Qt::Key_Plus has only a keypad row, so without the flag
    // it ends here.
    return std::nullopt;
}

} // namespace KeyCodes
