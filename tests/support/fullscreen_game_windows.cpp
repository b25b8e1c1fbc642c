/*
 * Shows one drawing window that moves between two top-level parents: m_managed, which a window
 * manager may handle, and m_fullscreen, which bypasses it. Entering covers the screen first and
 * then moves the drawing over; leaving does the reverse. Each step ends in sync(), so the server
 * has processed it when the method returns.
 */
#include "tests/support/fullscreen_game_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>

FullscreenGameWindows::FullscreenGameWindows(QRect frame)
    : m_connection(xcb_connect(nullptr, nullptr))
    , m_frame(frame)
{
    xcb_connection_t *c = m_connection;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_screen = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const uint32_t black = 0;

    m_managed = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_managed, screen->root, int16_t(frame.x()), int16_t(frame.y()), uint16_t(frame.width()),
        uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &black);

    // Made at the start, unmapped and small until it is needed.
    const uint32_t fullscreenValues[] = {black, 1};
    // Override-redirect keeps a window manager from intercepting the mapping and resizing of this
    // window.
    m_fullscreen = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_fullscreen, screen->root, 0, 0, 32, 32, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, fullscreenValues);

    // Without a background the server paints nothing of its own into the drawing when it is mapped
    // or exposed.
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    m_drawing = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_drawing, m_managed, 0, 0, uint16_t(frame.width()), uint16_t(frame.height()), 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP, &none);
    m_gc = xcb_generate_id(c);
    xcb_create_gc(c, m_gc, m_drawing, 0, nullptr);
    xcb_map_window(c, m_drawing);
    xcb_map_window(c, m_managed);
    // Proves only that the server has the requests; a window manager may still have to map
    // m_managed.
    sync();
}

FullscreenGameWindows::~FullscreenGameWindows()
{
    xcb_disconnect(m_connection);
}

QRect FullscreenGameWindows::centred() const
{
    QRect area(QPoint(0, 0), m_frame.size());
    // On a 1920 × 1080 screen the centre is (959, 539), which puts a 640 × 360 frame at (640,
    // 360).
    area.moveCenter(m_screen.center());
    return area;
}

void FullscreenGameWindows::enterFullscreen()
{
    showFullscreenWindow();
    moveDrawingIntoFullscreen();
}

void FullscreenGameWindows::showFullscreenWindow()
{
    xcb_connection_t *c = m_connection;
    const uint32_t frame[] = {0, 0, uint32_t(m_screen.width()), uint32_t(m_screen.height()), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, m_fullscreen,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
        frame);
    xcb_map_window(c, m_fullscreen);
    sync();
}

void FullscreenGameWindows::moveDrawingIntoFullscreen()
{
    // The position is relative to the new parent, which sits at 0, 0, so screen coordinates fit.
    // The server maps the drawing again by itself after the move.
    xcb_reparent_window(m_connection, m_drawing, m_fullscreen, int16_t(centred().x()), int16_t(centred().y()));
    sync();
}

void FullscreenGameWindows::leaveFullscreen()
{
    xcb_connection_t *c = m_connection;
    // Moved out first: unmapping m_fullscreen earlier would hide the drawing along with it.
    xcb_reparent_window(c, m_drawing, m_managed, 0, 0);
    xcb_unmap_window(c, m_fullscreen);
    sync();
}

void FullscreenGameWindows::draw(uint32_t colour)
{
    xcb_connection_t *c = m_connection;
    xcb_change_gc(c, m_gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t all {0, 0, uint16_t(m_frame.width()), uint16_t(m_frame.height())};
    xcb_poly_fill_rectangle(c, m_drawing, m_gc, 1, &all);
    sync();
}

void FullscreenGameWindows::holdServer()
{
    // Until releaseServer(), requests from other connections wait, so a round trip on one of them
    // blocks its caller. This connection goes on working.
    xcb_grab_server(m_connection);
    sync();
}

void FullscreenGameWindows::releaseServer()
{
    xcb_ungrab_server(m_connection);
    sync();
}

void FullscreenGameWindows::sync()
{
    // Requests on a connection are processed in order, so the reply to this one shows that those
    // before it are done.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
