/*
 * Reads windows back from the X server and sets up the shell under test. Each ServerSide function
 * opens its own xcb connection for one query, so a test can compare what the server holds with
 * what Qt reports. SetUp starts the window manager and then the harness, makeShell puts the shell
 * and an optional router over the harness's model, and TearDown takes it all down from the router
 * inwards.
 */
#include "tests/shell/shell_fixture.h"

#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/window_router.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct Connection
{
    Connection()
        : c(xcb_connect(nullptr, nullptr))
    { }
    ~Connection() { xcb_disconnect(c); }

    xcb_atom_t atom(const char *name) const
    {
        // The 0 is only_if_exists: an atom that is not interned yet gets created, so XCB_ATOM_NONE
        // comes back only when the reply fails.
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    QByteArray property(std::uint32_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        // The length counts 32-bit units, so 1024 reads at most 4096 bytes. A missing property, or
        // one of another type, gives an empty value.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, xcb_get_property(c, false, window, name, type, 0, 1024), nullptr));
        if (!reply)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
    }

    xcb_connection_t *c;
};

} // namespace

namespace ServerSide {

QRect geometry(std::uint32_t window)
{
    Connection x;
    Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr));
    // The position is relative to the window's parent, so it is a screen position only for a
    // direct child of the root window.
    return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
}

SizeHints sizeHints(std::uint32_t window)
{
    // ICCCM WM_SIZE_HINTS: flags, four obsolete fields, then the minimum and
    // the maximum.
    constexpr std::uint32_t minimumFlag = 1 << 4;
    constexpr std::uint32_t maximumFlag = 1 << 5;
    Connection x;
    const QByteArray raw = x.property(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
    SizeHints hints;
    // The last field read is index 8, so nine 32-bit fields (36 bytes) must be there; with fewer,
    // both hints stay unset.
    if (raw.size() < 9 * 4)
        return hints;
    const auto *field = reinterpret_cast<const std::uint32_t *>(raw.constData());
    if (field[0] & minimumFlag)
        hints.minimum = QSize(int(field[5]), int(field[6]));
    if (field[0] & maximumFlag)
        hints.maximum = QSize(int(field[7]), int(field[8]));
    return hints;
}

QByteArray title(std::uint32_t window)
{
    Connection x;
    return x.property(window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"));
}

} // namespace ServerSide

bool showsText(const QQuickItem *root, const QString &text)
{
    if (!root || !root->isVisible())
        return false;
    if (root->property("text").toString() == text)
        return true;
    const QList<QQuickItem *> children = root->childItems();
    return std::ranges::any_of(children, [&](const QQuickItem *child) { return showsText(child, text); });
}

void keepShot(QWindow &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("OMBRIX_SHOTS_DIR");
    auto *quick = qobject_cast<QQuickWindow *>(&window);
    if (folder.isEmpty() || !quick)
        return;
    QDir().mkpath(folder);
    quick->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

void ShellTest::SetUp()
{
    BusTest::SetUp();
    // GTEST_SKIP returns only from the function it stands in, so a skip in the base has to be
    // checked here.
    if (IsSkipped())
        return;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the xcb platform on an X display (scripts/test-env)";
    windowManager = std::make_unique<FakeWindowManager>();
    ASSERT_TRUE(windowManager->failure().isEmpty()) << windowManager->failure().toStdString();
    harness = std::make_unique<ModelHarness>(connection, ModelHarness::Options {.makesClipsFolder = true});
}

void ShellTest::makeShell(std::optional<bool> routerInWorkspaceMode)
{
    // This empties harness->model, so makeShell can be called once per test.
    model = takeModel();
    shell = std::make_unique<ShellContext>(*model);
    if (routerInWorkspaceMode)
        router = std::make_unique<WindowRouter>(*shell, *routerInWorkspaceMode);
}

void ShellTest::TearDown()
{
    // The router was built on the shell and the shell on the model, so the users go before what
    // they use.
    router.reset();
    shell.reset();
    model.reset();
    harness.reset();
    windowManager.reset();
}
