#include "platform/screen/x11_grabber.h"

#include "platform/screen/window_paint_tracker.h"
#include "platform/screen/x11_excluded_windows.h"
#include "platform/screen/x11_image_reader.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

namespace {

// A picture that cannot be read this many times in a row ends the stream
// (two seconds at 60 frames per second).
constexpr int failureLimit = 120;

bool isBefore(uint32_t sequence, uint32_t other)
{
    return int32_t(sequence - other) < 0;
}

using WindowEvent = FollowedWindow::Event;

// A window's attributes and frame, asked together before either is read.
struct WindowQuery
{
    uint32_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;

    static WindowQuery of(xcb_connection_t *c, uint32_t window)
    {
        return {window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window)};
    }
};

} // namespace

std::expected<std::unique_ptr<X11Grabber>, ScreenError> X11Grabber::open(const ScreenContentFilter &filter, bool showsCursor)
{
    std::unique_ptr<X11Grabber> grabber(new X11Grabber);
    if (auto started = grabber->start(filter, showsCursor); !started)
        return std::unexpected(started.error());
    grabber->startChangeTracking();
    if (grabber->m_kind == ScreenContentFilter::Kind::window) {
        if (auto followed = grabber->followWindow(); !followed)
            return std::unexpected(followed.error());
    }
    return grabber;
}

X11Grabber::X11Grabber() = default;

X11Grabber::~X11Grabber()
{
    // Nothing here waits for the server: a stalled one cannot hold the end
    // of a capture. Redirections end with the connection.
    if (!m_connection)
        return;
    m_excluded.reset();
    m_reader.reset();
    releaseWindowPixmap();
    xcb_connection_t *c = m_connection->get();
    if (m_damage)
        xcb_damage_destroy(c, m_damage);
    for (const auto &[window, watched] : m_watched) {
        if (watched.damage)
            xcb_damage_destroy(c, watched.damage);
    }
}

std::size_t X11Grabber::redirectedWindows() const
{
    return m_excluded ? m_excluded->redirectedWindows() : 0;
}

