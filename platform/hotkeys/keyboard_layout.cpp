/*
 * Builds a keyboard map and its state through xkbcommon and answers label and keysym questions
 * from them. current() reads both from the X server over one connection shared by the whole
 * process and guarded by its mutex; fromNames() compiles a map locally and needs no server. Either
 * way a layout object is handed out only with both a keymap and a state, so the lookups use them
 * unchecked. label() and baseKeysym() both go through Private::symbol(), which picks the group for
 * each key.
 */
#include "platform/hotkeys/keyboard_layout.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <mutex>

namespace {

struct ContextDeleter
{
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};
struct KeymapDeleter
{
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter
{
    void operator()(xkb_state *state) const { xkb_state_unref(state); }
};
struct ConnectionDeleter
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

ContextPtr makeContext()
{
    return ContextPtr(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
}

// One connection for the life of the process, opened on first use: labels
// are asked for often enough that connecting each time would be wasteful.
struct ServerConnection
{
    // Held by current() around open() and its later use of the connection; open() itself does not
    // lock.
    std::mutex mutex;
    bool tried = false;
    ConnectionPtr connection;
    ContextPtr context;
    std::int32_t deviceID = -1;

    bool open()
    {
        if (tried)
            return connection != nullptr;
        // Set before the attempt, so a failure is remembered: once open() has failed, current()
        // returns null for the rest of the process.
        tried = true;
        ConnectionPtr candidate(xcb_connect(nullptr, nullptr));
        if (!candidate || xcb_connection_has_error(candidate.get()))
            return false;
        if (!xkb_x11_setup_xkb_extension(candidate.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return false;
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(candidate.get());
        ContextPtr newContext = makeContext();
        if (device < 0 || !newContext)
            return false;
        // Stored only after every check has passed, so a non-null connection implies a valid
        // context and device; on the early returns the deleter closes the candidate.
        connection = std::move(candidate);
        context = std::move(newContext);
        deviceID = device;
        return true;
    }
};

ServerConnection &server()
{
    static ServerConnection instance;
    return instance;
}

} // namespace

struct KeyboardLayout::Private
{
    KeymapPtr keymap;
    StatePtr state;

    // Asked per key, since keys can have different numbers of groups; xkbcommon brings the active
    // group into the key's range, or returns XKB_LAYOUT_INVALID for a key with none.
    xkb_layout_index_t layoutFor(xkb_keycode_t key) const { return xkb_state_key_get_layout(state.get(), key); }

    std::optional<xkb_keysym_t> symbol(xkb_keycode_t key, xkb_level_index_t level) const
    {
        const xkb_layout_index_t layout = layoutFor(key);
        if (layout == XKB_LAYOUT_INVALID)
            return std::nullopt;
        const xkb_keysym_t *syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &syms) < 1 || !syms)
            return std::nullopt;
        // A level may hold several keysyms; only the first is considered.
        return syms[0];
    }
};

KeyboardLayout::KeyboardLayout(std::unique_ptr<Private> d)
    : d(std::move(d))
{ }

// Defined here, where Private is complete, because unique_ptr needs that to delete it.
KeyboardLayout::~KeyboardLayout() = default;

std::unique_ptr<KeyboardLayout> KeyboardLayout::current()
{
    ServerConnection &connection = server();
    const std::lock_guard lock(connection.mutex);
    if (!connection.open())
        return nullptr;
    auto d = std::make_unique<Private>();
    d->keymap.reset(xkb_x11_keymap_new_from_device(
        connection.context.get(), connection.connection.get(), connection.deviceID, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!d->keymap)
        return nullptr;
    d->state.reset(xkb_x11_state_new_from_device(d->keymap.get(), connection.connection.get(), connection.deviceID));
    if (!d->state)
        return nullptr;
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(d)));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const QString &layout, const QString &variant)
{
    const ContextPtr context = makeContext();
    if (!context)
        return nullptr;
    // Kept in named variables, because the rule names hold only pointers into them while the map
    // is compiled.
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    // The fields left null by the braces take xkbcommon's defaults.
    xkb_rule_names names {};
    names.layout = layoutName.constData();
    names.variant = variantName.isEmpty() ? nullptr : variantName.constData();
    auto d = std::make_unique<Private>();
    d->keymap.reset(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!d->keymap)
        return nullptr;
    d->state.reset(xkb_state_new(d->keymap.get()));
    if (!d->state)
        return nullptr;
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(d)));
}

std::optional<QString> KeyboardLayout::label(std::uint32_t keysym) const
{
    xkb_keymap *keymap = d->keymap.get();
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    // Prefer a key that gives the keysym unshifted; the binding fires on that key.
    for (xkb_level_index_t level = 0; level < 8; ++level) {
        // With levels outside and keys inside, an unshifted match on a later key beats a shifted
        // match on an earlier one. The test for 0 ends the loop should ++key wrap around.
        for (xkb_keycode_t key = first; key <= last && key != 0; ++key) {
            if (d->symbol(key, level) != keysym)
                continue;
            // Keypad keys type their digit only with Num Lock on: a base symbol that
            // types nothing gives way to the keysym's own text.
            const auto base = d->symbol(key, 0);
            // XKB_KEY_KP_7 usually matches at level 1 of a key whose base is XKB_KEY_KP_Home. That
            // base converts to 0, so the label comes from the keysym asked for: "7".
            if (base && xkb_keysym_to_utf32(*base) > 0x20)
                return keysymText(*base);
            const QString text = keysymText(keysym);
            if (!text.isEmpty())
                return text;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> KeyboardLayout::baseKeysym(std::uint32_t keycode) const
{
    if (keycode < 8 || keycode > 255) // the X11 keycode range
        return std::nullopt;
    const auto symbol = d->symbol(keycode, 0);
    if (!symbol || *symbol == XKB_KEY_NoSymbol)
        return std::nullopt;
    return *symbol;
}

QString KeyboardLayout::keysymText(std::uint32_t keysym)
{
    const std::uint32_t character = xkb_keysym_to_utf32(keysym);
    // Space and control characters have no visible form, so they fall through to the name:
    // XKB_KEY_Return converts to 0x0D and gives "Return".
    if (character > 0x20 && character != 0x7F && !(character >= 0x80 && character < 0xA0)) {
        const char32_t unit = character;
        return QString::fromUcs4(&unit, 1).toUpper();
    }
    char name[64] = {};
    if (keysym == XKB_KEY_NoSymbol || xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        return {};
    return QString::fromLatin1(name);
}
