/*
 * Repaints a captured BGRA picture wherever a window of one given process is topmost, with the
 * pixels that lie beneath that window. The core state is m_windows, the root's children ordered
 * bottom to top: start() fills it from the server, handleEvent() keeps it in step, and
 * resolveOwners() marks which entries belong to the process. patch() ties this together per
 * picture: it finds the visible excluded pieces, has namePixmaps() obtain pixmaps of the windows
 * below through Composite, and lets compose() assemble them in a scratch pixmap and copy the
 * result into the picture. start() has to run before patch(), because it creates the graphics
 * contexts used there.
 */
#include "platform/screen/x11_excluded_windows.h"

#include "platform/screen/x11_connection.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Redirections stay this long after the last picture that needed them, so
// a window of ours that comes and goes (a menu) does not redirect the same
// windows over and over; each redirection makes the server repaint the window.
constexpr auto releaseDelay = std::chrono::seconds(1);

// Client windows are looked for this far inside a top-level: a window
// manager's frame may hold a wrapper that holds the client.
constexpr int clientDepth = 2;
constexpr int childLimit = 64; // children looked at per window
// Steps taken upwards from a reparented window's new parent before the search for its top-level is
// given up.
constexpr int ancestorLimit = 8;

// X reports the position of the border's outer corner but a size without the border, so the border
// counts twice in each direction: 100x50 with a border of 2 covers 104x54.
QRect outerRect(int x, int y, int width, int height, int border)
{
    return QRect(x, y, width + 2 * border, height + 2 * border);
}

// `from` without `hole`, as up to four rectangles appended to `out`.
void subtract(const QRect &from, const QRect &hole, std::vector<QRect> &out)
{
    // The top and bottom strips take the full width and the side strips only the height of the
    // cut, so the results never overlap. Taking a 2x2 hole at (4,4) from 10x10 at (0,0) leaves
    // 10x4, 10x4, 4x2 and 4x2, which is 96 pixels. QRect's bottom() and right() are the last pixel
    // inside, hence the + 1 where a strip starts.
    const QRect cut = from & hole;
    if (cut.isEmpty()) {
        out.push_back(from);
        return;
    }
    if (cut.top() > from.top())
        out.push_back(QRect(from.left(), from.top(), from.width(), cut.top() - from.top()));
    if (cut.bottom() < from.bottom())
        out.push_back(QRect(from.left(), cut.bottom() + 1, from.width(), from.bottom() - cut.bottom()));
    if (cut.left() > from.left())
        out.push_back(QRect(from.left(), cut.top(), cut.left() - from.left(), cut.height()));
    if (cut.right() < from.right())
        out.push_back(QRect(cut.right() + 1, cut.top(), from.right() - cut.right(), cut.height()));
}

// Adds the part of `rect` that `set` does not hold yet.
void addDisjoint(std::vector<QRect> &set, const QRect &rect)
{
    // What is left of the rectangle is cut by one existing member after another, so the set stays
    // free of overlaps if it was so before. A rectangle that is already covered adds nothing.
    std::vector<QRect> parts {rect};
    for (const QRect &existing : set) {
        std::vector<QRect> rest;
        for (const QRect &part : parts)
            subtract(part, existing, rest);
        parts.swap(rest);
        if (parts.empty())
            return;
    }
    set.insert(set.end(), parts.begin(), parts.end());
}

// Waits for the reply to a property request sent earlier. A missing property and a failed request
// both give an empty array.
QByteArray propertyBytes(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
}

// The first 32-bit value of a property, or 0 if it is missing, has another format or is too short.
// Callers therefore treat 0 as "not set".
uint32_t propertyWord(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}

} // namespace

