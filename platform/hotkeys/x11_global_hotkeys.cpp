// Global hotkeys on X11: passive key grabs on the root window, one per
// Caps Lock / Num Lock state, on a connection of our own.
#include "platform/hotkeys/global_hotkeys.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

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

// Which X modifier bits the roles and the lock keys have on this server.
struct ModifierMasks
{
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = 0;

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
    X11GlobalHotkeys(ConnectionPtr connection, xcb_window_t root)
        : m_connection(std::move(connection))
        , m_root(root)
        , m_symbols(xcb_key_symbols_alloc(m_connection.get()))
        , m_notifier(xcb_get_file_descriptor(m_connection.get()), QSocketNotifier::Read)
    {
        readModifierMasks();
        connect(&m_notifier, &QSocketNotifier::activated, this, &X11GlobalHotkeys::readEvents);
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
                if (keysym == XKB_KEY_Num_Lock)
                    found.numLock |= bit;
                else if ((keysym == XKB_KEY_Alt_L || keysym == XKB_KEY_Alt_R) && !found.alt)
                    found.alt = bit;
                else if ((keysym == XKB_KEY_Super_L || keysym == XKB_KEY_Super_R) && !found.super)
                    found.super = bit;
            }
        }
        m_masks.numLock = found.numLock;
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
        const std::uint16_t held = press.state & m_masks.roles();
        for (const auto &[id, grab] : m_grabs) {
            if (grab.modifiers == held && std::ranges::find(grab.keycodes, press.detail) != grab.keycodes.end()) {
                Q_EMIT pressed(id);
                return;
            }
        }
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
    return std::make_unique<X11GlobalHotkeys>(std::move(connection), root);
}