std::expected<void, ScreenError> X11Grabber::start(const ScreenContentFilter &filter, bool showsCursor)
{
    auto connection = X11Connection::open();
    if (!connection)
        return std::unexpected(connection.error());
    m_connection = std::make_unique<X11Connection>(std::move(*connection));
    xcb_connection_t *c = m_connection->get();
    m_kind = filter.kind;
    m_reader = std::make_unique<X11ImageReader>(c);
    if (showsCursor) {
        if (const auto *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id); xfixes && xfixes->present) {
            X11Reply<xcb_xfixes_query_version_reply_t> version(
                xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            m_hasCursor = version != nullptr;
        }
    }
    m_showsCursor = showsCursor && m_hasCursor;

    if (m_kind == ScreenContentFilter::Kind::display) {
        m_displayID = filter.displayID;
        m_randrEventBase = m_connection->selectMonitorChanges();
        if (auto followed = followMonitor(); !followed)
            return followed;
        if (auto format = checkFormat(m_connection->rootDepth()); !format)
            return format;
        if (filter.excludedProcess > 0) {
            // The windows beneath ours are read through XComposite; without
            // it only the root's background can stand in for ours.
            bool hasComposite = false;
            if (const auto *composite = xcb_get_extension_data(c, &xcb_composite_id); composite && composite->present) {
                X11Reply<xcb_composite_query_version_reply_t> version(
                    xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
                hasComposite = version && (version->major_version > 0 || version->minor_version >= 2);
            }
            m_excluded = std::make_unique<X11ExcludedWindows>(*m_connection, filter.excludedProcess, hasComposite);
            m_excluded->start();
            if (m_connection->hasFailed())
                return std::unexpected(ScreenError(ScreenError::Code::connectionLost));
        }
        return {};
    }

    m_window = filter.windowID;
    if (const auto *composite = xcb_get_extension_data(c, &xcb_composite_id); !composite || !composite->present)
        return std::unexpected(ScreenError(ScreenError::Code::extensionMissing, QStringLiteral("Composite")));
    X11Reply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    if (!version || (version->major_version == 0 && version->minor_version < 2))
        return std::unexpected(ScreenError(ScreenError::Code::extensionMissing, QStringLiteral("Composite 0.2")));

    // Its map and unmap from now on, and the top-level windows' (its
    // program's fullscreen window is one, and the window manager's frames
    // say when it is shown again); their state is read once the damage
    // objects are in place (followWindow()).
    m_connection->selectMonitorChanges(true);
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (xcb_generic_error_t *error = xcb_request_check(c, xcb_change_window_attributes_checked(c, m_window, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        return std::unexpected(ScreenError(ScreenError::Code::windowClosed));
    }
    return {};
}

uint32_t X11Grabber::watchWindow(uint32_t window)
{
    // A window only whether it changed at all: one report each time its
    // damage stops being empty (grab() empties it, and so does the end of
    // a redirection, so the first drawing after a map is reported).
    xcb_connection_t *c = m_connection->get();
    Watched &watched = m_watched[window];
    if (window != m_window) {
        // Its children: where the program draws inside it.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    }
    if (m_damageEventBase < 0)
        return 0;
    watched.damage = xcb_generate_id(c);
    const uint32_t since = xcb_damage_create(c, watched.damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY).sequence;
    // Made on a mapped window, it starts with the window damaged (reported
    // under the request's own number): emptied at once, a drawing that
    // follows is reported.
    xcb_damage_subtract(c, watched.damage, XCB_NONE, XCB_NONE);
    return since;
}

std::expected<void, ScreenError> X11Grabber::followWindow()
{
    xcb_connection_t *c = m_connection->get();
    const uint32_t watchSince = watchWindow(m_window);
    const auto attributesCookie = xcb_get_window_attributes(c, m_window);
    const auto geometryCookie = xcb_get_geometry(c, m_window);
    const auto treeCookie = xcb_query_tree(c, m_connection->root());
    X11Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    if (!attributes || !geometry || !tree)
        return std::unexpected(
            ScreenError(m_connection->hasFailed() ? ScreenError::Code::connectionLost : ScreenError::Code::windowClosed));
    const bool hasDamage = m_watched[m_window].damage != 0;
    // Unmapped, or mapped a moment ago and not drawn yet (a game still
    // loading): its picture is what lies beneath it until its program
    // draws. The damage object was in place before the tracker's answer,
    // so a drawing is seen by one or the other.
    const auto phaseOf = [&](bool mapped, uint32_t window) {
        if (!mapped)
            return WindowPaintState::Phase::unmapped;
        if (hasDamage && WindowPaintTracker::sharedIsAwaitingFirstPaint(window))
            return WindowPaintState::Phase::awaitingPaint;
        return WindowPaintState::Phase::drawn;
    };
    const bool mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    const WindowPaintState paint(phaseOf(mapped, m_window), attributesCookie.sequence);
    m_followed.emplace(m_window, paint, xcb_get_setup(c)->resource_id_mask, m_connection->root(),
        QRect(QPoint(0, 0), m_connection->rootGeometry().size()));
    if (hasDamage)
        m_followed->apply({WindowEvent::Kind::watchStarted, m_window, watchSince});
    m_followed->setMonitors(monitorFrames());
    m_contentSize = QSize(geometry->width, geometry->height);

    // Its program's override-redirect windows (a fullscreen one among them,
    // when it was started fullscreen), each watched before its state is read.
    std::vector<WindowQuery> candidates;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (children[i] != m_window && m_followed->isOfClient(children[i]))
            candidates.push_back(WindowQuery::of(c, children[i]));
    }
    for (const WindowQuery &candidate : candidates) {
        X11Reply<xcb_get_window_attributes_reply_t> its(xcb_get_window_attributes_reply(c, candidate.attributes, nullptr));
        X11Reply<xcb_get_geometry_reply_t> frame(xcb_get_geometry_reply(c, candidate.geometry, nullptr));
        if (!its || !frame || !its->override_redirect || its->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const uint32_t since = watchWindow(candidate.window);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // in place before the tracker's answer
        const bool viewable = its->map_state == XCB_MAP_STATE_VIEWABLE;
        m_followed->apply({.kind = WindowEvent::Kind::created,
            .window = candidate.window,
            .sequence = candidate.attributes.sequence,
            .parent = m_connection->root(),
            .frame = QRect(frame->x, frame->y, frame->width, frame->height),
            .overrideRedirect = true,
            .mapped = viewable,
            .drawn = phaseOf(viewable, candidate.window) != WindowPaintState::Phase::awaitingPaint});
        if (m_watched[candidate.window].damage)
            m_followed->apply({WindowEvent::Kind::watchStarted, candidate.window, since});
        readChildren(candidate.window);
    }
    reconcileWindows();
    updateSource();
    return handleEvents();
}

void X11Grabber::readChildren(uint32_t window)
{
    xcb_connection_t *c = m_connection->get();
    const auto treeCookie = xcb_query_tree(c, window);
    X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    if (!tree)
        return; // gone: its destruction is on its way
    std::vector<WindowQuery> children;
    const xcb_window_t *ids = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        children.push_back(WindowQuery::of(c, ids[i]));
    for (const WindowQuery &child : children) {
        X11Reply<xcb_get_window_attributes_reply_t> its(xcb_get_window_attributes_reply(c, child.attributes, nullptr));
        X11Reply<xcb_get_geometry_reply_t> frame(xcb_get_geometry_reply(c, child.geometry, nullptr));
        if (!its || !frame || its->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        m_followed->apply({.kind = WindowEvent::Kind::created,
            .window = child.window,
            .sequence = treeCookie.sequence,
            .parent = window,
            .frame = QRect(frame->x, frame->y, frame->width, frame->height),
            .mapped = its->map_state != XCB_MAP_STATE_UNMAPPED});
    }
}

void X11Grabber::reconcileWindows()
{
    xcb_connection_t *c = m_connection->get();
    // Windows of its program that are no candidates any more (taken into
    // another window); destroyed ones took their resources with them.
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        if (it->first == m_window || m_followed->isOwnWindow(it->first)) {
            ++it;
            continue;
        }
        if (it->second.damage)
            xcb_damage_destroy(c, it->second.damage);
        if (it->second.redirected)
            xcb_composite_unredirect_window(c, it->first, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c, it->first, XCB_CW_EVENT_MASK, &none);
        if (m_pixmapWindow == it->first)
            releaseWindowPixmap();
        it = m_watched.erase(it);
    }
    for (const uint32_t window : m_followed->ownWindows()) {
        if (m_watched.contains(window))
            continue;
        const uint32_t since = watchWindow(window);
        if (m_watched[window].damage)
            m_followed->apply({WindowEvent::Kind::watchStarted, window, since});
        readChildren(window);
    }
    bool ended = false;
    for (auto &[window, watched] : m_watched) {
        const bool wanted = m_followed->wantsRedirection(window);
        if (wanted == watched.redirected)
            continue;
        watched.redirected = wanted;
        if (wanted) {
            // Automatic redirection keeps the window's own picture in a
            // pixmap even while other windows cover it; the server still
            // shows it as before. The new pixmap starts as a copy of what
            // the screen shows there, so a window is redirected only once
            // it has drawn: redirected at its map, the copy would be what
            // lay beneath it, which the server reports as damage of its own.
            xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            if (m_pixmapWindow == window)
                m_pixmapStale = true;
            continue;
        }
        // Unmapped: mapped again, it shows what lies beneath it until it
        // draws, and is not redirected meanwhile. A map the server handles
        // before this request starts its redirected picture as a copy of
        // the screen; the state knows, by the request's number.
        const uint32_t unredirected = xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC).sequence;
        if (watched.damage)
            xcb_damage_subtract(c, watched.damage, XCB_NONE, XCB_NONE);
        m_followed->apply({WindowEvent::Kind::redirectionEnded, window, unredirected});
        ended = true;
        if (m_pixmapWindow == window)
            releaseWindowPixmap();
    }
    // Handled before this returns, so a map the server sees after it finds
    // the window unredirected; one it handled before is what the state's
    // numbers catch.
    if (ended)
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    else
        xcb_flush(c);
}

void X11Grabber::updateSource()
{
    const FollowedWindow::Source source = m_followed->source();
    if (source == m_source)
        return;
    if (source.window != m_source.window)
        m_pixmapStale = true;
    m_source = source;
    m_changed = true;
    if (!source.area.isEmpty())
        m_contentSize = source.area.size();
    else if (m_pixmapWindow == source.window && m_pixmapSize.isValid())
        m_contentSize = m_pixmapSize;
}

void X11Grabber::applyToWindows(const FollowedWindow::Event &event)
{
    if (m_followed->apply(event))
        m_changed = true;
    reconcileWindows();
    updateSource();
}

void X11Grabber::startChangeTracking()
{
    xcb_connection_t *c = m_connection->get();
    const int damageEventBase = m_connection->readyDamage();
    if (damageEventBase < 0)
        return;
    m_damageEventBase = damageEventBase;
    if (m_kind == ScreenContentFilter::Kind::display) {
        // Few events: the screen's bounding box, one each time the damaged
        // box grows (only changes on the captured monitor count).
        const uint32_t id = xcb_generate_id(c);
        const xcb_void_cookie_t created = xcb_damage_create_checked(c, id, m_connection->root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
        if (xcb_generic_error_t *error = xcb_request_check(c, created)) {
            std::free(error);
            m_damageEventBase = -1;
            return;
        }
        m_damage = id;
    }
    if (m_showsCursor) {
        // The cursor is drawn in: a new shape changes the picture as well.
        m_xfixesEventBase = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
        xcb_xfixes_select_cursor_input(c, m_connection->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }
}

std::expected<void, ScreenError> X11Grabber::checkFormat(uint8_t depth) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection->get());
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return std::unexpected(ScreenError(ScreenError::Code::unsupportedPixelFormat, QStringLiteral("most significant byte first")));
    if (depth != 24 && depth != 32)
        return std::unexpected(ScreenError(ScreenError::Code::unsupportedPixelFormat, QStringLiteral("depth %1").arg(depth)));
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == depth && formats.data->bits_per_pixel != 32) {
            return std::unexpected(ScreenError(
                ScreenError::Code::unsupportedPixelFormat, QStringLiteral("%1 bits per pixel").arg(formats.data->bits_per_pixel)));
        }
    }
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                const xcb_visualtype_t *visual = visuals.data;
                if (visual->visual_id != m_connection->rootVisual())
                    continue;
                if (visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
                    return std::unexpected(ScreenError(ScreenError::Code::unsupportedPixelFormat, QStringLiteral("colour masks")));
            }
        }
    }
    return {};
}

