// The real program's tray icon in a real tray host made by others (trayer),
// on an X server of the test's own with a real window manager (openbox),
// and a session bus with no StatusNotifierItem host, so Qt embeds the icon in
// the tray as it does on such desktops. Everything is read back from the X
// server and clicked through XTEST, as a person clicks.
#include "Kelvane/app/menu_bar_extra.h"
#include "tests/support/bounds.h"
#include "tests/support/program_run.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace {

constexpr int waitMs = Bounds::hangMs;
const QSize screenSize {1280, 800};

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// What the test reads from the X server on a connection of its own.
class Desk final
{
public:
    explicit Desk(const QString &display)
    {
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Desk() { xcb_disconnect(m_connection); }

    bool isConnected() const { return m_root != 0; }

    xcb_atom_t atom(const char *name) const
    {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(qstrlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::vector<std::uint32_t> cardinals(xcb_window_t window, const char *name, xcb_atom_t type = XCB_ATOM_CARDINAL) const
    {
        std::vector<std::uint32_t> values;
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, atom(name), type, 0, 1024), nullptr));
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
            values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
        }
        return values;
    }

    // A window manager runs and has set up its desktops: openbox names
    // itself before it manages new windows, and a window mapped in between
    // is never managed; the work area comes once it does.
    bool hasWindowManager() const
    {
        return !cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty() && !cardinals(m_root, "_NET_WORKAREA").empty();
    }

    // Someone owns the system tray's selection of screen 0.
    bool hasTray() const
    {
        Reply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom("_NET_SYSTEM_TRAY_S0")), nullptr));
        return reply && reply->owner != XCB_WINDOW_NONE;
    }

    QRect workArea() const
    {
        const std::vector<std::uint32_t> area = cardinals(m_root, "_NET_WORKAREA");
        return area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) : QRect();
    }

    bool isViewable(xcb_window_t window) const
    {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The window's inside on the screen.
    QRect frame(xcb_window_t window) const
    {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
        if (!geometry || !origin)
            return {};
        return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }

    // The viewable windows carrying `pid` as _NET_WM_PID anywhere in the
    // tree; `managed`: those the window manager lists as clients, else the
    // others (an icon embedded in the tray is no client).
    std::vector<xcb_window_t> viewableWindowsOf(std::uint32_t pid, bool managed) const
    {
        const std::vector<std::uint32_t> clients = cardinals(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
        std::vector<xcb_window_t> found;
        const std::function<void(xcb_window_t)> visit = [&](xcb_window_t window) {
            const std::vector<std::uint32_t> owner = cardinals(window, "_NET_WM_PID");
            if (!owner.empty() && owner.front() == pid && isViewable(window)) {
                const bool listed = std::find(clients.begin(), clients.end(), window) != clients.end();
                if (listed == managed)
                    found.push_back(window);
            }
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
            if (!tree)
                return;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
                visit(children[i]);
        };
        visit(m_root);
        return found;
    }

    // What the screen shows.
    QImage grab() const
    {
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, 0, std::uint16_t(screenSize.width()),
                std::uint16_t(screenSize.height()), ~0u),
            nullptr));
        if (!image || image->depth != 24)
            return {};
        const QImage view(xcb_get_image_data(image.get()), screenSize.width(), screenSize.height(), QImage::Format_RGB32);
        return view.copy();
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// A program of the desktop's, started by the test on its display and ended
// by its id.
class DesktopProgram final
{
public:
    DesktopProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        m_process.waitForStarted(Bounds::hangMs);
    }
    ~DesktopProgram() { end(); }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    std::uint32_t pid() const { return std::uint32_t(m_process.processId()); }
    QByteArray output() { return m_output += m_process.readAll(); }

    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(Bounds::hangMs)) {
            m_process.kill();
            m_process.waitForFinished(Bounds::hangMs);
        }
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// How the tray host is set up, and where that puts the popup.
struct Host
{
    const char *what;
    QStringList arguments; // trayer's
    // Where the popup must lie from the icon: the side away from the edge.
    enum class Side { above, below, left } side;
    bool reservesRoom;
};

// Test names say which host, not the bytes of the record.
void PrintTo(const Host &host, std::ostream *out)
{
    *out << host.what;
}

class TrayHostTest : public ::testing::TestWithParam<Host>
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        for (const char *program : {"openbox", "trayer"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
        desk = std::make_unique<Desk>(display.name());
        ASSERT_TRUE(desk->isConnected());
        user = std::make_unique<XClient>(display.name());
        ASSERT_TRUE(user->isConnected());
    }

    // The environment of everything started here: the test's display, bus
    // and home, nothing of the machine's session.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = childEnvironment(runtime.path());
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_VIDEOS_DIR"), home.filePath(QStringLiteral("Videos")));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        return environment;
    }

    // The program's icon, embedded in the tray: viewable, ours, no client.
    std::optional<QRect> icon(const DesktopProgram &ombrix) const
    {
        const std::vector<xcb_window_t> windows = desk->viewableWindowsOf(ombrix.pid(), false);
        if (windows.size() != 1)
            return std::nullopt;
        return desk->frame(windows.front());
    }

    // The panel's popup: the program's one viewable client window.
    std::optional<QRect> popup(const DesktopProgram &ombrix) const
    {
        const std::vector<xcb_window_t> windows = desk->viewableWindowsOf(ombrix.pid(), true);
        if (windows.size() != 1)
            return std::nullopt;
        return desk->frame(windows.front());
    }

    TestDisplay display {screenSize};
    TestBus bus;
    QTemporaryDir home;
    QTemporaryDir runtime;
    std::unique_ptr<Desk> desk;
    std::unique_ptr<XClient> user;
};

