/*
 * Follows a window's visibility through a private X connection whose socket is watched by the Qt
 * event loop. The constructor sets this up only when no compositor runs; otherwise m_watch stays
 * null and no report ever comes. Each wake-up runs readEvents(), which drains the queue, keeps the
 * newest state and then signals.
 */
#include "platform/screen/window_occlusion_watcher.h"

#include "platform/screen/x11_connection.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <string>

namespace {

bool compositorRuns(const X11Connection &connection)
{
    // The connection's screen is the one whose root it reports.
    int screen = 0;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); it.rem; xcb_screen_next(&it), ++screen) {
        if (it.data->root == connection.root())
            break;
    }
    // Each screen has its own selection, which a running compositor owns: screen 0 uses
    // "_NET_WM_CM_S0".
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const uint32_t atom = connection.atoms({name}).front();
    if (atom == 0)
        return false;
    xcb_connection_t *c = connection.get();
    X11Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

} // namespace

struct WindowOcclusionWatcher::Watch
{
    X11Connection connection;
    uint32_t window = 0;
};

WindowOcclusionWatcher::WindowOcclusionWatcher(std::uint32_t window, QObject *parent)
    : QObject(parent)
{
    auto connection = X11Connection::open();
    if (!connection || window == 0 || compositorRuns(*connection))
        return;
    m_watch = std::make_unique<Watch>(Watch {std::move(*connection), window});
    xcb_connection_t *c = m_watch->connection.get();
    // Event masks are per client: selecting ours leaves the toolkit's alone.
    const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    // xcb buffers requests; unsent, the mask would bring no events to wake the notifier.
    xcb_flush(c);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WindowOcclusionWatcher::readEvents);
}

// Defined here because unique_ptr needs the complete Watch to delete it.
WindowOcclusionWatcher::~WindowOcclusionWatcher() = default;

bool WindowOcclusionWatcher::isWatching() const
{
    return m_watch && !m_watch->connection.hasFailed();
}

bool WindowOcclusionWatcher::isCompositing()
{
    const auto connection = X11Connection::open();
    return connection && compositorRuns(*connection);
}

void WindowOcclusionWatcher::readEvents()
{
    bool any = false;
    // Drains everything, as events already in xcb's own queue no longer make the socket readable.
    while (X11Reply<xcb_generic_event_t> event {xcb_poll_for_event(m_watch->connection.get())}) {
        // The top bit marks events sent by a client; masking it leaves the type.
        if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
            continue;
        const auto *visibility = reinterpret_cast<const xcb_visibility_notify_event_t *>(event.get());
        if (visibility->window != m_watch->window)
            continue;
        m_isObscured = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
        any = true;
    }
    // A closed socket stays readable and would fire the notifier endlessly.
    if (m_watch->connection.hasFailed())
        m_notifier->setEnabled(false);
    // One signal per batch, after the final state is stored.
    if (any)
        Q_EMIT reported();
}