std::expected<void, ScreenError> X11Grabber::followMonitor()
{
    auto monitors = m_connection->monitors();
    if (!monitors)
        return std::unexpected(monitors.error());
    const auto monitor = std::ranges::find(*monitors, m_displayID, &X11Connection::Monitor::id);
    if (monitor == monitors->end())
        return std::unexpected(ScreenError(ScreenError::Code::displayRemoved));
    xcb_connection_t *c = m_connection->get();
    X11Reply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(c, xcb_get_geometry(c, m_connection->root()), nullptr));
    if (!root)
        return std::unexpected(ScreenError(ScreenError::Code::connectionLost));
    // A monitor may reach past a root window that just shrank.
    const QRect region = monitor->frame.intersected(QRect(0, 0, root->width, root->height));
    if (region.isEmpty())
        return std::unexpected(ScreenError(ScreenError::Code::displayRemoved));
    m_region = region;
    m_contentSize = region.size();
    m_changed = true;
    return {};
}

std::vector<QRect> X11Grabber::monitorFrames() const
{
    std::vector<QRect> frames;
    if (auto monitors = m_connection->monitors()) {
        for (const auto &monitor : *monitors)
            frames.push_back(monitor.frame);
    }
    return frames;
}

std::expected<bool, ScreenError> X11Grabber::nameWindowPixmap(uint32_t window)
{
    xcb_connection_t *c = m_connection->get();
    releaseWindowPixmap();
    const uint32_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t *error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap))) {
        std::free(error);
        X11Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (m_connection->hasFailed())
            return std::unexpected(ScreenError(ScreenError::Code::connectionLost));
        if (!attributes && window == m_window)
            return std::unexpected(ScreenError(ScreenError::Code::windowClosed));
        // Not viewable (its frame is hidden, say) or gone: named again at the
        // next change of the top-level windows.
        m_unviewable = true;
        return false;
    }
    X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!geometry) {
        xcb_free_pixmap(c, pixmap);
        if (window == m_window)
            return std::unexpected(ScreenError(ScreenError::Code::windowClosed));
        m_unviewable = true;
        return false;
    }
    m_pixmap = pixmap;
    m_pixmapWindow = window;
    m_pixmapStale = false;
    m_unviewable = false;
    if (auto format = checkFormat(geometry->depth); !format)
        return std::unexpected(format.error());
    m_pixmapSize = QSize(geometry->width, geometry->height);
    m_contentSize = m_source.area.isEmpty() ? m_pixmapSize : m_source.area.size();
    m_changed = true;
    return true;
}

