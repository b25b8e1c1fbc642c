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
    // of a capture. The redirection ends with the connection.
    if (!m_connection)
        return;
    m_excluded.reset();
    m_reader.reset();
    releaseWindowPixmap();
    if (m_damage && (m_window || m_kind == ScreenContentFilter::Kind::display))
        xcb_damage_destroy(m_connection->get(), m_damage);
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

    // Its map and unmap from now on; whether it is mapped is read once the
    // damage object is in place (followWindow()).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (xcb_generic_error_t *error = xcb_request_check(c, xcb_change_window_attributes_checked(c, m_window, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        return std::unexpected(ScreenError(ScreenError::Code::windowClosed));
    }
    return {};
}

std::expected<void, ScreenError> X11Grabber::followWindow()
{
    xcb_connection_t *c = m_connection->get();
    const auto attributesCookie = xcb_get_window_attributes(c, m_window);
    const auto geometryCookie = xcb_get_geometry(c, m_window);
    X11Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    if (!attributes || !geometry)
        return std::unexpected(
            ScreenError(m_connection->hasFailed() ? ScreenError::Code::connectionLost : ScreenError::Code::windowClosed));
    m_windowMapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    m_contentSize = QSize(geometry->width, geometry->height);
    // Unmapped, or mapped a moment ago and not drawn yet (a game still
    // loading): its picture is what lies beneath it until its program
    // draws. The damage object was in place before the tracker's answer,
    // so a drawing is seen by one or the other.
    if (m_damage)
        m_awaitingPaint = !m_windowMapped || WindowPaintTracker::sharedIsAwaitingFirstPaint(m_window);
    if (m_awaitingPaint)
        return {};
    redirectWindow();
    return m_windowMapped ? nameWindowPixmap() : std::expected<void, ScreenError> {};
}

void X11Grabber::redirectWindow()
{
    // Automatic redirection keeps the window's own picture in a pixmap even
    // while other windows cover it; the server still shows it as before.
    // The new pixmap starts as a copy of what the screen shows there, so a
    // window is redirected only once it has drawn: redirected at its map,
    // the copy would be what lay beneath it, which the server may or may
    // not report as damage of its own.
    xcb_composite_redirect_window(m_connection->get(), m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    m_isRedirected = true;
}

void X11Grabber::startChangeTracking()
{
    xcb_connection_t *c = m_connection->get();
    const int damageEventBase = m_connection->readyDamage();
    if (damageEventBase < 0)
        return;
    // Few events: the screen's bounding box, one each time the damaged box
    // grows (only changes on the captured monitor count); a window only
    // whether it changed at all, one each time its damage stops being empty
    // (grab() empties it, and so does an unmap, so the first drawing after
    // a map is reported).
    const bool isWindow = m_kind == ScreenContentFilter::Kind::window;
    const uint32_t id = xcb_generate_id(c);
    const xcb_void_cookie_t created = xcb_damage_create_checked(c, id, isWindow ? m_window : m_connection->root(),
        isWindow ? XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY : XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    // Made on a mapped window, it starts with the window damaged (reported
    // under the request's own number): emptied at once, a drawing that
    // follows is reported.
    if (isWindow)
        xcb_damage_subtract(c, id, XCB_NONE, XCB_NONE);
    if (xcb_generic_error_t *error = xcb_request_check(c, created)) {
        std::free(error);
        return;
    }
    m_damage = id;
    m_damageSince = created.sequence;
    m_damageEventBase = damageEventBase;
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

std::expected<void, ScreenError> X11Grabber::nameWindowPixmap()
{
    xcb_connection_t *c = m_connection->get();
    releaseWindowPixmap();
    const uint32_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t *error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, m_window, pixmap))) {
        std::free(error);
        X11Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_window), nullptr));
        if (!attributes)
            return std::unexpected(
                ScreenError(m_connection->hasFailed() ? ScreenError::Code::connectionLost : ScreenError::Code::windowClosed));
        m_windowMapped = false; // not viewable: nothing to name until it is mapped again
        return {};
    }
    m_pixmap = pixmap;
    m_pixmapStale = false;
    X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, m_pixmap), nullptr));
    if (!geometry)
        return std::unexpected(ScreenError(ScreenError::Code::windowClosed));
    if (auto format = checkFormat(geometry->depth); !format)
        return format;
    m_contentSize = QSize(geometry->width, geometry->height);
    m_changed = true;
    return {};
}

void X11Grabber::releaseWindowPixmap()
{
    if (m_pixmap) {
        xcb_free_pixmap(m_connection->get(), m_pixmap);
        m_pixmap = 0;
    }
}

