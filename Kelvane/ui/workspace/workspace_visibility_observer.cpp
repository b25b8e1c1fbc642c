#include "workspace_visibility_observer.h"

#include "platform/screen/window_occlusion_watcher.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>

WorkspaceVisibilityObserver::WorkspaceVisibilityObserver(QQuickItem *parent)
    : QQuickItem(parent)
    , m_sources(systemSources())
{ }

WorkspaceVisibilityObserver::~WorkspaceVisibilityObserver()
{
    // Whatever was reported last, the host hears false once more and
    // nothing after: no consumer stays registered for a view that is gone.
    m_isTornDown = true;
    release();
    if (Callback callback = std::exchange(m_onVisibility, {}))
        callback(false);
}

void WorkspaceVisibilityObserver::setSources(Sources sources)
{
    m_sources = std::move(sources);
}

WorkspaceVisibilityObserver::Sources WorkspaceVisibilityObserver::systemSources()
{
    Sources sources;
    sources.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    sources.watchOcclusion = [](QWindow *window, std::function<void()> changed) -> std::function<bool()> {
        if (QGuiApplication::platformName() == u"xcb") {
            auto watcher = std::make_shared<WindowOcclusionWatcher>(std::uint32_t(window->winId()));
            if (watcher->isWatching()) {
                QObject::connect(watcher.get(), &WindowOcclusionWatcher::reported, watcher.get(), std::move(changed));
                return [watcher] { return watcher->isObscured(); };
            }
        }
        // A composited screen (or no X server): a covered window is one the
        // system stopped drawing. The observer hears exposure itself.
        const QPointer<QWindow> watched(window);
        return [watched] { return watched && !watched->isExposed(); };
    };
    return sources;
}

void WorkspaceVisibilityObserver::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange && !m_isTornDown)
        observe(data.window);
}

void WorkspaceVisibilityObserver::observe(QQuickWindow *window)
{
    // The previous window's registrations go before the next one's come.
    release();
    if (!window) {
        report(false);
        return;
    }
    m_window = window;
    auto republish = [this] { publish(); };
    m_connections.push_back(connect(window, &QWindow::visibleChanged, this, republish));
    m_connections.push_back(connect(window, &QWindow::windowStateChanged, this, republish));
    m_connections.push_back(connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, republish));
    window->installEventFilter(this);
    if (m_sources.watchOcclusion)
        m_isOccluded = m_sources.watchOcclusion(window, [self = QPointer(this)] {
            if (self)
                self->publish();
        });
    // The first report comes after the move has completed; dropped when the
    // observer goes first.
    QMetaObject::invokeMethod(this, &WorkspaceVisibilityObserver::publish, Qt::QueuedConnection);
}

void WorkspaceVisibilityObserver::release()
{
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
    m_isOccluded = {};
}

bool WorkspaceVisibilityObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Close)
            report(false);
        else if (event->type() == QEvent::Expose)
            publish();
    }
    return QQuickItem::eventFilter(watched, event);
}

bool WorkspaceVisibilityObserver::isWindowVisible() const
{
    if (!m_window)
        return false;
    // In this order, stopping at the first that fails.
    return (!m_sources.isApplicationActive || m_sources.isApplicationActive()) && m_window->isVisible()
        && !(m_window->windowStates() & Qt::WindowMinimized) && !(m_isOccluded && m_isOccluded());
}

void WorkspaceVisibilityObserver::publish()
{
    if (m_isTornDown)
        return;
    // A queued report that arrives after the item left its window.
    if (m_window != window()) {
        report(false);
        return;
    }
    report(isWindowVisible());
}

void WorkspaceVisibilityObserver::report(bool visible)
{
    if (m_isTornDown)
        return;
    if (m_onVisibility)
        m_onVisibility(visible);
    Q_EMIT visibilityReported(visible);
}