void X11Grabber::releaseWindowPixmap()
{
    if (m_pixmap) {
        xcb_free_pixmap(m_connection->get(), m_pixmap);
        m_pixmap = 0;
    }
    m_pixmapWindow = 0;
}

std::expected<void, ScreenError> X11Grabber::handleEvent(const xcb_generic_event_t *raw)
{
    ++m_eventsHandled;
    if (m_excluded)
        m_excluded->handleEvent(raw);
    const uint8_t type = raw->response_type & 0x7f;
    if (type == 0)
        return {}; // errors of requests whose replies are checked where they are read
    if (type == XCB_CONFIGURE_NOTIFY && reinterpret_cast<const xcb_configure_notify_event_t *>(raw)->window == m_connection->root()) {
        m_monitorsChanged = true;
        return {};
    }
    if (m_damageEventBase >= 0 && type == m_damageEventBase + XCB_DAMAGE_NOTIFY) {
        handleDamage(raw);
        return {};
    }
    if (m_xfixesEventBase >= 0 && type == m_xfixesEventBase + XCB_XFIXES_CURSOR_NOTIFY) {
        m_changed = true;
        return {};
    }
    if (m_randrEventBase >= 0
        && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == m_randrEventBase + XCB_RANDR_NOTIFY)) {
        m_monitorsChanged = true;
        return {};
    }
    if (m_kind == ScreenContentFilter::Kind::window)
        return handleWindowEvent(raw);
    return {};
}