std::expected<void, ScreenError> X11Grabber::handleEvent(const xcb_generic_event_t *raw)
{
    ++m_eventsHandled;
    if (m_excluded)
        m_excluded->handleEvent(raw);
    const uint8_t type = raw->response_type & 0x7f;
    switch (type) {
    case 0:
        break; // errors of requests whose replies are checked where they are read
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(raw);
        if (configure->window == m_connection->root())
            m_monitorsChanged = true;
        else if (configure->window == m_window && QSize(configure->width, configure->height) != m_contentSize)
            m_pixmapStale = true; // a resize allocates a new pixmap
        if (configure->window == m_window && m_window)
            m_changed = true; // also a move: the cursor lands elsewhere in it
        break;
    }
    case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t *>(raw)->window == m_window && m_window) {
            m_windowMapped = false;
            releaseWindowPixmap();
            m_changed = true;
            // Mapped again, it shows what lies beneath it until it draws:
            // not redirected meanwhile (see redirectWindow()), its damage
            // emptied, so its first drawing after the map is reported.
            // Done before this returns, so a map that follows finds it so.
            if (m_damage) {
                xcb_connection_t *c = m_connection->get();
                if (m_isRedirected)
                    m_unredirectedAt = xcb_composite_unredirect_window(c, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC).sequence;
                m_isRedirected = false;
                xcb_damage_subtract(c, m_damage, XCB_NONE, XCB_NONE);
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                m_awaitingPaint = true;
            }
        }
        break;
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t *>(raw)->window == m_window && m_window) {
            m_windowMapped = true;
            m_pixmapStale = true;
            m_changed = true;
            // Mapped again before its redirection ended: its new pixmap may
            // be reported as damage, which no report tells apart from a
            // drawing, so it is read from now on.
            if (m_awaitingPaint && m_unredirectedAt && int32_t(raw->full_sequence - m_unredirectedAt) < 0)
                m_awaitingPaint = false;
        }
        break;
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t *>(raw)->window == m_window && m_window) {
            m_window = 0;
            m_pixmap = 0; // went with the window
            return std::unexpected(ScreenError(ScreenError::Code::windowClosed));
        }
        break;
    default:
        if (m_damageEventBase >= 0 && type == m_damageEventBase + XCB_DAMAGE_NOTIFY)
            handleDamage(raw);
        else if (m_xfixesEventBase >= 0 && type == m_xfixesEventBase + XCB_XFIXES_CURSOR_NOTIFY)
            m_changed = true;
        else if (m_randrEventBase >= 0
            && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == m_randrEventBase + XCB_RANDR_NOTIFY))
            m_monitorsChanged = true;
        break;
    }
    return {};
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
    if (m_monitorsChanged && m_kind == ScreenContentFilter::Kind::display) {
        m_monitorsChanged = false;
        if (auto followed = followMonitor(); !followed)
            return followed;
    }
    if (m_kind == ScreenContentFilter::Kind::window && m_windowMapped && !m_awaitingPaint) {
        if (!m_isRedirected)
            redirectWindow();
        if (m_pixmapStale || !m_pixmap)
            return nameWindowPixmap();
    }
    return {};
}

void X11Grabber::handleDamage(const xcb_generic_event_t *event)
{
    const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
    if (notify->damage != m_damage)
        return;
    if (m_kind == ScreenContentFilter::Kind::window && m_awaitingPaint) {
        // The window as it was when the damage object was made is no
        // drawing. A drawing the server did before the object was emptied
        // carries the same number; it came before the tracker's answer,
        // which counted it.
        if (int32_t(event->full_sequence - m_damageSince) <= 0)
            return;
        m_awaitingPaint = false; // the window is not redirected: whatever is reported, its program drew
        m_changed = true;
        return;
    }
    // Reported before grab() cleared the damage: the picture it read after has it.
    if (int32_t(event->full_sequence - m_armedSequence) < 0)
        return;
    if (m_kind == ScreenContentFilter::Kind::window) {
        m_changed = true;
        return;
    }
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
    if (!m_damage)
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

void X11Grabber::handleEventsBefore(uint32_t sequence)
{
    // The server sends an event before the reply of any request it handles
    // later, so every event older than the picture is read by now; an
    // event's number is that of the last request handled before it.
    while (xcb_generic_event_t *raw = xcb_poll_for_queued_event(m_connection->get())) {
        X11Reply<xcb_generic_event_t> event(raw);
        if (m_heldEvents.empty() && int32_t(event->full_sequence - sequence) < 0)
            (void)handleEvent(event.get()); // display capture: no event ends it here
        else
            m_heldEvents.push_back(std::move(event));
    }
}

std::expected<X11Grabber::Picture, ScreenError> X11Grabber::grab()
{
    if (auto handled = handleEvents(); !handled)
        return std::unexpected(handled.error());
    const bool isWindow = m_kind == ScreenContentFilter::Kind::window;
    if (isWindow && (!m_windowMapped || !m_pixmap || m_awaitingPaint)) {
        m_changed = false; // nothing to read until it is mapped again and drawn into
        return Picture {{}, false};
    }

    xcb_connection_t *c = m_connection->get();
    // Cleared before the read, so what changes during it shows up next time.
    if (m_damage) {
        m_changed = false;
        m_armedSequence = xcb_damage_subtract(c, m_damage, XCB_NONE, XCB_NONE).sequence;
    }
    const uint32_t drawable = isWindow ? m_pixmap : m_connection->root();
    const QRect area = isWindow ? QRect(QPoint(0, 0), m_contentSize) : m_region;

    // All requests go out before any reply is awaited: one round trip.
    const xcb_xfixes_get_cursor_image_cookie_t cursor
        = m_showsCursor ? xcb_xfixes_get_cursor_image(c) : xcb_xfixes_get_cursor_image_cookie_t {0};
    const xcb_query_pointer_cookie_t pointer = m_showsCursor && isWindow ? xcb_query_pointer(c, m_window) : xcb_query_pointer_cookie_t {0};
    const X11ImageReader::Image image = m_reader->read(drawable, area);
    BgraView view = image.view;
    // The windows to leave out, as they were when the picture was read.
    if (m_excluded)
        handleEventsBefore(image.sequence);
    if (view.data && m_excluded && !m_excluded->patch(view, area))
        view = BgraView {}; // never a picture that may show them
    if (!view.data) {
        m_changed = true; // try again next time
        if (m_showsCursor)
            xcb_discard_reply(c, cursor.sequence);
        if (m_showsCursor && isWindow)
            xcb_discard_reply(c, pointer.sequence);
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
    readCursor(view, cursor.sequence, pointer.sequence);
    return Picture {view, true};
}

void X11Grabber::readCursor(const BgraView &picture, uint32_t cursorSequence, uint32_t pointerSequence)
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
        m_cursor.origin = QPoint(pointer->win_x - cursor->xhot, pointer->win_y - cursor->yhot);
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