TEST_P(TrayHostTest, TheIconsSecondClickClosesThePopupBesideItAndNeverQuits)
{
    const Host &host = GetParam();
    DesktopProgram windowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, environment());
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->hasWindowManager(); }, waitMs)) << windowManager.output().constData();
    DesktopProgram tray(QStringLiteral("trayer"), host.arguments, environment());
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->hasTray(); }, waitMs)) << tray.output().constData();
    // A host that reserves room has the window manager shrink the work area.
    if (host.reservesRoom) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return desk->workArea().height() < screenSize.height(); }, waitMs))
            << "work area " << desk->workArea().height() << " high; " << tray.output().constData() << windowManager.output().constData();
    }

    DesktopProgram ombrix(programPath(), {}, environment());
    ASSERT_TRUE(ombrix.isRunning());
    std::optional<QRect> shownIcon;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shownIcon = icon(ombrix)) && !shownIcon->isEmpty(); }, waitMs))
        << ombrix.output().constData();
    const QRect workArea = desk->workArea();
    ASSERT_FALSE(workArea.isEmpty());
    EXPECT_TRUE(QRect(QPoint(), screenSize).contains(*shownIcon)) << "the icon is in the tray, on the screen";
    EXPECT_EQ(workArea.intersects(*shownIcon), !host.reservesRoom) << "room reserved for the tray lies outside the work area";

    // The first click opens the popup beside the icon, inside the work area.
    user->click(shownIcon->center());
    std::optional<QRect> shownPopup;
    // Its content sizes it once laid out: read it when it has its height
    // and has stopped moving (each resize places it again).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<QRect> now = popup(ombrix);
            const bool settled = now && now->height() > 80 && now == shownPopup;
            shownPopup = now;
            return settled;
        },
        waitMs))
        << ombrix.output().constData();
    const QRect panel = *shownPopup;
    EXPECT_FALSE(panel.intersects(*shownIcon)) << "popup " << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height()
                                               << " over the icon at " << shownIcon->x() << "," << shownIcon->y();
    EXPECT_TRUE(workArea.contains(panel)) << "inside the work area " << workArea.x() << "," << workArea.y() << " " << workArea.width()
                                          << "x" << workArea.height();
    switch (host.side) {
    case Host::Side::above:
        EXPECT_EQ(panel.bottom() + 1, shownIcon->top()) << "right above the icon";
        break;
    case Host::Side::below:
        EXPECT_EQ(panel.top(), std::max(shownIcon->bottom() + 1, workArea.top())) << "right below the icon";
        break;
    case Host::Side::left:
        EXPECT_EQ(panel.right() + 1, shownIcon->left()) << "right beside the icon";
        break;
    }
    // What a person sees: the popup drawn beside the icon (its first frame
    // comes a moment after it is mapped; the bare screen is black).
    QImage screen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            screen = desk->grab();
            return !screen.isNull() && screen.pixelColor(panel.center()) != QColor(Qt::black);
        },
        waitMs));
    const QString shots = qEnvironmentVariable("OMBRIX_SHOTS_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        screen.save(QDir(shots).filePath(QStringLiteral("tray_host_%1.png").arg(QString::fromLatin1(host.what))));
    }

    // The second click lands on the icon, never on a row, and closes it.
    user->click(shownIcon->center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup(ombrix); }, waitMs)) << ombrix.output().constData();
    ASSERT_TRUE(ombrix.isRunning()) << "the click quit the program: " << ombrix.output().constData();

    // The program is there for the next click, which opens it again.
    QTest::qWait(MenuBarExtra::reopenGuardMs + 100);
    user->click(shownIcon->center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup(ombrix).has_value(); }, waitMs)) << ombrix.output().constData();
    EXPECT_TRUE(ombrix.isRunning());
    ombrix.end();
}

INSTANTIATE_TEST_SUITE_P(Trayer, TrayHostTest,
    ::testing::Values(
        // trayer's defaults: a bar along the bottom that reserves no room.
        Host {"defaults", {}, Host::Side::above, false},
        Host {"top_reserving_room",
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true")},
            Host::Side::below, true},
        // A short vertical bar halfway down the right edge: beside it, to the left.
        Host {"right_edge",
            {QStringLiteral("--edge"), QStringLiteral("right"), QStringLiteral("--align"), QStringLiteral("center"),
                QStringLiteral("--width"), QStringLiteral("10")},
            Host::Side::left, false},
        // Its icon in the bottom corner: above it, as for a bar along the bottom.
        Host {"right_edge_bottom_corner",
            {QStringLiteral("--edge"), QStringLiteral("right"), QStringLiteral("--align"), QStringLiteral("right")}, Host::Side::above,
            false}),
    [](const ::testing::TestParamInfo<Host> &info) { return std::string(info.param.what); });

} // namespace