std::expected<void, ScreenError> X11Grabber::handleWindowEvent(const xcb_generic_event_t *raw)
{
    const uint32_t root = m_connection->root();
    // The followed window's own events come to it; its program's windows'
    // and their children's to their parents (the root, a window of its own).
    const auto concerns = [&](uint32_t event, uint32_t window) {
        if (window == m_window)
            return event == m_window;
        return event == root || m_followed->isOwnWindow(event);
    };
    const uint32_t sequence = raw->full_sequence;
    switch (raw->response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
        const auto *create = reinterpret_cast<const xcb_create_notify_event_t *>(raw);
        const bool topLevel = create->parent == root;
        if ((topLevel && (!create->override_redirect || !m_followed->isOfClient(create->window)))
            || (!topLevel && !m_followed->isOwnWindow(create->parent)))
            return {};
        applyToWindows({.kind = WindowEvent::Kind::created,
            .window = create->window,
            .sequence = sequence,
            .parent = create->parent,
            .frame = QRect(create->x, create->y, create->width, create->height),
            .overrideRedirect = bool(create->override_redirect)});
        return {};
    }
    case XCB_MAP_NOTIFY: {
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(raw);
        m_unviewable = false; // a frame shown again, say
        if (!concerns(map->event, map->window))
            return {};
        if (map->window == m_pixmapWindow)
            m_pixmapStale = true; // a new pixmap at every map
        m_changed = true;
        applyToWindows({WindowEvent::Kind::mapped, map->window, sequence, map->event});
        return {};
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *unmap = reinterpret_cast<const xcb_unmap_notify_event_t *>(raw);
        if (!concerns(unmap->event, unmap->window))
            return {};
        applyToWindows({WindowEvent::Kind::unmapped, unmap->window, sequence, unmap->event});
        if (unmap->window == m_window || m_followed->isOwnWindow(unmap->window))
            m_changed = true;
        return {};
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(raw);
        if (!concerns(configure->event, configure->window))
            return {};
        const QRect frame(configure->x, configure->y, configure->width, configure->height);
        if (configure->window == m_pixmapWindow && frame.size() != m_pixmapSize)
            m_pixmapStale = true; // a resize allocates a new pixmap
        if (configure->window == m_window)
            m_changed = true; // also a move: the cursor lands elsewhere in it
        applyToWindows({.kind = WindowEvent::Kind::configured, .window = configure->window, .sequence = sequence, .frame = frame});
        return {};
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *reparent = reinterpret_cast<const xcb_reparent_notify_event_t *>(raw);
        m_unviewable = false;
        if (reparent->window == m_window || !concerns(reparent->event, reparent->window))
            return {};
        QRect frame(reparent->x, reparent->y, 0, 0);
        if (m_followed->isOwnWindow(reparent->parent)) {
            // Where the program draws from now on (SDL moves its drawing
            // window into its fullscreen one): its size is asked for.
            xcb_connection_t *c = m_connection->get();
            X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, reparent->window), nullptr));
            if (geometry)
                frame.setSize(QSize(geometry->width, geometry->height));
        }
        applyToWindows({.kind = WindowEvent::Kind::reparented,
            .window = reparent->window,
            .sequence = sequence,
            .parent = reparent->parent,
            .frame = frame});
        return {};
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroy = reinterpret_cast<const xcb_destroy_notify_event_t *>(raw);
        if (destroy->window == m_window && destroy->event == m_window) {
            m_window = 0;
            return std::unexpected(ScreenError(ScreenError::Code::windowClosed));
        }
        if (!concerns(destroy->event, destroy->window))
            return {};
        if (const auto watched = m_watched.find(destroy->window); watched != m_watched.end()) {
            // Its DAMAGE object and redirection went with it; its named
            // pixmap stays until freed.
            m_watched.erase(watched);
            if (m_pixmapWindow == destroy->window)
                releaseWindowPixmap();
        }
        applyToWindows({WindowEvent::Kind::destroyed, destroy->window, sequence, destroy->event});
        return {};
    }
    default:
        return {};
    }
}

