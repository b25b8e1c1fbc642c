#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;

// Whether one X window is fully covered by other windows, from the X
// server's VisibilityNotify events on a connection of its own. Those events
// mean something only while no compositor runs (every window of a
// composited screen counts as unobscured), so the watch stands down when a
// compositing manager owns _NET_WM_CM_S<screen>; callers then judge by
// exposure instead. The window counts as uncovered until the server says
// otherwise. Main thread only.
class WindowOcclusionWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit WindowOcclusionWatcher(std::uint32_t window, QObject *parent = nullptr);
    ~WindowOcclusionWatcher() override;

    // An X connection is open, no compositor runs and the window is watched.
    bool isWatching() const;
    // The last report was "fully obscured".
    bool isObscured() const { return m_isObscured; }

    // True when a compositing manager runs on the default screen of
    // $DISPLAY; false without one or without an X server.
    static bool isCompositing();

Q_SIGNALS:
    // After each report of the server, changed or not.
    void reported();

private:
    struct Watch;

    void readEvents();

    std::unique_ptr<Watch> m_watch;
    QSocketNotifier *m_notifier = nullptr;
    bool m_isObscured = false;
};
