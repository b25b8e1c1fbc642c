/*
 * Opens, reuses and disposes of the program's windows: one per scene identifier and one player per
 * clip URL. A request, direct or through the shell's signals, first looks for a live window and
 * brings it forward; otherwise make() builds the view, it is sized, its native window is created,
 * windowCreated is emitted and it is shown. Hiding a window is what closes it: forget() drops it
 * from the maps, emits windowClosed and queues the deletion. Between those two steps m_closed owns
 * the view, so the destructor can still find it.
 */
#include "Kelvane/app/window_router.h"

#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/base/log.h"
#include "platform/core/process_memory.h"
#include "platform/desktop/x11_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

#include <array>

namespace {

using Resizing = WindowRouter::Scene::Resizing;

// The order matters only to the lookup, which takes the first match. The empty size of the last
// entry makes configure() skip its default resize, leaving the size to the content.
constexpr std::array scenes {
    WindowRouter::Scene {WindowRouter::workspace, ShellViews::MacWorkspaceView, "Ombrix", {1320, 850}, Resizing::free, false},
    WindowRouter::Scene {WindowRouter::settings, ShellViews::SettingsWindow, "Ombrix Settings", {820, 720}, Resizing::atLeastContent, true},
    WindowRouter::Scene {WindowRouter::clips, ShellViews::ClipLibraryView, "Clips", {760, 520}, Resizing::free, false},
    WindowRouter::Scene {WindowRouter::about, ShellViews::AboutView, "About Ombrix", {}, Resizing::fixedToContent, true},
};

constexpr QSize playerSize {900, 560};
// The editor's own minimum in a window: below it its panes would cut the controls.
constexpr QSize playerMinimumSize {760, 460};

// Rounded up, so a content width of 300.2 gives 301 and the last fraction is not cut off.
QSize implicitSize(const QQuickItem &root)
{
    return QSize(qCeil(root.implicitWidth()), qCeil(root.implicitHeight()));
}

// screenAt() gives null when the pointer lies on no screen. The primary screen can be null too, so
// the caller checks the result.
QScreen *screenUnderPointer()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

WindowRouter::WindowRouter(ShellContext &shell, bool workspaceMode, QObject *parent)
    : QObject(parent)
    , m_shell(shell)
    , m_workspaceMode(workspaceMode)
{
    connect(&m_shell, &ShellContext::windowRequested, this, &WindowRouter::open);
    connect(&m_shell, &ShellContext::playerRequested, this, &WindowRouter::openPlayer);
}

// The copied list includes closed views whose queued deletion has not run yet; that queued call is
// dropped along with this object, so they must be deleted here.
WindowRouter::~WindowRouter()
{
    // Windows go before the shell's engine, without telling anyone.
    QList<QQuickView *> views = windows() + m_closed;
    m_windows.clear();
    m_players.clear();
    m_closed.clear();
    for (QQuickView *view : views) {
        // Destroying a visible window hides it, which would call forget() on a router that is
        // being torn down.
        disconnect(view, nullptr, this, nullptr);
        delete view;
    }
}

const WindowRouter::Scene *WindowRouter::scene(QStringView identifier)
{
    for (const Scene &scene : scenes) {
        if (identifier == QLatin1String(scene.identifier))
            return &scene;
    }
    return nullptr;
}

QQuickView *WindowRouter::open(const QString &identifier)
{
    const Scene *scene = WindowRouter::scene(identifier);
    // The workspace has an entry in the table but opens only in workspace mode; otherwise it is
    // treated like an unknown identifier.
    if (!scene || (identifier == QLatin1String(workspace) && !m_workspaceMode)) {
        qCWarning(Log::app) << "No window" << identifier << "to open";
        return nullptr;
    }
    if (QQuickView *view = m_windows.value(identifier)) {
        show(*view);
        return view;
    }
    QQuickView *view = make(identifier, scene->rootUrl, {});
    m_windows.insert(identifier, view);
    // Title, size and position are set before create(), so the native window starts with them.
    // Listeners to windowCreated get a window that has its native handle but is not yet on screen.
    configure(*view, *scene);
    view->create();
    Q_EMIT windowCreated(view);
    show(*view);
    return view;
}

// Players are keyed by the exact URL: the same clip asked for twice brings its window forward,
// while two different clips play side by side.
QQuickView *WindowRouter::openPlayer(const QUrl &url)
{
    if (url.isEmpty())
        return nullptr;
    if (QQuickView *view = m_players.value(url)) {
        show(*view);
        return view;
    }
    QQuickView *view = make(QString::fromLatin1(player), ShellViews::ClipPlayerLoader, {{QStringLiteral("url"), url}});
    m_players.insert(url, view);
    view->setMinimumSize(playerMinimumSize);
    view->resize(playerSize);
    view->create();
    Q_EMIT windowCreated(view);
    show(*view);
    return view;
}

QQuickView *WindowRouter::window(const QString &identifier) const
{
    return m_windows.value(identifier);
}

QQuickView *WindowRouter::playerWindow(const QUrl &url) const
{
    return m_players.value(url);
}

// Views already closed and waiting for deletion are left out.
QList<QQuickView *> WindowRouter::windows() const
{
    return m_windows.values() + m_players.values();
}

QQuickView *WindowRouter::make(const QString &identifier, const char *rootUrl, const QVariantMap &extra)
{
    // Ownership passes to the router as a raw pointer, to be deleted in forget()'s queued call or
    // in the destructor. A root that failed to load still gives a view here, just an empty one.
    QQuickView *view = m_shell.makeView(identifier, QUrl(QString::fromLatin1(rootUrl)), extra).release();
    // A closed window goes: Qt has already destroyed its native window, and
    // opening the identifier again makes a new one.
    connect(view, &QWindow::visibleChanged, this, [this, view](bool visible) {
        if (!visible)
            forget(view);
    });
    return view;
}

void WindowRouter::configure(QQuickView &view, const Scene &scene)
{
    view.setTitle(QString::fromUtf8(scene.title));
    // Null when the root failed to load; the window then keeps its title and default size, but has
    // no content to follow.
    QQuickItem *root = view.rootObject();
    switch (scene.resizing) {
    case Resizing::free:
        break;
    case Resizing::atLeastContent:
        if (root) {
            const auto follow = [&view, root] { view.setMinimumSize(implicitSize(*root)); };
            // Run once now for the current size, then on each change. The view is the context of
            // the connections, so they end with it and the captured reference cannot dangle.
            follow();
            connect(root, &QQuickItem::implicitWidthChanged, &view, follow);
            connect(root, &QQuickItem::implicitHeightChanged, &view, follow);
        }
        break;
    case Resizing::fixedToContent:
        // Replaces the mode makeView() set, in which the root is stretched to the window. Equal
        // minimum and maximum sizes then keep the user from resizing it.
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        if (root) {
            const auto fix = [&view, root] {
                const QSize size = implicitSize(*root);
                view.setMinimumSize(size);
                view.setMaximumSize(size);
                view.resize(size);
            };
            fix();
            connect(root, &QQuickItem::implicitWidthChanged, &view, fix);
            connect(root, &QQuickItem::implicitHeightChanged, &view, fix);
        }
        break;
    }
    // Comes after the switch because it needs the minimum set there. With a default of 820x720 and
    // content of 840x600, the window opens at 840x720.
    if (!scene.defaultSize.isEmpty())
        view.resize(scene.defaultSize.expandedTo(view.minimumSize()));
    if (scene.centred) {
        QScreen *screen = screenUnderPointer();
        if (screen) {
            view.setScreen(screen);
            const QRect available = screen->availableGeometry();
            // Uses the final size, so it must follow the resize. On an available area of 1920x1040
            // at the origin, the centre is (959, 519) and an 820x720 window goes to (549, 159).
            view.setPosition(available.center() - QPoint(view.width() / 2, view.height() / 2));
        }
    }
}

void WindowRouter::show(QQuickView &view)
{
    view.show();
    view.raise();
    view.requestActivate();
    // From a program that is not active, only a request marked as the
    // user's (source 2) brings the window forward: a new window too, or it
    // opens behind a focused game. The window manager takes the request
    // after the map request sent just before on the same connection.
    X11Window::requestActivation(view);
}

void WindowRouter::forget(QQuickView *view)
{
    // A view found in neither map was forgotten before, so a second hide does not announce or
    // queue it again. Erasing comes before windowClosed, so a listener that reopens the same
    // identifier gets a new window rather than this one.
    bool known = false;
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (it.value() == view) {
            it = m_windows.erase(it);
            known = true;
        } else {
            ++it;
        }
    }
    bool player = false;
    for (auto it = m_players.begin(); it != m_players.end();) {
        if (it.value() == view) {
            it = m_players.erase(it);
            known = true;
            player = true;
        } else {
            ++it;
        }
    }
    if (!known)
        return;
    Q_EMIT windowClosed(view);
    // Not inside its own signal; and never after the router (and the engine).
    m_closed.append(view);
    QMetaObject::invokeMethod(
        this,
        [this, view, player] {
            // Taking the view off the list first keeps the destructor from deleting it a second
            // time.
            if (!m_closed.removeOne(view))
                return;
            delete view;
            // A player holds a decoder, its pictures and video surfaces:
            // what it leaves goes back to the system, not just to the heap.
            if (player) {
                // Runs after the view is gone: collecting drops leftover script objects, which
                // lets the cache release component types no longer in use, and only then is there
                // freed memory to hand back.
                m_shell.engine().collectGarbage();
                m_shell.engine().trimComponentCache();
                ProcessMemory::releaseFreedMemory();
            }
        },
        Qt::QueuedConnection);
}
