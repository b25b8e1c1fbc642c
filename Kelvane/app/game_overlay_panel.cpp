#include "Kelvane/app/game_overlay_panel.h"

#include <QKeyEvent>

GameOverlayPanel::GameOverlayPanel(QQmlEngine *engine, QWindow *parent)
    : QQuickView(engine, parent)
{ }

void GameOverlayPanel::keyPressEvent(QKeyEvent *event)
{
    // Taken before the scene sees it: no control inside may keep the
    // overlay up. X11 has no cancel command besides Escape.
    if (event->key() == Qt::Key_Escape && !hasSheetAttached()) {
        event->accept();
        if (onDismiss)
            onDismiss();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void GameOverlayPanel::exposeEvent(QExposeEvent *event)
{
    QQuickView::exposeEvent(event);
    Q_EMIT exposureChanged();
}
