// Global hotkeys on X11: passive key grabs on the root window, one per
// Caps Lock / Num Lock state, on a connection of our own. Presses are read
// from X Input's raw key events where the server has them (2.1 or later), on
// a second connection: those reach us while another client (a game) holds
// the keyboard, when the server never activates a passive grab.
#include "platform/hotkeys/global_hotkeys.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(hotkeysLog, "app.kelvane.Kelvane.Hotkeys", QtInfoMsg)

struct ConnectionDeleter
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};
struct FreeDeleter
{
    void operator()(void *memory) const { std::free(memory); }
};

using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;
using KeySymbolsPtr = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

using KeySet = std::bitset<256>;

// Which X modifier bits the roles and the lock keys have on this server.
struct ModifierMasks
{
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = 0;
    // The modifier bits each key sets while held, by keycode.
    std::array<std::uint8_t, 256> ofKey {};

    std::uint16_t roles() const { return XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | alt | super; }

    std::uint16_t toX(std::uint32_t modifiers) const
    {
        std::uint16_t mask = 0;
        if (modifiers & GlobalHotkeys::ctrl)
            mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & GlobalHotkeys::alt)
            mask |= alt;
        if (modifiers & GlobalHotkeys::shift)
            mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & GlobalHotkeys::super)
            mask |= super;
        return mask;
    }

    // The role modifiers (never a lock) that the keys held set.
    std::uint16_t rolesHeld(const KeySet &keys) const
    {
        std::uint16_t mask = 0;
        for (std::size_t key = 0; key < keys.size(); ++key) {
            if (keys.test(key))
                mask |= ofKey[key];
        }
        return mask & roles();
    }

    // The lock states a grab must cover so that it holds whatever they are.
    std::vector<std::uint16_t> lockVariants() const
    {
        std::vector<std::uint16_t> variants {0, XCB_MOD_MASK_LOCK};
        if (numLock) {
            variants.push_back(numLock);
            variants.push_back(numLock | XCB_MOD_MASK_LOCK);
        }
        return variants;
    }
};

class X11GlobalHotkeys final : public GlobalHotkeys
{
public:
    // `rawConnection` (to the same server) is for raw key events; null:
    // there is none.
    X11GlobalHotkeys(ConnectionPtr connection, ConnectionPtr rawConnection, xcb_window_t root)
        : m_connection(std::move(connection))
        , m_root(root)
        , m_symbols(xcb_key_symbols_alloc(m_connection.get()))
        , m_notifier(xcb_get_file_descriptor(m_connection.get()), QSocketNotifier::Read)
    {
        readModifierMasks();
        listenToRawKeys(std::move(rawConnection));
        connect(&m_notifier, &QSocketNotifier::activated, this, &X11GlobalHotkeys::readEvents);
        // Waiting for the answers above may have pulled events into xcb's
        // queue, where the socket notifier cannot see them.
        QMetaObject::invokeMethod(this, &X11GlobalHotkeys::readEvents, Qt::QueuedConnection);
    }

    ~X11GlobalHotkeys() override
    {
        if (!m_suspended) {
            for (const auto &[id, grab] : m_grabs)
                release(grab);
        }
        xcb_flush(m_connection.get());
    }

    std::expected<void, QString> grab(std::uint32_t id, Combination combination) override
    {
        if (xcb_connection_has_error(m_connection.get()))
            return std::unexpected(QStringLiteral("The connection to the X server was lost."));
        for (const auto &[other, grab] : m_grabs) {
            if (grab.combination == combination)
                return std::unexpected(QStringLiteral("This program already holds the combination."));
        }
        auto keycodes = keycodesFor(combination.keysym);
        if (keycodes.empty())
            return std::unexpected(QStringLiteral("No key produces it on the current keyboard map."));
        Grab grab {combination, std::move(keycodes), m_masks.toX(combination.modifiers)};
        if (!m_suspended) {
            if (auto made = take(grab); !made)
                return made;
        }
        m_grabs.insert_or_assign(id, std::move(grab));
        return {};
    }

    void ungrab(std::uint32_t id) override
    {
        const auto it = m_grabs.find(id);
        if (it == m_grabs.end())
            return;
        if (!m_suspended) {
            release(it->second);
            sync();
        }
        m_grabs.erase(it);
    }

    void suspend() override
    {
        if (m_suspended)
            return;
        m_suspended = true;
        for (const auto &[id, grab] : m_grabs)
            release(grab);
        sync();
    }