std::expected<void, ScreenError> X11Grabber::handleEvents()
{
    xcb_connection_t *c = m_connection->get();
    while (!m_heldEvents.empty()) {
        const X11Reply<xcb_generic_event_t> event = std::move(m_heldEvents.front());
        m_heldEvents.pop_front();
        if (auto handled = handleEvent(event.get()); !handled)
            return handled;
    }
    while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
        const X11Reply<xcb_generic_event_t> event(raw);
        if (auto handled = handleEvent(event.get()); !handled)
            return handled;
    }
    if (m_connection->hasFailed())
        return std::unexpected(ScreenError(ScreenError::Code::connectionLost));
    if (m_monitorsChanged) {
        m_monitorsChanged = false;
        if (m_kind == ScreenContentFilter::Kind::display)
            return followMonitor();
        // A mode switch may make a fullscreen window of its program cover a monitor.
        m_followed->setMonitors(monitorFrames());
        reconcileWindows();
        updateSource();
    }
    if (m_kind == ScreenContentFilter::Kind::window && m_source.isDrawn && !m_unviewable && (m_pixmapStale || !m_pixmap)) {
        if (auto named = nameWindowPixmap(m_source.window); !named)
            return std::unexpected(named.error());
    }
    return {};
}

void X11Grabber::handleDamage(const xcb_generic_event_t *event)
{
    const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
    if (m_kind == ScreenContentFilter::Kind::window) {
        const auto watched = std::ranges::find_if(m_watched, [&](const auto &entry) { return entry.second.damage == notify->damage; });
        if (watched == m_watched.end())
            return;
        const FollowedWindow::Source before = m_followed->source();
        const bool changed = m_followed->apply({WindowEvent::Kind::damaged, watched->first, event->full_sequence});
        reconcileWindows(); // a first drawing: redirected now
        updateSource();
        // Reported before grab() cleared the damage: the picture it read after has it.
        if (changed && !(before == m_followed->source() && isBefore(event->full_sequence, m_armedSequence)))
            m_changed = true;
        return;
    }
    if (notify->damage != m_damage)
        return;
    if (isBefore(event->full_sequence, m_armedSequence))
        return;
    // The root's damage covers every monitor; only the captured one counts.
    const QRect area(notify->area.x + notify->geometry.x, notify->area.y + notify->geometry.y, notify->area.width, notify->area.height);
    if (area.intersects(m_region))
        m_changed = true;
}

