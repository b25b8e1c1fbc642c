#include "Kelvane/app/dialog_host.h"

#include <QKeyEvent>

DialogHost::DialogHost(QObject *service, QWindow *parent)
    : QObject(service)
    , m_parent(parent)
{ }

DialogHost::~DialogHost()
{
    // The windows go before the model they show (a child, deleted after).
    m_view.reset();
    delete m_closingView.data();
}

void DialogHost::cancel()
{
    if (m_cancel)
        m_cancel();
}

bool DialogHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view.get())
        return false;
    if (event->type() == QEvent::KeyPress && m_takeKey && m_takeKey(static_cast<QKeyEvent *>(event)->key()))
        return true;
    if (event->type() == QEvent::Close)
        cancel();
    return false;
}

void DialogHost::closeWindow()
{
    // The window may be in the middle of its own event (a key, a QML
    // handler), so it goes in a later turn.
    std::unique_ptr<QQuickView> view = std::move(m_view);
    if (!view)
        return;
    view->removeEventFilter(this);
    const bool hadFocus = view->isActive();
    view->hide();
    m_closingView = view.get();
    view.release()->deleteLater();
    // Without a window manager that does it, the focus would go to
    // nothing, and the tray panel hides when it loses the focus.
    if (hadFocus && m_parent && m_parent->isVisible())
        m_parent->requestActivate();
}
