/*
 * Creates plain X11 windows over xcb for tests and plays the window manager, monitor set-up and
 * compositing client around them. The constructor sets properties, renders the pattern into a
 * pixmap and then maps the window; without drawsLate that pixmap is the window's background, with
 * it draw() copies it in. The public calls that change a window end in a round trip, so the server
 * has handled them on return. The static helpers need no test window: they open a connection of
 * their own and wait for the server before closing it.
 */
#include "tests/support/x11_test_window.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <vector>

void X11TestWindow::Disconnect::operator()(xcb_connection_t *connection) const
{
    xcb_disconnect(connection);
}

X11TestWindow::X11TestWindow(const Options &options)
    : m_connection(xcb_connect(nullptr, nullptr))
    , m_frame(options.frame)
    , m_pattern(options.pattern)
    , m_drawsLate(options.drawsLate)
{
    xcb_connection_t *c = m_connection.get();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_root = screen->root;
    m_depth = screen->root_depth;
    m_window = xcb_generate_id(c);
    // Either branch gives one value: None for a window the server must not fill, or pixel 0 until
    // paint() sets the pixmap.
    const uint32_t values[] = {m_drawsLate ? uint32_t(XCB_BACK_PIXMAP_NONE) : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_root, int16_t(m_frame.x()), int16_t(m_frame.y()), uint16_t(m_frame.width()),
        uint16_t(m_frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
        m_drawsLate ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL, values);
    m_gc = xcb_generate_id(c);
    xcb_create_gc(c, m_gc, m_window, 0, nullptr);

    if (!options.title.isEmpty())
        setTitle(options.title);
    if (options.pid > 0) {
        const uint32_t pid = uint32_t(options.pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    if (!options.instanceName.isEmpty() || !options.className.isEmpty()) {
        // WM_CLASS holds two strings, each ended by a null byte: "game" and "Game" make 10 bytes.
        // When only one is given, the other is stored empty.
        QByteArray value = options.instanceName + '\0' + options.className + '\0';
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(value.size()), value.data());
    }
    if (!options.clientMachine.isEmpty()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
            uint32_t(options.clientMachine.size()), options.clientMachine.constData());
    }
    if (!options.windowType.isEmpty()) {
        const uint32_t type = atom(options.windowType.constData());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    }
    if (!options.states.empty()) {
        std::vector<uint32_t> states;
        for (const QByteArray &state : options.states)
            states.push_back(atom(state.constData()));
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, uint32_t(states.size()), states.data());
    }
    // The pattern is ready before mapping, so a window with a background shows it from the start.
    paint();
    if (options.map)
        map();
    sync();
}

X11TestWindow::~X11TestWindow()
{
    destroy();
}

uint32_t X11TestWindow::atom(const char *name)
{
    xcb_intern_atom_reply_t *reply
        = xcb_intern_atom_reply(m_connection.get(), xcb_intern_atom(m_connection.get(), 0, uint16_t(std::strlen(name)), name), nullptr);
    const uint32_t result = reply ? reply->atom : 0;
    std::free(reply);
    return result;
}

void X11TestWindow::paint()
{
    xcb_connection_t *c = m_connection.get();
    // The server keeps a pixmap that is still a window's background after its id is freed, so the
    // old picture stays until the new one replaces it.
    if (m_pixmap)
        xcb_free_pixmap(c, m_pixmap);
    m_pixmap = xcb_generate_id(c);
    const int width = m_frame.width();
    const int height = m_frame.height();
    xcb_create_pixmap(c, m_depth, m_pixmap, m_window, uint16_t(width), uint16_t(height));
    // Rows in chunks that fit a request.
    const int rowsPerRequest = std::max(1, int(xcb_get_maximum_request_length(c) * 4 / 2) / (width * 4));
    std::vector<uint32_t> pixels;
    // The request limit counts 4-byte units and half of it is used: 65535 units give 131070 bytes,
    // so a 320 pixel row of 1280 bytes allows 102 rows, and a height of 240 goes out as 102, 102
    // and 36.
    for (int y0 = 0; y0 < height; y0 += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - y0);
        pixels.resize(std::size_t(width * rows));
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < width; ++x)
                pixels[std::size_t(y * width + x)] = m_pattern(x, y0 + y);
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pixmap, m_gc, uint16_t(width), uint16_t(rows), 0, int16_t(y0), 0, m_depth,
            uint32_t(pixels.size() * 4), reinterpret_cast<const uint8_t *>(pixels.data()));
    }
    if (m_drawsLate)
        return;
    xcb_change_window_attributes(c, m_window, XCB_CW_BACK_PIXMAP, &m_pixmap);
    // A new background does not change what is already on the screen; clearing repaints it, and
    // width and height 0 reach to the window's far edges.
    xcb_clear_area(c, 1, m_window, 0, 0, 0, 0);
}

// Copies the pixmap as paint() last made it. The window has to be mapped first, as X drops drawing
// to an unmapped one.
void X11TestWindow::draw()
{
    xcb_copy_area(m_connection.get(), m_pixmap, m_window, m_gc, 0, 0, 0, 0, uint16_t(m_frame.width()), uint16_t(m_frame.height()));
    sync();
}

void X11TestWindow::setPattern(const Pattern &pattern)
{
    m_pattern = pattern;
    paint();
    sync();
}

void X11TestWindow::setTitle(const QByteArray &title)
{
    xcb_connection_t *c = m_connection.get();
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, uint32_t(title.size()), title.constData());
    sync();
}

