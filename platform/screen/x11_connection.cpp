/*
 * Opens an X connection and answers questions about its screen, atoms, monitors and extensions.
 * open() copies the chosen screen's root data into the object, and the later methods work from
 * that and the live connection. Where several answers are needed, all requests go out before the
 * first reply is awaited, so that they share a round trip. A missing extension is reported by a
 * fallback value, not as an error.
 */
#include "platform/screen/x11_connection.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

void X11Connection::Disconnect::operator()(xcb_connection_t *connection) const
{
    // Needed for a connection that failed to open as well: xcb_connect() returns an object to
    // release even then.
    xcb_disconnect(connection);
}

std::expected<X11Connection, ScreenError> X11Connection::open()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::unexpected(ScreenError {ScreenError::Code::noDisplay, {}});

    int screenNumber = 0;
    X11Connection result;
    result.m_connection.reset(xcb_connect(display, &screenNumber));
    if (xcb_connection_has_error(result.m_connection.get()))
        return std::unexpected(ScreenError {ScreenError::Code::cannotConnect, QString::fromLocal8Bit(display)});

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(result.m_connection.get()));
    // A display of ":0.1" makes screenNumber 1, so the iterator moves on once. `rem` counts the
    // screens left including the current one; at 0 there is no such screen and `data` must not be
    // read.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return std::unexpected(ScreenError {ScreenError::Code::cannotConnect, QString::fromLocal8Bit(display)});
    const xcb_screen_t *screen = screens.data;
    result.m_root = screen->root;
    result.m_rootVisual = screen->root_visual;
    result.m_rootDepth = screen->root_depth;
    // The setup data is sent once, when the connection opens, so this size does not follow a later
    // change of the screen.
    result.m_rootGeometry = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    return result;
}

bool X11Connection::hasFailed() const
{
    return xcb_connection_has_error(m_connection.get()) != 0;
}

// The result has one entry per name, in the same order, so callers can pick atoms by position. A
// name whose request failed gives 0 instead of being left out, which would shift the rest.
std::vector<uint32_t> X11Connection::atoms(std::initializer_list<std::string_view> names) const
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const std::string_view name : names)
        cookies.push_back(xcb_intern_atom(get(), 0, uint16_t(name.size()), name.data()));
    std::vector<uint32_t> result;
    result.reserve(names.size());
    for (const auto cookie : cookies) {
        X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(get(), cookie, nullptr));
        result.push_back(reply ? reply->atom : 0);
    }
    return result;
}

std::expected<std::vector<X11Connection::Monitor>, ScreenError> X11Connection::monitors() const
{
    xcb_connection_t *c = get();
    // Used when the server cannot list monitors: one primary monitor covering the root, with 0 for
    // its atom.
    const auto wholeRoot = [this] { return std::vector<Monitor> {Monitor {0, QStringLiteral("screen"), m_rootGeometry, true}}; };

    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (!extension || !extension->present)
        return wholeRoot();
    X11Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // Monitor lists came with RandR 1.5: 1.4 falls back to the whole root, while 1.6 or 2.0 goes
    // on.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
        return wholeRoot();

    // The final 1 asks for active monitors only.
    X11Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, m_root, 1), nullptr));
    if (!reply)
        return std::unexpected(ScreenError {hasFailed() ? ScreenError::Code::connectionLost : ScreenError::Code::grabFailed, {}});

    std::vector<Monitor> result;
    std::vector<xcb_get_atom_name_cookie_t> names;
    // `result` and `names` grow together, so index i means the same monitor in both. A monitor
    // whose name cannot be read stays in the list with an empty name.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *info = it.data;
        result.push_back(Monitor {info->name, {}, QRect(info->x, info->y, info->width, info->height), info->primary != 0});
        names.push_back(xcb_get_atom_name(c, info->name));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        X11Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[i], nullptr));
        if (name)
            result[i].name = QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return result;
}

// Returns RandR's first event number, to which its event codes are added, or -1 without RandR; the
// root's ConfigureNotify is selected either way. The mask replaces what this connection had
// selected on the root before, so it must hold everything wanted there.
int X11Connection::selectMonitorChanges(bool topLevelWindows) const
{
    // Monitors set by clients (RandR 1.5) announce themselves only by a
    // ConfigureNotify of the root; outputs and modes by RandR events.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | (topLevelWindows ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0);
    xcb_change_window_attributes(get(), m_root, XCB_CW_EVENT_MASK, &mask);
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(get(), &xcb_randr_id);
    if (!extension || !extension->present) {
        xcb_flush(get());
        return -1;
    }
    xcb_randr_select_input(
        get(), m_root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // No reply is awaited here, so without the flush the requests could stay in xcb's buffer and
    // no event would come.
    xcb_flush(get());
    return extension->first_event;
}

int X11Connection::readyDamage() const
{
    xcb_connection_t *c = get();
    const auto *damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present)
        return -1;
    // DAMAGE expects each client to agree on a version before its other requests, so this must run
    // before a damage object is made on the connection. The result is the extension's first event
    // number, or -1 when it cannot be used.
    X11Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    return version ? damage->first_event : -1;
}
