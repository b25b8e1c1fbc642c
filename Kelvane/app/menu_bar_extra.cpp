#include "Kelvane/app/menu_bar_extra.h"

#include "Kelvane/app/menu_bar_label.h"
#include "Kelvane/app/panel_window_sizer.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/tray_popup_placement.h"
#include "Kelvane/base/log.h"
#include "platform/desktop/x11_window.h"

#include <QApplication>
#include <QCursor>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

namespace {

// The popup's smallest size, so a view without a root never asks X for an
// empty window.
constexpr QSize minimumPanelSize {1, 1};

} // namespace

MenuBarExtra::MenuBarExtra(AppModel &model, PanelFactory makePanel, DialogOpen dialogOpen, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_makePanel(std::move(makePanel))
    , m_dialogOpen(std::move(dialogOpen))
{
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MenuBarExtra::focusChanged);
}

MenuBarExtra::~MenuBarExtra()
{
    // Destroying the view moves the focus; nothing here may react to that.
    disconnect(qApp, nullptr, this, nullptr);
    m_panel.reset();
}

void MenuBarExtra::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCWarning(Log::app) << "No system tray on this desktop: the panel is shown as an ordinary window";
        showPanel();
        return;
    }
    m_tray = new QSystemTrayIcon(this);
    updateIcon();
    updateToolTip();
    connect(&m_model, &AppModel::menuBarStateChanged, this, &MenuBarExtra::updateIcon);
    connect(&m_model.settings(), &SettingsStore::appearanceChanged, this, &MenuBarExtra::updateIcon);
    connect(&m_model, &AppModel::menuBarStateChanged, this, &MenuBarExtra::updateToolTip);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePanel();
    });
    // A tray host that restarts gets the item again from Qt itself, which
    // registers it anew whenever the watcher's name gets an owner.
    m_tray->show();
}

bool MenuBarExtra::isPanelShown() const
{
    return m_panel && m_panel->isVisible();
}

void MenuBarExtra::togglePanel()
{
    if (isPanelShown()) {
        hidePanel();
        return;
    }
    const bool closedByThisClick = m_hiddenByFocusLoss.isValid() && m_hiddenByFocusLoss.elapsed() < reopenGuardMs;
    m_hiddenByFocusLoss.invalidate();
    if (!closedByThisClick)
        showPanel();
}

void MenuBarExtra::showPanel()
{
    QQuickView &view = ensurePanel();
    if (!view.isVisible()) {
        m_hadFocus = false;
        if (hasTray())
            m_clickedAt = QCursor::pos();
        sizeForShowing();
        if (hasTray())
            placeBesideIcon();
        view.show();
    }
    view.raise();
    view.requestActivate();
}

void MenuBarExtra::hidePanel()
{
    m_hadFocus = false;
    m_hiddenByFocusLoss.invalidate();
    if (m_panel)
        m_panel->hide();
}

void MenuBarExtra::preparePanel()
{
    ensurePanel();
}

