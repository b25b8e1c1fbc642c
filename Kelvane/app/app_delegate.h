#pragma once

#include <QObject>

// The application's answers to the desktop: whether it shows in the
// taskbar (its activation policy), and whether it may quit. Main thread.
class AppDelegate final : public QObject
{
    Q_OBJECT

public:
    // regular: a windowed application. accessory: a tray application.
    // On Linux the taskbar lists windows, not applications, and it is the
    // only way back to a window lost behind a game, so the policy leaves
    // the router's windows listed under both; only the panel and the
    // overlay keep out of the taskbar, by their own states.
    enum class ActivationPolicy { regular, accessory };
    Q_ENUM(ActivationPolicy)

    enum class TerminateReply { terminateNow, terminateCancel };
    Q_ENUM(TerminateReply)

    explicit AppDelegate(bool workspaceMode, QObject *parent = nullptr);

    // Regular in workspace mode, else accessory; and closing the last
    // window does not quit.
    void applicationDidFinishLaunching();

    ActivationPolicy activationPolicy() const { return m_policy; }
    // False when it was already the policy.
    bool setActivationPolicy(ActivationPolicy policy);

    // Closing the last window never quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // Now, unless an update install under way forbids it.
    static TerminateReply applicationShouldTerminate();

private:
    const bool m_workspaceMode;
    ActivationPolicy m_policy = ActivationPolicy::regular;
};
