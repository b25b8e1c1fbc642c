#include "Kelvane/app/menu_bar_extra.h"

#include "Kelvane/app/menu_bar_label.h"
#include "Kelvane/app/panel_window_sizer.h"
#include "Kelvane/app/settings_store.h"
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

int clampedInto(int start, int length, int areaStart, int areaLength)
{
    if (length >= areaLength)
        return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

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
        sizeForShowing();
        if (hasTray())
            placeAtPointer();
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
    connect(m_sizer, &PanelWindowSizer::resized, this, &MenuBarExtra::keepOnScreen);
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
    // is the one under the pointer, where the popup is about to go.
    QScreen *screen = hasTray() ? QGuiApplication::screenAt(QCursor::pos()) : m_panel->screen();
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
    if (m_panel->width() != side) {
        m_panel->resize(side, m_panel->height());
        keepOnScreen();
    }
}

void MenuBarExtra::keepOnScreen()
{
    // The sizer keeps the top edge; a popup that grows below its screen's
    // bottom moves up just enough to stay on it.
    if (hasTray() && m_panel && m_panel->isVisible() && m_panel->screen()) {
        const QRect available = m_panel->screen()->availableGeometry();
        m_panel->setPosition(popupPosition(m_panel->position(), m_panel->size(), available));
    }
}

void MenuBarExtra::placeAtPointer()
{
    // The tray reports no geometry of its item; the pointer is where the
    // user just clicked it.
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_panel->setScreen(screen);
    m_panel->setPosition(popupPosition(pointer, m_panel->size(), screen->availableGeometry()));
}

QPoint MenuBarExtra::popupPosition(QPoint pointer, QSize size, const QRect &available)
{
    return {clampedInto(pointer.x(), size.width(), available.x(), available.width()),
        clampedInto(pointer.y(), size.height(), available.y(), available.height())};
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