    void resume() override
    {
        if (!m_suspended)
            return;
        // The keys of the combination being recorded reach the recorder
        // before us: the raw presses the server sent up to now (all that
        // come before its answer here) were made while suspended.
        if (m_rawConnection) {
            xcb_connection_t *raw = m_rawConnection.get();
            Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
            readRawEvents();
        }
        m_suspended = false;
        // All requests first, then the answers: one round trip for the lot.
        std::vector<std::pair<std::uint32_t, std::vector<xcb_void_cookie_t>>> sent;
        for (const auto &[id, grab] : m_grabs)
            sent.emplace_back(id, request(grab));
        std::vector<std::uint32_t> lostIds;
        for (const auto &[id, cookies] : sent) {
            if (answer(m_grabs.at(id), cookies))
                lostIds.push_back(id);
        }
        if (!lostIds.empty())
            sync();
        dropLost(lostIds);
    }

private:
    struct Grab
    {
        Combination combination;
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers; // X mask, without lock states
    };

    std::vector<xcb_keycode_t> keycodesFor(std::uint32_t keysym) const
    {
        std::vector<xcb_keycode_t> result;
        Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(m_symbols.get(), keysym));
        for (const xcb_keycode_t *code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code)
            result.push_back(*code);
        return result;
    }

    // Grabs every key and lock variant, or none: a variant held by another
    // client refuses the whole combination.
    std::expected<void, QString> take(const Grab &grab)
    {
        const std::uint8_t refusal = answer(grab, request(grab));
        if (!refusal)
            return {};
        sync();
        if (refusal == XCB_ACCESS)
            return std::unexpected(QStringLiteral("Another application holds the combination."));
        return std::unexpected(QStringLiteral("The X server refused the grab (error %1).").arg(refusal));
    }

    std::vector<xcb_void_cookie_t> request(const Grab &grab)
    {
        std::vector<xcb_void_cookie_t> cookies;
        for (const xcb_keycode_t keycode : grab.keycodes) {
            for (const std::uint16_t lock : m_masks.lockVariants())
                cookies.push_back(xcb_grab_key_checked(
                    m_connection.get(), 1, m_root, grab.modifiers | lock, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        return cookies;
    }

    // The first error code among the answers, 0 when all were granted. A
    // refused combination is released again (only our variants: another
    // client's grab stays).
    std::uint8_t answer(const Grab &grab, const std::vector<xcb_void_cookie_t> &cookies)
    {
        std::uint8_t refusal = 0;
        for (const xcb_void_cookie_t cookie : cookies) {
            Reply<xcb_generic_error_t> error(xcb_request_check(m_connection.get(), cookie));
            if (error && !refusal)
                refusal = error->error_code;
        }
        // Waiting for the answers may have pulled events off the socket into
        // xcb's queue, where the socket notifier cannot see them.
        QMetaObject::invokeMethod(this, &X11GlobalHotkeys::readEvents, Qt::QueuedConnection);
        if (refusal)
            release(grab);
        return refusal;
    }

    void dropLost(const std::vector<std::uint32_t> &lostIds)
    {
        for (const std::uint32_t id : lostIds) {
            m_grabs.erase(id);
            Q_EMIT lost(id);
        }
    }

    // Returns once the server has handled every request sent so far, so a
    // released combination is free for others when we return.
    void sync()
    {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr));
        QMetaObject::invokeMethod(this, &X11GlobalHotkeys::readEvents, Qt::QueuedConnection);
    }

    void release(const Grab &grab)
    {
        for (const xcb_keycode_t keycode : grab.keycodes) {
            for (const std::uint16_t lock : m_masks.lockVariants())
                xcb_ungrab_key(m_connection.get(), keycode, m_root, grab.modifiers | lock);
        }
    }

    void readModifierMasks()
    {
        Reply<xcb_get_modifier_mapping_reply_t> mapping(
            xcb_get_modifier_mapping_reply(m_connection.get(), xcb_get_modifier_mapping(m_connection.get()), nullptr));
        if (!mapping)
            return;
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        ModifierMasks found {0, 0, 0};
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
                if (keycode == XCB_NO_SYMBOL)
                    continue;
                const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(m_symbols.get(), keycode, 0);
                const auto bit = std::uint16_t(1u << modifier);
                found.ofKey[keycode] |= std::uint8_t(bit);
                if (keysym == XKB_KEY_Num_Lock)
                    found.numLock |= bit;
                else if ((keysym == XKB_KEY_Alt_L || keysym == XKB_KEY_Alt_R) && !found.alt)
                    found.alt = bit;
                else if ((keysym == XKB_KEY_Super_L || keysym == XKB_KEY_Super_R) && !found.super)
                    found.super = bit;
            }
        }
        m_masks.numLock = found.numLock;
        m_masks.ofKey = found.ofKey;
        if (found.alt)
            m_masks.alt = found.alt;
        if (found.super)
            m_masks.super = found.super;
    }

    void readEvents()
    {
        while (Reply<xcb_generic_event_t> event {xcb_poll_for_event(m_connection.get())}) {
            switch (event->response_type & ~0x80) {
            case XCB_KEY_PRESS:
                onKeyPress(*reinterpret_cast<const xcb_key_press_event_t *>(event.get()));
                break;
            case XCB_MAPPING_NOTIFY:
                onMappingNotify(reinterpret_cast<xcb_mapping_notify_event_t *>(event.get()));
                break;
            default:
                break; // errors of unchecked requests (ungrabs) and others: nothing to do
            }
        }
        if (xcb_connection_has_error(m_connection.get()))
            m_notifier.setEnabled(false);
    }

    void onKeyPress(const xcb_key_press_event_t &press)
    {
        if (m_suspended)
            return; // read late: pressed before the keys were let go
        // With raw events the press is acted on there; the grab's own press
        // (and the server's auto-repeat, which makes no raw press) would act
        // again.
        if (m_rawConnection)
            return;
        report(press.detail, press.state & m_masks.roles());
    }

    // The grab of `key` with exactly the role modifiers `held` was pressed.
    void report(xcb_keycode_t key, std::uint16_t held)
    {
        for (const auto &[id, grab] : m_grabs) {
            if (grab.modifiers == held && std::ranges::find(grab.keycodes, key) != grab.keycodes.end()) {
                Q_EMIT pressed(id);
                return;
            }
        }
    }

    void readRawEvents()
    {
        xcb_connection_t *raw = m_rawConnection.get();
        while (Reply<xcb_generic_event_t> event {xcb_poll_for_event(raw)}) {
            if ((event->response_type & ~0x80) != XCB_GE_GENERIC)
                continue; // keyboard map changes are followed on the other connection
            const auto &generic = *reinterpret_cast<const xcb_ge_generic_event_t *>(event.get());
            if (generic.extension == m_raw.opcode
                && (generic.event_type == XCB_INPUT_RAW_KEY_PRESS || generic.event_type == XCB_INPUT_RAW_KEY_RELEASE))
                onRawKey(reinterpret_cast<const xcb_input_raw_key_press_event_t &>(generic), generic.event_type == XCB_INPUT_RAW_KEY_PRESS);
        }
        if (xcb_connection_has_error(raw))
            m_rawNotifier->setEnabled(false);
    }

    // Raw events carry no modifier state: the keys each master keyboard
    // holds stand in for it, as the server's modifier map says. A press of
    // a key already held is the same press going on (auto-repeat).
    void onRawKey(const xcb_input_raw_key_press_event_t &event, bool down)
    {
        if (m_raw.seededBefore) {
            if (event.full_sequence < m_raw.seededBefore)
                return; // the key state read at the start holds it already
            m_raw.seededBefore = 0;
        }
        if (event.detail >= KeySet().size())
            return;
        const auto key = xcb_keycode_t(event.detail);
        KeySet &held = m_raw.held[event.deviceid];
        if (!down) {
            held.reset(key);
            return;
        }
        if (held.test(key))
            return;
        const std::uint16_t modifiers = m_masks.rolesHeld(held);
        held.set(key);
        if (!m_suspended)
            report(key, modifiers);
    }

    // Selects raw key events on the root window for the master keyboards,
    // and reads the keys the core keyboard holds already; or says in one
    // line why presses can only come from the passive grabs. The raw events
    // have a connection of their own, which never holds a grab: the server
    // sends a client's raw events while it holds the keyboard only through
    // its grab, where a focused window of another client can stop them.
    void listenToRawKeys(ConnectionPtr rawConnection)
    {
        const auto withoutRawKeys = [](const QString &why) {
            qCWarning(hotkeysLog, "Hotkeys do not work while another application holds the keyboard: %s", qUtf8Printable(why));
        };
        if (!rawConnection || xcb_connection_has_error(rawConnection.get())) {
            withoutRawKeys(QStringLiteral("no second connection to the X server"));
            return;
        }
        xcb_connection_t *connection = rawConnection.get();
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_input_id);
        if (!extension || !extension->present) {
            withoutRawKeys(QStringLiteral("the X server has no X Input extension"));
            return;
        }
        // Raw events during another client's grab go only to clients that
        // announced 2.1 or later.
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr));
        if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
            withoutRawKeys(version
                    ? QStringLiteral("the X server offers X Input %1.%2, not 2.1").arg(version->major_version).arg(version->minor_version)
                    : QStringLiteral("the X server did not answer for X Input"));
            return;
        }

        struct
        {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        const xcb_void_cookie_t selected = xcb_input_xi_select_events_checked(connection, m_root, 1, &mask.head);
        // The keymap is the core keyboard's, the one paired with this
        // client's pointer; asked first, since that pointer is chosen on
        // first use.
        const xcb_query_keymap_cookie_t keymapCookie = xcb_query_keymap(connection);
        const auto pointerCookie = xcb_input_xi_get_client_pointer(connection, XCB_NONE);
        const auto mastersCookie = xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL_MASTER);
        Reply<xcb_generic_error_t> refused(xcb_request_check(connection, selected));
        Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection, keymapCookie, nullptr));
        Reply<xcb_input_xi_get_client_pointer_reply_t> pointer(xcb_input_xi_get_client_pointer_reply(connection, pointerCookie, nullptr));
        Reply<xcb_input_xi_query_device_reply_t> masters(xcb_input_xi_query_device_reply(connection, mastersCookie, nullptr));
        if (refused) {
            withoutRawKeys(QStringLiteral("the X server refused raw key events (error %1)").arg(refused->error_code));
            return;
        }
        m_raw.opcode = extension->major_opcode;
        m_rawConnection = std::move(rawConnection);
        m_rawNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
        connect(m_rawNotifier.get(), &QSocketNotifier::activated, this, &X11GlobalHotkeys::readRawEvents);
        // Waiting for the answers may have pulled events into xcb's queue.
        QMetaObject::invokeMethod(this, &X11GlobalHotkeys::readRawEvents, Qt::QueuedConnection);
        const std::optional<std::uint16_t> keyboard = pointer && masters ? pairedKeyboard(*masters, pointer->deviceid) : std::nullopt;
        if (!keymap || !keyboard)
            return;
        KeySet &held = m_raw.held[*keyboard];
        for (std::size_t key = 0; key < held.size(); ++key)
            held[key] = (keymap->keys[key / 8] >> (key % 8)) & 1;
        // Raw events stamped before the keymap was read are in it already.
        m_raw.seededBefore = keymapCookie.sequence;
    }

    static std::optional<std::uint16_t> pairedKeyboard(const xcb_input_xi_query_device_reply_t &masters, std::uint16_t pointer)
    {
        for (auto it = xcb_input_xi_query_device_infos_iterator(&masters); it.rem; xcb_input_xi_device_info_next(&it)) {
            if (it.data->deviceid == pointer && it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER)
                return it.data->attachment;
        }
        return std::nullopt;
    }

    // A new keyboard map may move a combination's keysym to other keys:
    // grab those instead.
    void onMappingNotify(xcb_mapping_notify_event_t *event)
    {
        xcb_refresh_keyboard_mapping(m_symbols.get(), event);
        if (event->request != XCB_MAPPING_KEYBOARD && event->request != XCB_MAPPING_MODIFIER)
            return;
        std::vector<std::uint32_t> lostIds;
        if (!m_suspended) {
            for (auto &[id, grab] : m_grabs)
                release(grab);
        }
        readModifierMasks();
        for (auto &[id, grab] : m_grabs) {
            grab.keycodes = keycodesFor(grab.combination.keysym);
            grab.modifiers = m_masks.toX(grab.combination.modifiers);
            // Suspended, the keys are taken at resume().
            if (grab.keycodes.empty() || (!m_suspended && !take(grab)))
                lostIds.push_back(id);
        }
        dropLost(lostIds);
    }

    ConnectionPtr m_connection;
    xcb_window_t m_root;
    KeySymbolsPtr m_symbols;
    ModifierMasks m_masks;
    QSocketNotifier m_notifier;
    std::map<std::uint32_t, Grab> m_grabs;
    bool m_suspended = false;

    // Raw key events; without a connection for them, presses come from the
    // grabs.
    ConnectionPtr m_rawConnection;
    std::unique_ptr<QSocketNotifier> m_rawNotifier;
    struct RawKeys
    {
        std::uint8_t opcode = 0; // X Input's on the raw connection
        std::uint32_t seededBefore = 0; // request that read the initial key state; 0: none
        std::map<std::uint16_t, KeySet> held; // by master keyboard
    };
    RawKeys m_raw;
};

} // namespace

std::expected<std::unique_ptr<GlobalHotkeys>, QString> GlobalHotkeys::forDisplay(const QString &display)
{
    const QByteArray name = display.toLocal8Bit();
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::unexpected(QStringLiteral("No X server: DISPLAY is not set."));
    int screenNumber = 0;
    ConnectionPtr connection(xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get()))
        return std::unexpected(
            QStringLiteral("Could not connect to the X server %1.").arg(display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return std::unexpected(QStringLiteral("The X server has no screen %1.").arg(screenNumber));
    const xcb_window_t root = screens.data->root;
    ConnectionPtr rawConnection(xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr));
    return std::make_unique<X11GlobalHotkeys>(std::move(connection), std::move(rawConnection), root);
}