// The connection is kept by reference and has to outlive this object, whose destructor still sends
// requests on it.
X11ExcludedWindows::X11ExcludedWindows(X11Connection &connection, pid_t process, bool hasComposite)
    : m_connection(connection)
    , m_process(process)
    , m_hasComposite(hasComposite)
    , m_reader(connection.get())
{
    // The last byte stays zero, so the name is terminated even if it fills the buffer.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0)
        m_hostName = QByteArray(name);
    // The results are read by position, so the indices below must follow the order of these names.
    const std::vector<uint32_t> atoms = connection.atoms({"_NET_WM_PID", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID"});
    m_pidAtom = atoms[0];
    m_rootPixmapAtom = atoms[1];
    m_setRootPixmapAtom = atoms[2];
}

X11ExcludedWindows::~X11ExcludedWindows()
{
    // Nothing can be sent on a broken connection, and the server frees a client's resources itself
    // once the connection ends.
    if (m_connection.hasFailed())
        return;
    xcb_connection_t *c = m_connection.get();
    unredirectAll();
    if (m_scratch)
        xcb_free_pixmap(c, m_scratch);
    if (m_fillGc)
        xcb_free_gc(c, m_fillGc);
    if (m_copyGc)
        xcb_free_gc(c, m_copyGc);
    // The requests above only sit in xcb's buffer until they are flushed.
    xcb_flush(c);
}

void X11ExcludedWindows::start()
{
    xcb_connection_t *c = m_connection.get();
    const uint32_t root = m_connection.root();
    // This replaces the whole event mask this client had on the root, so it has to list everything
    // wanted there. It is set before the tree is queried: a window created in between then shows
    // up as an event instead of being missed.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // No GraphicsExpose or NoExpose event for every copy.
    const uint32_t noExposures = 0;
    // Both contexts are created against the root, so they only work on drawables of the root's
    // depth. That is why the scratch pixmap has that depth and windows of another depth are left
    // out of the copying.
    m_fillGc = xcb_generate_id(c);
    xcb_create_gc(c, m_fillGc, root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    m_copyGc = xcb_generate_id(c);
    xcb_create_gc(c, m_copyGc, root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);

    // Events from here on may repeat what the tree already shows; each is
    // applied so that repeating it changes nothing.
    X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return;
    // QueryTree lists children from bottom to top, which is the order m_windows keeps.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    // All requests go out before the first reply is awaited, so the whole list costs about one
    // round trip instead of two per window.
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    for (int i = 0; i < count; ++i) {
        X11Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributes[std::size_t(i)], nullptr));
        X11Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometries[std::size_t(i)], nullptr));
        if (!a || !g)
            continue; // gone meanwhile
        TopLevel window;
        window.id = children[i];
        window.rect = outerRect(g->x, g->y, g->width, g->height, g->border_width);
        window.mapped = a->map_state == XCB_MAP_STATE_VIEWABLE;
        window.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        window.depth = g->depth;
        m_windows.push_back(window);
    }
    // Makes the first resolveOwners() look at the windows just listed.
    m_ownersUnknown = true;
}

int X11ExcludedWindows::indexOf(uint32_t window) const
{
    const auto it = std::ranges::find(m_windows, window, &TopLevel::id);
    return it == m_windows.end() ? -1 : int(it - m_windows.begin());
}

void X11ExcludedWindows::releasePixmap(TopLevel &window)
{
    if (window.pixmap) {
        xcb_free_pixmap(m_connection.get(), window.pixmap);
        window.pixmap = 0;
    }
}

// Every later index moves down by one, so an index taken before this call must be looked up again.
void X11ExcludedWindows::remove(int index)
{
    releasePixmap(m_windows[std::size_t(index)]);
    m_windows.erase(m_windows.begin() + index);
}