bool X11Grabber::cursorMoved()
{
    xcb_connection_t *c = m_connection->get();
    X11Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, m_connection->root()), nullptr));
    if (!pointer || !m_pointerKnown)
        return true; // the next grab() finds out
    const QPoint position(pointer->root_x, pointer->root_y);
    if (position == m_drawnPointer)
        return false;
    // Where the cursor was drawn and where it would be now, in picture coordinates.
    const QRect drawn(m_cursor.origin, QSize(m_cursor.width, m_cursor.height));
    const QRect area(QPoint(0, 0), m_contentSize);
    return drawn.intersects(area) || drawn.translated(position - m_drawnPointer).intersects(area);
}

std::expected<bool, ScreenError> X11Grabber::hasChanges()
{
    if (m_damageEventBase < 0)
        return true;
    if (auto handled = handleEvents(); !handled)
        return std::unexpected(handled.error());
    if (m_changed)
        return true;
    // Painting windows out reads what lies beneath them, which reports no
    // damage of its own here: such pictures are always read.
    if (m_excluded && m_excluded->needsEveryPicture(m_region))
        return true;
    return m_showsCursor && cursorMoved();
}

std::expected<void, ScreenError> X11Grabber::handleEventsBefore(uint32_t sequence)
{
    // The server sends an event before the reply of any request it handles
    // later, so every event older than the picture is read by now; an
    // event's number is that of the last request handled before it.
    while (xcb_generic_event_t *raw = xcb_poll_for_queued_event(m_connection->get())) {
        X11Reply<xcb_generic_event_t> event(raw);
        if (m_heldEvents.empty() && int32_t(event->full_sequence - sequence) < 0) {
            if (auto handled = handleEvent(event.get()); !handled)
                return handled;
        } else {
            m_heldEvents.push_back(std::move(event));
        }
    }
    return {};
}

