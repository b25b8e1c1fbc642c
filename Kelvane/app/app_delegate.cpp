#include "Kelvane/app/app_delegate.h"

#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/window_router.h"
#include "platform/desktop/x11_window.h"

#include <QGuiApplication>
#include <QQuickView>

namespace {

const QByteArray skipTaskbar = QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR");

} // namespace

AppDelegate::AppDelegate(WindowRouter &router, bool workspaceMode, QObject *parent)
    : QObject(parent)
    , m_router(router)
    , m_workspaceMode(workspaceMode)
{
    connect(&m_router, &WindowRouter::windowCreated, this, [this](QQuickView *window) {
        if (m_policy == ActivationPolicy::accessory)
            apply(*window);
    });
}

void AppDelegate::applicationDidFinishLaunching()
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    setActivationPolicy(m_workspaceMode ? ActivationPolicy::regular : ActivationPolicy::accessory);
}

bool AppDelegate::setActivationPolicy(ActivationPolicy policy)
{
    if (policy == m_policy)
        return false;
    m_policy = policy;
    for (QQuickView *window : m_router.windows())
        apply(*window);
    return true;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    AppUpdateController *const updates = AppUpdateController::active();
    if (!updates)
        return TerminateReply::terminateNow;
    return updates->permitsUpdateTermination() ? TerminateReply::terminateNow : TerminateReply::terminateCancel;
}

void AppDelegate::apply(QQuickView &window) const
{
    X11Window::setStates(window, {skipTaskbar}, m_policy == ActivationPolicy::accessory);
}