void X11TestWindow::setGeometry(const QRect &frame)
{
    // Compared before m_frame is overwritten, which paint() reads for the pixmap's size. A mere
    // move keeps the pixmap, because the pattern counts from the window's own corner.
    const bool resized = frame.size() != m_frame.size();
    m_frame = frame;
    // Negative positions survive the cast because the server reads the low 16 bits: -10 becomes
    // 0xFFFFFFF6, whose low half 0xFFF6 is -10 again.
    const uint32_t values[] = {uint32_t(frame.x()), uint32_t(frame.y()), uint32_t(frame.width()), uint32_t(frame.height())};
    xcb_configure_window(m_connection.get(), m_window,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    if (resized)
        paint();
    sync();
}

void X11TestWindow::map()
{
    xcb_map_window(m_connection.get(), m_window);
    sync();
}

void X11TestWindow::unmap()
{
    xcb_unmap_window(m_connection.get(), m_window);
    sync();
}

void X11TestWindow::destroy()
{
    // A second call, such as the destructor's after an explicit destroy(), finds the id zeroed and
    // sends nothing.
    if (!m_window)
        return;
    xcb_connection_t *c = m_connection.get();
    xcb_destroy_window(c, m_window);
    if (m_pixmap)
        xcb_free_pixmap(c, m_pixmap);
    xcb_free_gc(c, m_gc);
    m_window = m_pixmap = m_gc = 0;
    sync();
}

void X11TestWindow::sync()
{
    // The server handles a connection's requests in order, so the reply to this small query comes
    // after all earlier ones are done; waiting for it also sends what is still buffered.
    std::free(xcb_get_input_focus_reply(m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr));
}

void X11TestWindow::setClientList(const std::vector<uint32_t> &windows)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "_NET_CLIENT_LIST"), nullptr);
    const uint32_t clientList = reply ? reply->atom : 0;
    std::free(reply);
    if (windows.empty())
        xcb_delete_property(c, screen->root, clientList);
    else
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, screen->root, clientList, XCB_ATOM_WINDOW, 32, uint32_t(windows.size()), windows.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

namespace {

// A connection and its root window for the length of one static helper. c is declared before root
// because root's initialiser reads it. The destructor makes a round trip first, since
// xcb_disconnect does not send buffered requests.
struct RootConnection
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    ~RootConnection()
    {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }

    uint32_t atom(const QByteArray &name) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
        const uint32_t result = reply ? reply->atom : 0;
        std::free(reply);
        return result;
    }
};

} // namespace

void X11TestWindow::setActiveWindow(uint32_t window)
{
    RootConnection root;
    const uint32_t active = root.atom("_NET_ACTIVE_WINDOW");
    if (window == 0)
        xcb_delete_property(root.c, root.root, active);
    else
        xcb_change_property(root.c, XCB_PROP_MODE_REPLACE, root.root, active, XCB_ATOM_WINDOW, 32, 1, &window);
}

void X11TestWindow::setMonitor(const QByteArray &name, const QRect &frame)
{
    RootConnection root;
    std::free(xcb_randr_query_version_reply(root.c, xcb_randr_query_version(root.c, 1, 5), nullptr));
    xcb_randr_monitor_info_t info {};
    info.name = root.atom(name);
    info.x = int16_t(frame.x());
    info.y = int16_t(frame.y());
    info.width = uint16_t(frame.width());
    info.height = uint16_t(frame.height());
    // Four pixels to a millimetre, about 102 dpi: 1920 pixels become 480 mm.
    info.width_in_millimeters = uint32_t(frame.width() / 4);
    info.height_in_millimeters = uint32_t(frame.height() / 4);
    // libxcb 1.15 computes a wrong length for xcb_randr_set_monitor; the
    // request is sent by hand.
    static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    struct
    {
        // The opcodes and the length stay 0 here because xcb_send_request fills them in: 12 bytes
        // of header and 24 of info make a length of 9 units.
        uint8_t major = 0;
        uint8_t minor = 0;
        uint16_t length = 0;
        uint32_t window = 0;
    } header;
    header.window = root.root;
    // xcb_send_request needs two spare entries in front of those it is given, so the request
    // itself starts at parts[2].
    iovec parts[4];
    parts[2] = {&header, sizeof header};
    parts[3] = {&info, sizeof info};
    // Waits for the server's verdict; an error, as for a name already in use, is freed and not
    // passed to the caller.
    std::free(xcb_request_check(root.c, xcb_void_cookie_t {xcb_send_request(root.c, XCB_REQUEST_CHECKED, parts + 2, &request)}));
}

void X11TestWindow::deleteMonitor(const QByteArray &name)
{
    RootConnection root;
    std::free(xcb_randr_query_version_reply(root.c, xcb_randr_query_version(root.c, 1, 5), nullptr));
    std::free(xcb_request_check(root.c, xcb_randr_delete_monitor_checked(root.c, root.root, root.atom(name))));
}

void X11TestWindow::warpPointer(int x, int y)
{
    RootConnection root;
    xcb_warp_pointer(root.c, XCB_NONE, root.root, 0, 0, 0, 0, int16_t(x), int16_t(y));
}

X11Redirection::X11Redirection(uint32_t window, bool manual)
    : m_connection(xcb_connect(nullptr, nullptr))
{
    std::free(xcb_composite_query_version_reply(m_connection, xcb_composite_query_version(m_connection, 0, 4), nullptr));
    xcb_composite_redirect_window(m_connection, window, manual ? XCB_COMPOSITE_REDIRECT_MANUAL : XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

X11Redirection::~X11Redirection()
{
    // The server ends a client's redirections when its connection closes, so none is undone by
    // hand.
    xcb_disconnect(m_connection);
}