std::expected<X11Grabber::Picture, ScreenError> X11Grabber::grab()
{
    if (auto handled = handleEvents(); !handled)
        return std::unexpected(handled.error());
    const bool isWindow = m_kind == ScreenContentFilter::Kind::window;
    if (isWindow && (!m_source.isDrawn || !m_pixmap || m_pixmapWindow != m_source.window)) {
        m_changed = false; // nothing to read until it is mapped again and drawn into
        return Picture {{}, false};
    }

    xcb_connection_t *c = m_connection->get();
    // Cleared before the read, so what changes during it shows up next time.
    const uint32_t damage = isWindow ? m_watched[m_source.window].damage : m_damage;
    if (damage) {
        m_changed = false;
        m_armedSequence = xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE).sequence;
    }
    const uint32_t drawable = isWindow ? m_pixmap : m_connection->root();
    const QRect area = !isWindow  ? m_region
        : m_source.area.isEmpty() ? QRect(QPoint(0, 0), m_pixmapSize)
                                  : m_source.area.intersected(QRect(QPoint(0, 0), m_pixmapSize));
    m_contentSize = area.size();

    // All requests go out before any reply is awaited: one round trip.
    const xcb_xfixes_get_cursor_image_cookie_t cursor
        = m_showsCursor ? xcb_xfixes_get_cursor_image(c) : xcb_xfixes_get_cursor_image_cookie_t {0};
    const xcb_query_pointer_cookie_t pointer
        = m_showsCursor && isWindow ? xcb_query_pointer(c, m_source.window) : xcb_query_pointer_cookie_t {0};
    const X11ImageReader::Image image = area.isEmpty() ? X11ImageReader::Image {} : m_reader->read(drawable, area);
    BgraView view = image.view;
    // The windows to leave out, as they were when the picture was read.
    if (m_excluded)
        (void)handleEventsBefore(image.sequence); // display capture: no event ends it here
    if (view.data && m_excluded && !m_excluded->patch(view, area))
        view = BgraView {}; // never a picture that may show them
    // A game that moved its drawing while the picture was read (into its
    // fullscreen window, where it is not cut out yet, or back) shows in
    // neither place as read: the events before the picture tell, and the
    // next picture is read where it draws now.
    if (isWindow && view.data) {
        const FollowedWindow::Source read = m_source;
        const auto handled = handleEventsBefore(image.sequence);
        if (!handled || m_source != read) {
            discardCursorReplies(cursor.sequence, pointer.sequence);
            if (!handled)
                return std::unexpected(handled.error());
            return Picture {{}, false};
        }
    }
    if (!view.data) {
        m_changed = true; // try again next time
        discardCursorReplies(cursor.sequence, pointer.sequence);
        if (m_connection->hasFailed())
            return std::unexpected(ScreenError(ScreenError::Code::connectionLost));
        if (++m_failures >= failureLimit)
            return std::unexpected(ScreenError(ScreenError::Code::grabFailed));
        // The window or monitor changed under the request; the events say how.
        if (isWindow)
            m_pixmapStale = true;
        else if (auto followed = followMonitor(); !followed)
            return std::unexpected(followed.error());
        return Picture {{}, false};
    }
    m_failures = 0;
    readCursor(view, cursor.sequence, pointer.sequence, area.topLeft());
    return Picture {view, true};
}

void X11Grabber::discardCursorReplies(uint32_t cursorSequence, uint32_t pointerSequence)
{
    xcb_connection_t *c = m_connection->get();
    if (m_showsCursor)
        xcb_discard_reply(c, cursorSequence);
    if (m_showsCursor && m_kind == ScreenContentFilter::Kind::window)
        xcb_discard_reply(c, pointerSequence);
}

void X11Grabber::readCursor(const BgraView &picture, uint32_t cursorSequence, uint32_t pointerSequence, QPoint areaOrigin)
{
    if (!m_showsCursor)
        return;
    xcb_connection_t *c = m_connection->get();
    const bool isWindow = m_kind == ScreenContentFilter::Kind::window;
    X11Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image_cookie_t {cursorSequence}, nullptr));
    X11Reply<xcb_query_pointer_reply_t> pointer(
        isWindow ? xcb_query_pointer_reply(c, xcb_query_pointer_cookie_t {pointerSequence}, nullptr) : nullptr);
    if (!cursor) {
        m_pointerKnown = false;
        return;
    }
    if (isWindow) {
        m_pointerKnown = pointer && pointer->same_screen;
        if (!m_pointerKnown)
            return;
        m_cursor.origin = QPoint(pointer->win_x - cursor->xhot, pointer->win_y - cursor->yhot) - areaOrigin;
        m_drawnPointer = QPoint(pointer->root_x, pointer->root_y);
    } else {
        m_cursor.origin = QPoint(cursor->x - cursor->xhot - m_region.x(), cursor->y - cursor->yhot - m_region.y());
        m_drawnPointer = QPoint(cursor->x, cursor->y);
        m_pointerKnown = true;
    }
    m_cursor.width = cursor->width;
    m_cursor.height = cursor->height;
    const uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
    if (count < cursor->width * cursor->height)
        return;
    m_cursor.pixels.assign(pixels, pixels + count);
    FrameConverter::drawCursor(picture, m_cursor);
}
