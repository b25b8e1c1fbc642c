#pragma once

#include <QObject>

class QQuickView;
class WindowRouter;

// The application's answers to the desktop: whether it shows in the
// taskbar (its activation policy), and whether it may quit. Main thread.
class AppDelegate final : public QObject
{
    Q_OBJECT

public:
    // regular: the windows show in the taskbar. accessory: a tray
    // application; every window of the router carries
    // _NET_WM_STATE_SKIP_TASKBAR, set before it is first mapped.
    enum class ActivationPolicy { regular, accessory };
    Q_ENUM(ActivationPolicy)

    enum class TerminateReply { terminateNow, terminateCancel };
    Q_ENUM(TerminateReply)

    // `router` must outlive the delegate.
    AppDelegate(WindowRouter &router, bool workspaceMode, QObject *parent = nullptr);

    // Regular in workspace mode, else accessory; and closing the last
    // window does not quit.
    void applicationDidFinishLaunching();

    ActivationPolicy activationPolicy() const { return m_policy; }
    // Applies `policy` to every router window; false when it was already
    // the policy.
    bool setActivationPolicy(ActivationPolicy policy);

    // Closing the last window never quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // Now, unless an update install under way forbids it.
    static TerminateReply applicationShouldTerminate();

private:
    void apply(QQuickView &window) const;

    WindowRouter &m_router;
    const bool m_workspaceMode;
    ActivationPolicy m_policy = ActivationPolicy::regular;
};