// The pixmaps go together with the redirections; a window that is needed again gets both anew in
// namePixmaps().
void X11ExcludedWindows::unredirectAll()
{
    for (TopLevel &window : m_windows) {
        releasePixmap(window);
        if (window.redirected) {
            xcb_composite_unredirect_window(m_connection.get(), window.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            window.redirected = false;
        }
    }
}

std::size_t X11ExcludedWindows::redirectedWindows() const
{
    return std::size_t(std::ranges::count(m_windows, true, &TopLevel::redirected));
}

void X11ExcludedWindows::handleEvent(const xcb_generic_event_t *event)
{
    const uint32_t root = m_connection.root();
    // The top bit only marks events sent by another client with SendEvent; masking it off handles
    // both kinds alike.
    switch (event->response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
        // The window may already be listed, because events are selected before the tree is read. A
        // second entry would break the lookup by id.
        const auto *e = reinterpret_cast<const xcb_create_notify_event_t *>(event);
        if (e->parent != root || indexOf(e->window) >= 0)
            break;
        TopLevel window;
        window.id = e->window;
        window.rect = outerRect(e->x, e->y, e->width, e->height, e->border_width);
        m_windows.push_back(window); // a new window is on top of its siblings
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        const int i = e->event == root ? indexOf(e->window) : -1;
        if (i < 0)
            break;
        // The server ended the redirection when it destroyed the window. The pixmap named from it
        // is a separate reference and still has to be freed, which remove() does.
        m_windows[std::size_t(i)].redirected = false; // went with the window
        remove(i);
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        const int i = e->event == root ? indexOf(e->window) : -1;
        if (i < 0 || !m_windows[std::size_t(i)].mapped)
            break;
        TopLevel &window = m_windows[std::size_t(i)];
        // The redirection itself is kept, so mapping the window again only needs a new pixmap
        // name.
        window.mapped = false;
        releasePixmap(window); // a new one is made when it is mapped again
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        const int i = e->event == root ? indexOf(e->window) : -1;
        if (i < 0 || m_windows[std::size_t(i)].mapped)
            break;
        TopLevel &window = m_windows[std::size_t(i)];
        window.mapped = true;
        // A frame may hold another client now.
        window.owner = Owner::unknown;
        m_ownersUnknown = true;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        const int i = e->event == root && e->window != root ? indexOf(e->window) : -1;
        if (i < 0)
            break;
        // The entry is taken out as a copy and put back at its new place, so changes made to the
        // copy, including a released pixmap, replace the old entry.
        TopLevel window = m_windows[std::size_t(i)];
        const QRect rect = outerRect(e->x, e->y, e->width, e->height, e->border_width);
        // A mere move keeps the pixmap, since its contents and size stay the same.
        if (rect.size() != window.rect.size())
            releasePixmap(window); // a resize allocates a new pixmap
        window.rect = rect;
        window.sizeKnown = true;
        m_windows.erase(m_windows.begin() + i);
        // above_sibling is the window directly beneath this one, and none means the bottom. It is
        // looked up after the erase, so the index fits the shortened list: with A, B, C and A now
        // above B, the list becomes B, C, B is at 0, and A goes in at 1. If the sibling is not
        // listed, the window keeps its old index.
        int at = i;
        if (e->above_sibling == XCB_WINDOW_NONE)
            at = 0;
        else if (const int below = indexOf(e->above_sibling); below >= 0)
            at = below + 1;
        m_windows.insert(m_windows.begin() + std::min(at, int(m_windows.size())), window);
        break;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_gravity_notify_event_t *>(event);
        const int i = e->event == root ? indexOf(e->window) : -1;
        // Gravity moves a window without resizing or restacking it, so its pixmap and place in the
        // list remain valid.
        if (i >= 0)
            m_windows[std::size_t(i)].rect.moveTo(e->x, e->y);
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_circulate_notify_event_t *>(event);
        const int i = e->event == root ? indexOf(e->window) : -1;
        if (i < 0)
            break;
        const TopLevel window = m_windows[std::size_t(i)];
        m_windows.erase(m_windows.begin() + i);
        m_windows.insert(e->place == XCB_PLACE_ON_TOP ? m_windows.end() : m_windows.begin(), window);
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        if (e->event != root)
            break;
        const int i = indexOf(e->window);
        if (e->parent == root) {
            if (i < 0) {
                TopLevel window;
                window.id = e->window;
                // The event carries no size. One pixel stands in until a ConfigureNotify or the
                // geometry reply in resolveOwners() supplies it.
                window.rect = QRect(e->x, e->y, 1, 1);
                window.sizeKnown = false;
                m_windows.push_back(window);
            }
            // A client left its frame: the frames of ours are looked at again.
            for (TopLevel &window : m_windows) {
                if (window.mapped && window.owner == Owner::excluded) {
                    window.owner = Owner::unknown;
                    m_ownersUnknown = true;
                }
            }
            break;
        }
        if (i >= 0) {
            // Unlike a destroyed window, this one lives on inside its new parent, so its
            // redirection has to be ended explicitly.
            if (m_windows[std::size_t(i)].redirected)
                xcb_composite_unredirect_window(m_connection.get(), e->window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            remove(i);
        }
        // The client may be one of ours going into a window manager's frame.
        if (const int parent = indexOf(e->parent); parent >= 0) {
            m_windows[std::size_t(parent)].owner = Owner::unknown;
            m_ownersUnknown = true;
        } else {
            // The new parent is not a top-level itself. The walk up to the one that holds it needs
            // replies from the server, so it waits for findTopLevelsOfParents().
            m_parentsToFind.push_back(e->parent);
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // Only marks the background as stale; patch() reads it, so several changes between two
        // pictures cost one read. The check for none keeps a refused atom, which is 0, from
        // matching.
        if (e->window == root && e->atom != XCB_ATOM_NONE && (e->atom == m_rootPixmapAtom || e->atom == m_setRootPixmapAtom))
            m_backgroundStale = true;
        break;
    }
    default:
        break;
    }
}

bool X11ExcludedWindows::isExcluded(uint32_t pid, const QByteArray &machine) const
{
    // A process id only means something on the machine that owns it.
    const qsizetype end = machine.indexOf('\0');
    // The property may include its terminating zero, which has to go before the comparison. A
    // window that names no machine is judged by its process id alone.
    const QByteArray host = end < 0 ? machine : machine.left(end);
    return pid != 0 && pid == uint32_t(m_process) && (machine.isEmpty() || host == m_hostName);
}

void X11ExcludedWindows::findTopLevelsOfParents()
{
    xcb_connection_t *c = m_connection.get();
    const uint32_t root = m_connection.root();
    // The queue is emptied at once, so a window that is gone or nested too deeply is dropped and
    // not retried for every picture.
    std::vector<uint32_t> windows = std::exchange(m_parentsToFind, {});
    // Each round moves all pending windows one step up with a single batch of requests. If P sits
    // in frame F, round 0 finds F as P's parent, and round 1 finds the root as F's parent, so F's
    // owner is asked for again.
    for (int level = 0; level < ancestorLimit && !windows.empty(); ++level) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        for (const uint32_t window : windows)
            cookies.push_back(xcb_query_tree(c, window));
        std::vector<uint32_t> parents;
        for (std::size_t k = 0; k < windows.size(); ++k) {
            X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookies[k], nullptr));
            if (!tree)
                continue; // gone
            if (tree->parent == root) {
                if (const int i = indexOf(windows[k]); i >= 0) {
                    m_windows[std::size_t(i)].owner = Owner::unknown;
                    m_ownersUnknown = true;
                }
            } else if (tree->parent != XCB_WINDOW_NONE) {
                parents.push_back(tree->parent);
            }
        }
        windows.swap(parents);
    }
}

