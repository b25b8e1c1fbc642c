#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QWindow;

// An invisible item that tells its host whether the window it sits in can
// be seen by the user: the program is active, the window is shown, not
// minimised and not covered. It reports on every move into, out of or
// between windows (the first report of a window queued until the move has
// completed) and on every change of those inputs; it reports false when it
// leaves a window, when the window closes and when it goes. Reports are not
// deduplicated: hosts treat equal reports as no change.
//
// Covering comes from the X server's VisibilityNotify where no compositor
// runs, else from the window's exposure. Main thread only.
class WorkspaceVisibilityObserver : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    using Callback = std::function<void(bool visible)>;

    // What the observer asks besides the window. Tests put their own in.
    struct Sources
    {
        // Whether this program is the active one.
        std::function<bool()> isApplicationActive;
        // Starts watching whether `window` is covered: `changed` runs on the
        // main thread when that may have changed, the answer says whether
        // it is covered now. Dropping the answer ends the watch.
        std::function<std::function<bool()>(QWindow *window, std::function<void()> changed)> watchOcclusion;
    };

    explicit WorkspaceVisibilityObserver(QQuickItem *parent = nullptr);
    ~WorkspaceVisibilityObserver() override;

    // The report target; replacing it sends no report.
    void setOnVisibility(Callback callback) { m_onVisibility = std::move(callback); }
    // Takes effect at the next move into a window.
    void setSources(Sources sources);
    static Sources systemSources();

    // Whether the window is visible to the user now (false without one).
    bool isWindowVisible() const;

Q_SIGNALS:
    // Every report, as the callback receives it (not sent while the
    // observer is being destroyed).
    void visibilityReported(bool visible);

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void observe(QQuickWindow *window);
    void release();
    void publish();
    void report(bool visible);

    Callback m_onVisibility;
    Sources m_sources;
    // The registrations for the current window; released together.
    QPointer<QQuickWindow> m_window;
    std::vector<QMetaObject::Connection> m_connections;
    std::function<bool()> m_isOccluded;
    bool m_isTornDown = false;
};
