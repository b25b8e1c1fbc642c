#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct xcb_connection_t;

// A real top-level X window for tests, on its own connection to $DISPLAY,
// painted with a background pixmap so the server repaints it by itself
// (no window manager and no event loop are needed). Or, with drawsLate,
// one that draws itself as a game does: no background, so once mapped it
// shows what lies beneath it until draw().
class X11TestWindow final
{
public:
    // Colour of the pixel at (x, y) of the window, as 0x00RRGGBB.
    using Pattern = std::function<uint32_t(int x, int y)>;

    struct Options
    {
        QRect frame {100, 100, 320, 240};
        QByteArray title {}; // _NET_WM_NAME bytes; empty: none
        pid_t pid = 0; // _NET_WM_PID; 0: none
        QByteArray instanceName {};
        QByteArray className {};
        QByteArray windowType {}; // "_NET_WM_WINDOW_TYPE_DOCK" ...; empty: none
        QByteArray clientMachine {}; // WM_CLIENT_MACHINE; empty: none
        std::vector<QByteArray> states {}; // _NET_WM_STATE atoms ("_NET_WM_STATE_SKIP_TASKBAR" ...)
        Pattern pattern = [](int, int) { return 0x3366cc; };
        bool map = true;
        // Background None: the pattern shows only after draw().
        bool drawsLate = false;
    };

    explicit X11TestWindow(const Options &options);
    ~X11TestWindow();

    X11TestWindow(const X11TestWindow &) = delete;
    X11TestWindow &operator=(const X11TestWindow &) = delete;

    uint32_t id() const { return m_window; }

    // Without drawsLate the server shows a new pattern at once; with it the
    // window shows it after the next draw().
    void setPattern(const Pattern &pattern);
    // Draws the pattern into the window (drawsLate).
    void draw();
    void setTitle(const QByteArray &title);
    void setGeometry(const QRect &frame);
    void map();
    void unmap();
    void destroy();

    // Waits until the server has handled every request sent so far.
    void sync();

    // Publishes a window manager's client list on the root window (or
    // removes it when `windows` is empty).
    static void setClientList(const std::vector<uint32_t> &windows);
    // Publishes a window manager's active window (0 removes it).
    static void setActiveWindow(uint32_t window);

    // Adds a RandR monitor without outputs, as a client may (RandR 1.5),
    // and removes it again: a display that comes and goes. The server
    // refuses a second monitor of the same name.
    static void setMonitor(const QByteArray &name, const QRect &frame);
    static void deleteMonitor(const QByteArray &name);

    // Moves the pointer to root coordinates.
    static void warpPointer(int x, int y);

private:
    struct Disconnect
    {
        void operator()(xcb_connection_t *connection) const;
    };

    void paint();
    uint32_t atom(const char *name);

    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    uint32_t m_root = 0;
    uint32_t m_window = 0;
    uint32_t m_pixmap = 0;
    uint32_t m_gc = 0;
    uint8_t m_depth = 24;
    QRect m_frame;
    Pattern m_pattern;
    bool m_drawsLate = false;
};

// A redirection of one window by another client, as a compositing manager
// (manual: the client paints it) or a capture program (automatic: the
// server still paints it) makes it, on a connection of its own, until the
// object goes.
class X11Redirection final
{
public:
    X11Redirection(uint32_t window, bool manual);
    ~X11Redirection();

    X11Redirection(const X11Redirection &) = delete;
    X11Redirection &operator=(const X11Redirection &) = delete;

private:
    xcb_connection_t *m_connection = nullptr;
};