void X11ExcludedWindows::resolveOwners()
{
    // Has to come before the flag is tested, because it may set it.
    findTopLevelsOfParents();
    if (!m_ownersUnknown)
        return;
    m_ownersUnknown = false;
    xcb_connection_t *c = m_connection.get();

    struct Probe
    {
        int topLevel = 0; // index into m_windows
        uint32_t window = 0;
        xcb_get_property_cookie_t pid {};
        xcb_get_property_cookie_t machine {};
        xcb_query_tree_cookie_t tree {};
    };
    // Sends the requests without waiting, so a whole level of windows shares one round trip.
    // Without the tree request the cookie's sequence stays 0, which the reading loop takes as "do
    // not descend". The machine name is read up to 64 four-byte units, or 256 bytes.
    const auto probe = [&](int topLevel, uint32_t window, bool withTree) {
        Probe p {topLevel, window, xcb_get_property(c, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(c, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 64), {}};
        if (withTree)
            p.tree = xcb_query_tree(c, window);
        return p;
    };

    // The top-levels themselves, with their class and depth.
    std::vector<Probe> probes;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        const TopLevel &window = m_windows[i];
        if (!window.mapped || window.owner != Owner::unknown)
            continue;
        probes.push_back(probe(int(i), window.id, true));
        attributes.push_back(xcb_get_window_attributes(c, window.id));
        geometries.push_back(xcb_get_geometry(c, window.id));
    }
    for (std::size_t k = 0; k < probes.size(); ++k) {
        TopLevel &window = m_windows[std::size_t(probes[k].topLevel)];
        X11Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributes[k], nullptr));
        X11Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometries[k], nullptr));
        if (a)
            window.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        if (g) {
            window.depth = g->depth;
            if (!window.sizeKnown) {
                window.rect = outerRect(window.rect.x(), window.rect.y(), g->width, g->height, g->border_width);
                window.sizeKnown = true;
            }
        }
        // Settled as not ours first; the loop below changes this to excluded if the window or a
        // descendant matches.
        window.owner = Owner::other;
    }

    // Then their children and grandchildren: a frame's client carries the pid.
    for (int level = 0; level <= clientDepth && !probes.empty(); ++level) {
        std::vector<Probe> next;
        for (const Probe &p : probes) {
            // All replies are taken before the loop can skip ahead, since xcb would otherwise hold
            // on to the unread ones. This also applies when another probe has already marked the
            // top-level as excluded.
            const uint32_t pid = propertyWord(c, p.pid);
            const QByteArray machine = propertyBytes(c, p.machine);
            X11Reply<xcb_query_tree_reply_t> tree(p.tree.sequence ? xcb_query_tree_reply(c, p.tree, nullptr) : nullptr);
            TopLevel &window = m_windows[std::size_t(p.topLevel)];
            if (isExcluded(pid, machine))
                window.owner = Owner::excluded;
            if (!tree || window.owner == Owner::excluded)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            const int count = std::min(xcb_query_tree_children_length(tree.get()), childLimit);
            for (int i = 0; i < count; ++i)
                next.push_back(probe(p.topLevel, children[i], level + 1 < clientDepth));
        }
        probes.swap(next);
    }
}

