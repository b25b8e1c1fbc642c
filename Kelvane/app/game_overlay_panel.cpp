#include "Kelvane/app/game_overlay_panel.h"

#include <QKeyEvent>
#include <QQuickItem>

GameOverlayPanel::GameOverlayPanel(QQmlEngine *engine, QWindow *parent)
    : QQuickView(engine, parent)
{ }

void GameOverlayPanel::keyPressEvent(QKeyEvent *event)
{
    // Taken before the scene sees it: no control inside may keep the
    // overlay up. X11 has no cancel command besides Escape. An open
    // drop-down or menu gets it, as the one thing Escape should close.
    if (event->key() == Qt::Key_Escape && !hasSheetAttached() && !hasOpenPopup()) {
        event->accept();
        if (onDismiss)
            onDismiss();
        return;
    }
    QQuickView::keyPressEvent(event);
}

bool GameOverlayPanel::hasOpenPopup() const
{
    // Controls parent an open popup's item to the window's overlay item.
    for (const QQuickItem *layer : contentItem()->childItems()) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        for (const QQuickItem *item : layer->childItems())
            if (item->isVisible())
                return true;
    }
    return false;
}

void GameOverlayPanel::exposeEvent(QExposeEvent *event)
{
    QQuickView::exposeEvent(event);
    Q_EMIT exposureChanged();
}
