#pragma once

#include <QQuickView>

#include <functional>

class QQmlEngine;

// The floating window that shows the workspace over a running game. Escape
// dismisses it, unless a sheet of the panel or a drop-down is up: the key is
// then theirs.
class GameOverlayPanel final : public QQuickView
{
    Q_OBJECT

public:
    // Roots share the shell's engine, so they see the same model and types.
    explicit GameOverlayPanel(QQmlEngine *engine, QWindow *parent = nullptr);

    // Runs on Escape. Without one, Escape is still swallowed.
    std::function<void()> onDismiss;
    // True while a sheet of the panel is up; none: never.
    std::function<bool()> sheetAttached;

    bool hasSheetAttached() const { return sheetAttached && sheetAttached(); }
    // True while a popup of the scene (a drop-down, a menu) is open.
    bool hasOpenPopup() const;

Q_SIGNALS:
    // The window became exposed or stopped being exposed (isExposed()).
    void exposureChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
};
