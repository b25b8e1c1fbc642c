#include "Kelvane/app/menu_bar_extra.h"

#include "Kelvane/base/log.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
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
    connect(&m_model, &AppModel::statusTextChanged, this, &MenuBarExtra::updateToolTip);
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
    if (isPanelShown())
        hidePanel();
    else
        showPanel();
}

void MenuBarExtra::showPanel()
{
    QQuickView &view = ensurePanel();
    if (!view.isVisible()) {
        m_hadFocus = false;
        fitToContent();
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
    if (m_panel)
        m_panel->hide();
}

QQuickView &MenuBarExtra::ensurePanel()
{
    if (m_panel)
        return *m_panel;
    m_panel = m_makePanel();
    Q_ASSERT(m_panel);
    m_panel->setResizeMode(QQuickView::SizeRootObjectToView);
    if (hasTray()) {
        // A tool window: no taskbar entry, but unlike a Qt::Popup it is
        // managed, so it takes the keyboard focus and its loss tells us to go.
        m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    } else {
        m_panel->setFlags(Qt::Window);
        m_panel->setTitle(QStringLiteral("Ombrix"));
    }
    if (QQuickItem *root = m_panel->rootObject()) {
        connect(root, &QQuickItem::implicitWidthChanged, this, &MenuBarExtra::fitToContent);
        connect(root, &QQuickItem::implicitHeightChanged, this, &MenuBarExtra::fitToContent);
    }
    return *m_panel;
}

QSize MenuBarExtra::contentSize() const
{
    const QQuickItem *root = m_panel->rootObject();
    if (!root)
        return m_panel->size().expandedTo(minimumPanelSize);
    const qreal width = root->implicitWidth() > 0 ? root->implicitWidth() : root->width();
    const qreal height = root->implicitHeight() > 0 ? root->implicitHeight() : root->height();
    return QSize(int(std::ceil(width)), int(std::ceil(height))).expandedTo(minimumPanelSize);
}

void MenuBarExtra::fitToContent()
{
    if (!m_panel)
        return;
    const QSize size = contentSize();
    if (m_panel->size() != size)
        m_panel->resize(size);
    // A popup that grows while shown stays on its screen.
    if (hasTray() && m_panel->isVisible() && m_panel->screen()) {
        const QRect available = m_panel->screen()->availableGeometry();
        m_panel->setPosition(popupPosition(m_panel->position(), size, available));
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
}

void MenuBarExtra::updateIcon()
{
    m_tray->setIcon(menuBarIcon(m_model.menuBarState()));
}

void MenuBarExtra::updateToolTip()
{
    m_tray->setToolTip(m_model.statusText());
}

QIcon MenuBarExtra::menuBarIcon(AppModel::MenuBarState state)
{
    // A ring with the state inside: empty when idle, a dot while buffering,
    // an arrow while saving, an exclamation mark while capture is not
    // permitted. Light with a dark edge, so it reads on light and dark panels.
    QIcon icon;
    for (const int pixels : {18, 36}) {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixels / 18.0, pixels / 18.0);
        const QColor light(0xF2, 0xF2, 0xF2);
        const QColor edge(0, 0, 0, 140);
        const QPointF centre(9, 9);

        auto stroke = [&](const QPainterPath &path, qreal width) {
            painter.strokePath(path, QPen(edge, width + 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.strokePath(path, QPen(light, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        };
        auto fill = [&](const QPainterPath &path, const QColor &colour) {
            painter.strokePath(path, QPen(edge, 1.5));
            painter.fillPath(path, colour);
        };

        QPainterPath ring;
        ring.addEllipse(centre, 7, 7);
        stroke(ring, 1.8);

        switch (state) {
        case AppModel::MenuBarState::idle:
            break;
        case AppModel::MenuBarState::buffering: {
            QPainterPath dot;
            dot.addEllipse(centre, 3.4, 3.4);
            fill(dot, QColor(0xE5, 0x48, 0x4D));
            break;
        }
        case AppModel::MenuBarState::saving: {
            QPainterPath arrow;
            arrow.moveTo(9, 4.8);
            arrow.lineTo(9, 12.4);
            arrow.moveTo(6, 9.6);
            arrow.lineTo(9, 12.6);
            arrow.lineTo(12, 9.6);
            stroke(arrow, 1.7);
            break;
        }
        case AppModel::MenuBarState::needsPermission: {
            const QColor amber(0xF5, 0xA5, 0x24);
            QPainterPath bar;
            bar.addRoundedRect(QRectF(8.1, 4.4, 1.8, 5.6), 0.9, 0.9);
            fill(bar, amber);
            QPainterPath point;
            point.addEllipse(QPointF(9, 12.6), 1.1, 1.1);
            fill(point, amber);
            break;
        }
        }
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
