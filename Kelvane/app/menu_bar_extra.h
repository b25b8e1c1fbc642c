#pragma once

#include "Kelvane/app/app_model.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

struct AppearanceSettings;
class PanelWindowSizer;
class QQuickView;
class QScreen;
class QSystemTrayIcon;
class QWindow;

// The menu-bar extra as a tray item: a QSystemTrayIcon (a StatusNotifierItem
// where the desktop has a tray host, else an icon embedded in an XEmbed
// tray) showing the model's state, whose activation opens the panel as a
// frameless popup beside the icon (TrayPopupPlacement), inside the work area
// and never over the icon, so a second click reaches the icon and closes the
// panel. Where the tray reports no rectangle for its icon (a
// StatusNotifierItem host), the icon is taken to lie around the pointer. The
// popup hides when it loses focus unless one of its dialogs is up. Without a
// tray host at start the panel is an ordinary window instead, so it stays
// reachable. The window is as wide as the content and follows its height
// through a PanelWindowSizer; a popup whose size changes while shown is
// placed again beside the icon.
//
// Main thread. The panel's view is made on first show (or ahead of it by
// preparePanel) and kept.
class MenuBarExtra final : public QObject
{
    Q_OBJECT

public:
    // Makes the panel's content view (the shell's menu-bar panel).
    using PanelFactory = std::function<std::unique_ptr<QQuickView>()>;
    // Whether one of the panel's dialogs is up.
    using DialogOpen = std::function<bool()>;

    MenuBarExtra(AppModel &model, PanelFactory makePanel, DialogOpen dialogOpen, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    // Shows the tray item, or without a tray host the panel as a window.
    // A second call does nothing.
    void start();

    // Whether start() found a tray host; the panel is a popup only then.
    bool hasTray() const { return m_tray != nullptr; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // Null until the panel was first shown.
    QQuickView *panel() const { return m_panel.get(); }
    bool isPanelShown() const;

    // What activating the tray item does: shows the panel, or hides it while
    // it is shown. A click on the item while the panel is up first moves the
    // focus to the tray host, which hides the panel; an activation that
    // closely follows such a hide leaves the panel hidden.
    void togglePanel();
    static constexpr int reopenGuardMs = 400;
    void showPanel();
    void hidePanel();
    // Makes the panel's view without showing it, so the first click only
    // shows it (making it takes a good part of a second). Does nothing once
    // it is made.
    void preparePanel();

    // The tray image for a state in an appearance, at 18 and 36 px: the
    // menu-bar label's.
    static QIcon menuBarIcon(AppModel::MenuBarState state, const AppearanceSettings &appearance);
    // Where a popup of `size` goes after a click at `pointer` when the tray
    // reports no rectangle for its icon: beside the icon that may lie
    // around the pointer, inside `available`.
    static QPoint popupPosition(QPoint pointer, QSize size, const QRect &available);
    // The work area of `screen` in its logical pixels: the window manager's
    // _NET_WORKAREA of the desktop in view within the screen, else Qt's
    // available geometry.
    static QRect workArea(const QScreen &screen);

private:
    QQuickView &ensurePanel();
    // The content's size before the window is shown; later heights go
    // through the sizer.
    void sizeForShowing();
    void fitWidth();
    // The tray icon's rectangle: the tray's own, else the one around the
    // pointer of the click that showed the panel.
    QRect iconRect() const;
    QScreen *screenOfIcon() const;
    // The popup's frame for `size` beside the icon.
    QRect placedFrame(QSize size) const;
    void placeBesideIcon();
    void focusChanged(QWindow *focus);
    void updateIcon();
    void updateToolTip();

    AppModel &m_model;
    PanelFactory m_makePanel;
    DialogOpen m_dialogOpen;
    bool m_started = false;
    QSystemTrayIcon *m_tray = nullptr; // child, with a tray host
    std::unique_ptr<QQuickView> m_panel;
    PanelWindowSizer *m_sizer = nullptr; // child, made with the panel
    // Where the click that showed the panel was, for a tray that reports no
    // icon rectangle.
    QPoint m_clickedAt;
    // The popup hides on focus loss only once it has had the focus.
    bool m_hadFocus = false;
    // Since the popup last hid because it lost the focus.
    QElapsedTimer m_hiddenByFocusLoss;
};
