/*
 * Starts xterm in one of three ways and finds its window by asking the X server. The constructor
 * builds one argument list and one environment, hands them to a child process directly or through
 * /bin/sh, and then blocks in waitForWindow() until a window carries the child's pid. Both shell
 * forms end in exec, so the pid of the child stays the one xterm publishes. The search uses a
 * connection of its own and works for any client's pid.
 */
#include "tests/support/x_client_program.h"
#include "tests/support/bounds.h"

#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// xcb allocates replies with malloc, so they need free() and not delete.
template<typename Reply> struct FreeReply
{
    void operator()(Reply *reply) const { std::free(reply); }
};
template<typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The top-level window of `pid` that is mapped, with its frame; 0 when none.
std::pair<uint32_t, QRect> topLevelOf(xcb_connection_t *c, pid_t pid)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        ReplyPtr<xcb_get_property_reply_t> property(
            xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // Exactly one 32-bit number counts as a pid. A window that has gone since the tree was
        // read gives no reply and is passed over too.
        if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) != 4
            || *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) != uint32_t(pid))
            continue;
        ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
        // Geometry names the border's outer corner, so the inside starts one border width further:
        // x 100 with a border of 1 gives 101.
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            return {children[i], // the inside, within the window's border
                QRect(geometry->x + geometry->border_width, geometry->y + geometry->border_width, geometry->width, geometry->height)};
    }
    return {};
}

} // namespace

XClientProgram::XClientProgram(const Options &options)
{
    // Text in the colour of the background cannot be seen, which leaves the window one flat
    // colour.
    QStringList arguments {
        QStringLiteral("-T"), options.title, QStringLiteral("-bg"), options.background, QStringLiteral("-fg"), options.background};
    // A frame of 80 by 24 cells at 100, 100 gives "80x24+100+100"; with width 0 only "+100+100" is
    // passed and xterm picks its size.
    const QString size
        = options.frame.width() > 0 ? QStringLiteral("%1x%2").arg(options.frame.width()).arg(options.frame.height()) : QString();
    arguments << QStringLiteral("-geometry") << size + QStringLiteral("+%1+%2").arg(options.frame.x()).arg(options.frame.y());
    const QString display = options.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : options.display;
    QStringList environment {QStringLiteral("DISPLAY=") + display, QStringLiteral("HOME=") + qEnvironmentVariable("HOME"),
        QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("SHELL=/bin/sh")};
    if (options.fromLauncher) {
        // The launcher names the process it starts: the shell's pid, which exec hands on to xterm.
        environment.prepend(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/debian-xterm.desktop"));
        // After -c and the script, "sh" becomes $0, and the program's path with its arguments
        // becomes "$@". This branch wins when fromShell is set as well.
        const QStringList script {QStringLiteral("-c"),
            QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID=$$; export GIO_LAUNCHED_DESKTOP_FILE_PID; exec \"$@\""), QStringLiteral("sh"),
            path()};
        m_process = std::make_unique<ChildProcess>(ChildProcess::Options {
            .program = QStringLiteral("/bin/sh"), .arguments = script + arguments, .environment = environment, .runs = path()});
    } else if (options.fromShell) {
        // Here the script names xterm itself and finds it through PATH, so "$@" holds the
        // arguments only.
        const QStringList script {QStringLiteral("-c"), QStringLiteral("exec xterm \"$@\""), QStringLiteral("sh")};
        m_process = std::make_unique<ChildProcess>(ChildProcess::Options {
            .program = QStringLiteral("/bin/sh"), .arguments = script + arguments, .environment = environment, .runs = path()});
    } else {
        m_process
            = std::make_unique<ChildProcess>(ChildProcess::Options {.program = path(), .arguments = arguments, .environment = environment});
    }
    if (pid() > 0)
        std::tie(m_window, m_frame) = waitForWindow(pid(), display);
}

std::pair<uint32_t, QRect> XClientProgram::waitForWindow(pid_t pid, const QString &display)
{
    std::pair<uint32_t, QRect> found;
    // The temporary byte array lives until xcb_connect has returned. A failed connection still
    // gives an object, which the loop's condition checks and xcb_disconnect accepts.
    xcb_connection_t *c = xcb_connect(display.isEmpty() ? nullptr : display.toUtf8().constData(), nullptr);
    const auto until = std::chrono::steady_clock::now() + Bounds::hang;
    while (std::chrono::steady_clock::now() < until && !xcb_connection_has_error(c)) {
        found = topLevelOf(c, pid);
        if (found.first != 0)
            break;
        // The window appears some time after the process starts, so the tree is read again every
        // 20 ms until the bound runs out.
        QThread::msleep(20);
    }
    xcb_disconnect(c);
    return found;
}

XClientProgram::~XClientProgram()
{
    stop();
}

QString XClientProgram::path()
{
    return QStringLiteral("/usr/bin/xterm");
}

void XClientProgram::stop()
{
    // window() and frame() keep what the constructor found, even after the program has ended.
    if (m_process)
        m_process->stop();
}
