/*
 * Sets the quit and taskbar behaviour once at launch, and answers a later quit request by asking
 * the active update controller, if there is one.
 */
#include "Kelvane/app/app_delegate.h"

#include "Kelvane/app/app_update_controller.h"

#include <QGuiApplication>

AppDelegate::AppDelegate(bool workspaceMode, QObject *parent)
    : QObject(parent)
    , m_workspaceMode(workspaceMode)
{ }

void AppDelegate::applicationDidFinishLaunching()
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    setActivationPolicy(m_workspaceMode ? ActivationPolicy::regular : ActivationPolicy::accessory);
}

bool AppDelegate::setActivationPolicy(ActivationPolicy policy)
{
    // The policy starts as regular, so at launch in workspace mode this returns false unless
    // something set accessory before.
    if (policy == m_policy)
        return false;
    m_policy = policy;
    return true;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    AppUpdateController *const updates = AppUpdateController::active();
    if (!updates)
        return TerminateReply::terminateNow;
    return updates->permitsUpdateTermination() ? TerminateReply::terminateNow : TerminateReply::terminateCancel;
}