void X11ExcludedWindows::readBackground()
{
    m_backgroundStale = false;
    m_background = 0;
    xcb_connection_t *c = m_connection.get();
    const uint32_t root = m_connection.root();
    // Desktops that set a wallpaper publish the root's background pixmap.
    for (const uint32_t atom : {m_rootPixmapAtom, m_setRootPixmapAtom}) {
        if (!atom)
            continue;
        const uint32_t pixmap = propertyWord(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_PIXMAP, 0, 1));
        if (!pixmap)
            continue;
        X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
        // A tile must have the depth of the graphics context, which is the root's.
        if (!geometry || geometry->depth != m_connection.rootDepth())
            continue;
        // The pixmap belongs to another client and can vanish at any moment, so the request is
        // checked; a refusal moves on to the next atom.
        const uint32_t values[] = {XCB_FILL_STYLE_TILED, pixmap};
        if (xcb_generic_error_t *error
            = xcb_request_check(c, xcb_change_gc_checked(c, m_fillGc, XCB_GC_FILL_STYLE | XCB_GC_TILE, values))) {
            std::free(error); // freed meanwhile
            continue;
        }
        m_background = pixmap;
        return;
    }
    // Without one, the server's own default: black.
    const uint32_t solid = XCB_FILL_STYLE_SOLID;
    // Solid filling uses the context's foreground, which this code leaves at the protocol's
    // default of 0.
    xcb_change_gc(c, m_fillGc, XCB_GC_FILL_STYLE, &solid);
}

// Splits the area by the window visible at each spot, with -1 for the bare root. Going from the
// top down, each window claims its overlap and only the rest is passed on: if the top window
// covers the left 40 columns of a 100x100 area, it gets 40x100 and the windows below share 60x100.
// The pieces are disjoint as long as the area's rectangles are.
std::vector<X11ExcludedWindows::Piece> X11ExcludedWindows::topmostPieces(std::vector<QRect> area) const
{
    std::vector<Piece> pieces;
    for (int i = int(m_windows.size()) - 1; i >= 0 && !area.empty(); --i) {
        const TopLevel &window = m_windows[std::size_t(i)];
        if (!window.mapped || window.inputOnly)
            continue;
        std::vector<QRect> rest;
        for (const QRect &rect : area) {
            const QRect hit = rect & window.rect;
            if (!hit.isEmpty())
                pieces.push_back(Piece {hit, i});
            subtract(rect, window.rect, rest);
        }
        area.swap(rest);
    }
    for (const QRect &rect : area)
        pieces.push_back(Piece {rect, -1});
    return pieces;
}