QQuickView &MenuBarExtra::ensurePanel()
{
    if (m_panel)
        return *m_panel;
    m_panel = m_makePanel();
    Q_ASSERT(m_panel);
    m_panel->setResizeMode(QQuickView::SizeRootObjectToView);
    if (hasTray()) {
        // A tool window: unlike a Qt::Popup it is managed, so it takes the
        // keyboard focus and its loss tells us to go. Not every taskbar
        // leaves utility windows out, so the panel says so itself.
        m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        X11Window::setStates(*m_panel, {QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR")}, true);
    } else {
        m_panel->setFlags(Qt::Window);
        m_panel->setTitle(QStringLiteral("Ombrix"));
    }
    m_sizer = new PanelWindowSizer(*m_panel, this);
    if (hasTray()) {
        // A popup that grows or shrinks while shown stays beside its icon.
        m_sizer->setPlacement([this](const QRect &proposed) { return isPanelShown() ? placedFrame(proposed.size()) : proposed; });
    }
    if (QQuickItem *root = m_panel->rootObject()) {
        // Queued, like the height: the frame never changes inside a layout pass.
        connect(root, &QQuickItem::implicitWidthChanged, this, &MenuBarExtra::fitWidth, Qt::QueuedConnection);
        connect(root, &QQuickItem::implicitHeightChanged, m_sizer, [this, root] { m_sizer->setContentHeight(root->implicitHeight()); });
    }
    return *m_panel;
}

void MenuBarExtra::sizeForShowing()
{
    const QQuickItem *root = m_panel->rootObject();
    if (!root || root->implicitHeight() <= 1) {
        m_panel->resize(m_panel->size().expandedTo(minimumPanelSize));
        return;
    }
    fitWidth();
    // Not shown yet, so this is no resize under the user's eyes; the screen
    // is the icon's, where the popup is about to go.
    QScreen *screen = hasTray() ? screenOfIcon() : m_panel->screen();
    if (!screen)
        screen = m_panel->screen();
    const double height = PanelWindowSizer::targetHeight(root->implicitHeight(), screen);
    m_panel->resize(m_panel->width(), int(std::ceil(height)));
    m_sizer->setContentHeight(root->implicitHeight());
}

void MenuBarExtra::fitWidth()
{
    const QQuickItem *root = m_panel ? m_panel->rootObject() : nullptr;
    if (!root)
        return;
    const qreal width = root->implicitWidth() > 0 ? root->implicitWidth() : root->width();
    const int side = std::max(int(std::ceil(width)), minimumPanelSize.width());
    if (m_panel->width() == side)
        return;
    if (hasTray() && isPanelShown())
        m_panel->setGeometry(placedFrame(QSize(side, m_panel->height())));
    else
        m_panel->resize(side, m_panel->height());
}

QRect MenuBarExtra::iconRect() const
{
    // An XEmbed tray's icon is a window of ours, whose place Qt knows; a
    // StatusNotifierItem host keeps its icon's place to itself.
    const QRect reported = m_tray ? m_tray->geometry() : QRect();
    if (reported.isValid() && !reported.isEmpty())
        return reported;
    return TrayPopupPlacement::iconAround(m_clickedAt);
}

QScreen *MenuBarExtra::screenOfIcon() const
{
    QScreen *screen = QGuiApplication::screenAt(iconRect().center());
    return screen ? screen : QGuiApplication::primaryScreen();
}

QRect MenuBarExtra::workArea(const QScreen &screen)
{
    const QRect geometry = screen.geometry();
    if (const std::optional<QRect> native = X11Window::workArea()) {
        // The server's pixels to the screen's logical ones: Qt scales each
        // screen about its own top-left corner.
        const double ratio = screen.devicePixelRatio() > 0 ? screen.devicePixelRatio() : 1.0;
        const QPoint origin = geometry.topLeft();
        const QPoint topLeft = origin + (native->topLeft() - origin) / ratio;
        const QRect area = QRect(topLeft, native->size() / ratio).intersected(geometry);
        if (!area.isEmpty())
            return area;
    }
    return screen.availableGeometry();
}

QRect MenuBarExtra::placedFrame(QSize size) const
{
    QScreen *screen = screenOfIcon();
    if (!screen)
        return {m_panel ? m_panel->position() : QPoint(), size};
    return TrayPopupPlacement::place(iconRect(), size, workArea(*screen)).frame;
}

void MenuBarExtra::placeBesideIcon()
{
    if (QScreen *screen = screenOfIcon())
        m_panel->setScreen(screen);
    m_panel->setGeometry(placedFrame(m_panel->size()));
}

QPoint MenuBarExtra::popupPosition(QPoint pointer, QSize size, const QRect &available)
{
    return TrayPopupPlacement::place(TrayPopupPlacement::iconAround(pointer), size, available).frame.topLeft();
}

void MenuBarExtra::focusChanged(QWindow *focus)
{
    if (!hasTray() || !isPanelShown())
        return;
    if (focus && (focus == m_panel.get() || m_panel->isAncestorOf(focus, QWindow::IncludeTransients))) {
        m_hadFocus = true;
        return;
    }
    if (!m_hadFocus || (m_dialogOpen && m_dialogOpen()))
        return;
    hidePanel();
    m_hiddenByFocusLoss.start();
}

void MenuBarExtra::updateIcon()
{
    m_tray->setIcon(menuBarIcon(m_model.menuBarState(), m_model.settings().appearance()));
}

void MenuBarExtra::updateToolTip()
{
    // The label's spoken description: what a tray host reads out and shows.
    m_tray->setToolTip(MenuBarLabel::accessibilityLabel(m_model.menuBarState()));
}

QIcon MenuBarExtra::menuBarIcon(AppModel::MenuBarState state, const AppearanceSettings &appearance)
{
    return MenuBarLabel(state, appearance).icon();
}
