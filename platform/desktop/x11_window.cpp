/*
 * Talks to the X server directly over the xcb connection that Qt has already opened. Public
 * functions obtain it through connection(), and a null answer ends them before any request is
 * made. Reads are blocking round trips: the reply is owned by a Reply, and a failed one becomes an
 * empty or None value. Changes are either a property written on the window or a client message
 * sent to its root window, followed by a flush. Nothing is cached between calls, so atoms are
 * looked up anew each time.
 */
#include "platform/desktop/x11_window.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *connection()
{
    // This check comes first because it also establishes that qGuiApp is not null for the call
    // below.
    if (!X11Window::available())
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *c, const QByteArray &name, bool onlyIfExists = false)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, std::uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray atomName(xcb_connection_t *c, xcb_atom_t value)
{
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr));
    if (!reply)
        return {};
    // The name in the reply is not null-terminated, so its length is passed; the bytes are copied
    // and outlive the reply.
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

xcb_window_t rootOf(xcb_connection_t *c, xcb_window_t window)
{
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    return tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
}

// A mapped window with an unmapped ancestor still counts as mapped. A failed query counts as
// unmapped.
bool isMapped(xcb_connection_t *c, xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
}

QList<xcb_atom_t> stateAtoms(xcb_connection_t *c, xcb_window_t window)
{
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, false, window, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr));
    QList<xcb_atom_t> atoms;
    // A window without the property gives type None and format 0, which leaves the list empty.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes and each atom takes four, so 12 bytes give three atoms.
        for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
            atoms.append(data[i]);
    }
    return atoms;
}

// The event names the window it concerns but is delivered to the root, where the window manager
// listens through the substructure masks.
void sendToRoot(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(c, false, rootOf(c, window), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&event));
}

} // namespace

namespace X11Window {

bool available()
{
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb");
}

bool connectionBroken()
{
    xcb_connection_t *c = connection();
    return c && xcb_connection_has_error(c) != 0;
}

bool setStates(QWindow &window, const QByteArrayList &states, bool on)
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    if (!isMapped(c, id)) {
        // The write below replaces the whole property, so the present atoms are read first and
        // merged; otherwise states set earlier would be lost.
        QList<xcb_atom_t> atoms = stateAtoms(c, id);
        for (const QByteArray &name : states) {
            const xcb_atom_t value = atom(c, name);
            if (on && !atoms.contains(value))
                atoms.append(value);
            else if (!on)
                atoms.removeAll(value);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()), atoms.constData());
    } else {
        // Two atoms per message; source indication 1 (an application).
        for (qsizetype i = 0; i < states.size(); i += 2) {
            // Three states make two messages: the first carries two atoms, the second carries the
            // third atom and None.
            const xcb_atom_t second = i + 1 < states.size() ? atom(c, states[i + 1]) : xcb_atom_t(XCB_ATOM_NONE);
            sendToRoot(c, id, netWmState, {on ? 1u : 0u, atom(c, states[i]), second, 1u, 0u});
        }
    }
    // Requests wait in xcb's output buffer, and no reply is awaited here to push them out. True
    // means the request was sent, not that the window manager honoured it.
    xcb_flush(c);
    return true;
}

bool requestActivation(QWindow &window)
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const auto id = xcb_window_t(window.winId());
    sendToRoot(c, id, atom(c, "_NET_ACTIVE_WINDOW"), {2u, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0u, 0u});
    xcb_flush(c);
    return true;
}

std::optional<QRect> workArea()
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto cardinals = [&](const QByteArray &name) {
        QList<std::uint32_t> values;
        // Looks the atom up without creating it, so a name unknown to the server yields an empty
        // list.
        const xcb_atom_t property = atom(c, name, true);
        if (property == XCB_ATOM_NONE)
            return values;
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c, xcb_get_property(c, false, root, property, XCB_ATOM_CARDINAL, 0, 1024), nullptr));
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_CARDINAL) {
            const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
            for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
                values.append(data[i]);
        }
        return values;
    };
    const QList<std::uint32_t> areas = cardinals("_NET_WORKAREA");
    const QList<std::uint32_t> current = cardinals("_NET_CURRENT_DESKTOP");
    // Four values per desktop: x, y, width, height.
    qsizetype desktop = current.isEmpty() ? 0 : qsizetype(current.front());
    // With eight values (two desktops), desktop 1 needs 8 and is kept, while desktop 2 would need
    // 12 and falls back to 0.
    if ((desktop + 1) * 4 > areas.size())
        desktop = 0;
    if (areas.size() < 4)
        return std::nullopt;
    // Capping at 16777216 keeps the conversion to int and QRect's sum of position and size from
    // overflowing.
    const auto value = [&](qsizetype i) { return int(std::min<std::uint32_t>(areas[desktop * 4 + i], 1u << 24)); };
    const QRect area(value(0), value(1), value(2), value(3));
    if (area.isEmpty())
        return std::nullopt;
    return area;
}

QByteArrayList states(const QWindow &window)
{
    xcb_connection_t *c = connection();
    // winId() would create the native window, so a window without a handle is answered before
    // reaching it.
    if (!c || !window.handle())
        return {};
    QByteArrayList names;
    for (const xcb_atom_t value : stateAtoms(c, xcb_window_t(window.winId())))
        names.append(atomName(c, value));
    return names;
}

QByteArray windowRole(const QWindow &window)
{
    xcb_connection_t *c = connection();
    if (!c || !window.handle())
        return {};
    // The limit of 256 counts four-byte units, so at most 1024 bytes of the role are read.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, false, xcb_window_t(window.winId()), atom(c, "WM_WINDOW_ROLE"), XCB_ATOM_STRING, 0, 256), nullptr));
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
}

} // namespace X11Window