// Gives each listed window a redirection and a pixmap name unless it has them already. A window
// that fails is left without a pixmap and compose() skips it; only a broken connection makes the
// result false.
bool X11ExcludedWindows::namePixmaps(const std::vector<int> &windows)
{
    xcb_connection_t *c = m_connection.get();
    std::vector<std::pair<int, xcb_void_cookie_t>> named;
    for (const int i : windows) {
        TopLevel &window = m_windows[std::size_t(i)];
        if (!window.redirected) {
            // Automatic: the server keeps showing the window as before,
            // from a picture of its own that windows above do not spoil.
            xcb_composite_redirect_window(c, window.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            window.redirected = true;
        }
        if (!window.pixmap) {
            // Composite can only name the pixmap of a redirected window. The redirect request is
            // sent first and the server handles requests in order, so no wait is needed in
            // between.
            window.pixmap = xcb_generate_id(c);
            named.emplace_back(i, xcb_composite_name_window_pixmap_checked(c, window.id, window.pixmap));
        }
    }
    for (const auto &[i, cookie] : named) {
        if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
            std::free(error); // gone or unmapped meanwhile; its events follow
            m_windows[std::size_t(i)].pixmap = 0;
        }
    }
    return !m_connection.hasFailed();
}

bool X11ExcludedWindows::compose(const std::vector<QRect> &rects, const BgraView &picture, const QRect &region)
{
    xcb_connection_t *c = m_connection.get();
    QRect box;
    for (const QRect &rect : rects)
        box |= rect;
    // The scratch pixmap only grows, and each dimension does so separately: after 800x100, a box
    // of 200x600 makes it 800x600. Later boxes that fit reuse it.
    if (box.width() > m_scratchSize.width() || box.height() > m_scratchSize.height()) {
        if (m_scratch)
            xcb_free_pixmap(c, m_scratch);
        m_scratchSize = m_scratchSize.expandedTo(box.size());
        m_scratch = xcb_generate_id(c);
        xcb_create_pixmap(
            c, m_connection.rootDepth(), m_scratch, m_connection.root(), uint16_t(m_scratchSize.width()), uint16_t(m_scratchSize.height()));
    }

    // The root's background, tiled from the root's origin, then every
    // window with a picture of its own, bottom first: over each rectangle
    // they are all beneath the excluded window that is topmost there.
    if (m_background) {
        // Scratch pixel (0,0) stands for the box's corner on the root, so the tile origin moves
        // back by that much: for a box at (300,200) it is (-300,-200). The cast keeps the bits of
        // the negative number, from which the server takes a signed value.
        const uint32_t origin[] = {uint32_t(-box.x()), uint32_t(-box.y())};
        xcb_change_gc(c, m_fillGc, XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y, origin);
    }
    std::vector<xcb_rectangle_t> fills;
    for (const QRect &rect : rects) {
        fills.push_back(
            xcb_rectangle_t {int16_t(rect.x() - box.x()), int16_t(rect.y() - box.y()), uint16_t(rect.width()), uint16_t(rect.height())});
    }
    // Covers every rectangle, so nothing from an earlier picture shows where no window is copied.
    xcb_poly_fill_rectangle(c, m_scratch, m_fillGc, uint32_t(fills.size()), fills.data());
    for (const TopLevel &window : m_windows) {
        if (!window.mapped || !window.pixmap || window.owner == Owner::excluded)
            continue;
        for (const QRect &rect : rects) {
            const QRect hit = rect & window.rect;
            if (hit.isEmpty())
                continue;
            // The source is relative to the window's outer corner, the target to the box. With hit
            // at x 150, the window at 100 and the box at 120, the copy goes from column 50 to
            // column 30.
            xcb_copy_area(c, window.pixmap, m_scratch, m_copyGc, int16_t(hit.x() - window.rect.x()), int16_t(hit.y() - window.rect.y()),
                int16_t(hit.x() - box.x()), int16_t(hit.y() - box.y()), uint16_t(hit.width()), uint16_t(hit.height()));
        }
    }

    const X11ImageReader::Image image = m_reader.read(m_scratch, QRect(QPoint(0, 0), box.size()));
    // The picture is still untouched at this point.
    if (!image.view.data)
        return false;
    // Only the rectangles are copied, because the rest of the box was not painted for this
    // picture. They lie within the region, as patch() clips them to it. For a region at (100,100),
    // the pixel (110,120) is in row 20 at byte 40.
    for (const QRect &rect : rects) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            std::memcpy(picture.data + std::ptrdiff_t(y - region.y()) * picture.stride + std::ptrdiff_t(rect.x() - region.x()) * 4,
                image.view.data + std::ptrdiff_t(y - box.y()) * image.view.stride + std::ptrdiff_t(rect.x() - box.x()) * 4,
                std::size_t(rect.width()) * 4);
        }
    }
    return true;
}

// Tells whether patch() may have work to do for a picture of this region. Windows whose owner is
// still unknown count as possibly ours, since nothing is resolved here. Existing redirections
// count too, because patch() is what releases them after the delay.
bool X11ExcludedWindows::needsEveryPicture(const QRect &region) const
{
    if (redirectedWindows() > 0 || !m_parentsToFind.empty())
        return true;
    return std::ranges::any_of(m_windows, [&](const TopLevel &window) {
        return window.mapped && !window.inputOnly && window.owner != Owner::other && window.rect.intersects(region);
    });
}

// True means the picture is usable, including when there was nothing to cover; false means the
// replacement pixels could not be obtained. Owners are resolved first, because the area is built
// from them.
bool X11ExcludedWindows::patch(const BgraView &picture, const QRect &region)
{
    resolveOwners();
    if (m_backgroundStale)
        readBackground();

    // Overlapping windows of ours are merged into disjoint rectangles, so each pixel is handled
    // once.
    std::vector<QRect> area;
    for (const TopLevel &window : m_windows) {
        if (window.mapped && !window.inputOnly && window.owner == Owner::excluded) {
            if (const QRect rect = window.rect & region; !rect.isEmpty())
                addDisjoint(area, rect);
        }
    }
    // The time counts from the last picture with one of our windows in the region, even if another
    // window hid it completely.
    const auto now = std::chrono::steady_clock::now();
    if (!area.empty())
        m_lastCovered = now;
    else if (now - m_lastCovered > releaseDelay && redirectedWindows() > 0)
        unredirectAll();
    if (area.empty())
        return true;

    std::vector<QRect> rects;
    std::vector<int> needed;
    // One window can lie beneath several pieces but is listed once.
    const auto need = [&](int i) {
        if (std::ranges::find(needed, i) == needed.end())
            needed.push_back(i);
    };
    // Only where one of ours is the topmost; elsewhere the screen is right.
    // (GetImage brings redirected windows up to date on the screen first.)
    for (const Piece &piece : topmostPieces(std::move(area))) {
        if (piece.window < 0 || m_windows[std::size_t(piece.window)].owner != Owner::excluded)
            continue;
        rects.push_back(piece.rect);
        // Lower indices are lower in the stack, so these are the windows the excluded one may
        // hide. Those that already have a pixmap need no request. Without Composite nothing is
        // requested, and compose() shows only the root's background.
        for (int j = 0; j < piece.window; ++j) {
            const TopLevel &window = m_windows[std::size_t(j)];
            // Windows of another depth cannot be copied; what they cover shows instead.
            if (m_hasComposite && window.mapped && !window.inputOnly && window.owner != Owner::excluded
                && window.depth == m_connection.rootDepth() && window.rect.intersects(piece.rect) && !window.pixmap)
                need(j);
        }
    }
    // Ours are all hidden behind other windows, so the captured picture is already right.
    if (rects.empty())
        return true;
    if (!namePixmaps(needed))
        return false;
    return compose(rects, picture, region);
}
