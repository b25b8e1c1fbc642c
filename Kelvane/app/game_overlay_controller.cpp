/*
 * Shows one reusable overlay window on the screen under the pointer and keeps two model flags in
 * step with it. The visible flag is set by show and hide; the presented flag is worked out in
 * updateVisibility from that flag, the window and the application state, and statistics updates
 * start only while it holds. The window is made on first use and kept between shows. Hiding is
 * refused while a dialog is up, and focus changes lift dialogs above the panel.
 */
#include "Kelvane/app/game_overlay_controller.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/game_overlay_panel.h"
#include "Kelvane/base/log.h"
#include "platform/core/main_thread.h"
#include "platform/desktop/x11_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSurfaceFormat>

#include <algorithm>
#include <utility>

namespace {

// Over full-screen games, on every desktop, out of the taskbar and pager.
const QByteArrayList overlayStates {
    QByteArrayLiteral("_NET_WM_STATE_ABOVE"),
    QByteArrayLiteral("_NET_WM_STATE_STICKY"),
    QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR"),
    QByteArrayLiteral("_NET_WM_STATE_SKIP_PAGER"),
};

// The pointer may be on no screen, hence the fallback; that is null too when there are no screens,
// which place reports as false.
QScreen *screenUnderPointer()
{
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

GameOverlayController::GameOverlayController(AppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(&model)
    , m_applicationState(QGuiApplication::applicationState())
{
    model.setGameOverlay(this);
}

GameOverlayController::~GameOverlayController() = default;

QRect GameOverlayController::panelFrame(const QRect &visibleFrame)
{
    // Leaves 24 px on each side, up to 1280 by 820, and centres the rest: 1920x1080 at the origin
    // gives 1280x820 at (320, 130), 1024x600 gives 976x552 at (24, 24). The inner max keeps the
    // size at 1 or more.
    const int width = std::min(std::max(visibleFrame.width() - 48, 1), 1280);
    const int height = std::min(std::max(visibleFrame.height() - 48, 1), 820);
    return {visibleFrame.x() + (visibleFrame.width() - width) / 2, visibleFrame.y() + (visibleFrame.height() - height) / 2, width, height};
}

GameOverlayPanel *GameOverlayController::preparePanel()
{
    if (!m_model)
        return nullptr;
    // Returning early also keeps the connections below from being made a second time.
    if (m_panel)
        return m_panel.get();
    if (!m_makePanel)
        return nullptr;
    m_panel = m_makePanel();
    if (!m_panel) {
        qCWarning(Log::app) << "The game overlay's view could not be made";
        return nullptr;
    }
    GameOverlayPanel &panel = *m_panel;
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.setTitle(QStringLiteral("Ombrix Game Overlay"));
    // Read by Qt's xcb platform when it creates the window: WM_WINDOW_ROLE.
    panel.setProperty("_q_xcb_wm_window_role", QByteArrayLiteral("ombrix-game-overlay"));
    // The alpha channel has to be asked for before the native window exists, or the transparent
    // colour would not let the game show through.
    QSurfaceFormat format = panel.format();
    format.setAlphaBufferSize(8);
    panel.setFormat(format);
    panel.setColor(Qt::transparent);
    panel.setResizeMode(QQuickView::SizeRootObjectToView);
    panel.setGeometry(0, 0, 1280, 820);
    panel.onDismiss = [self = QPointer(this)] {
        if (self)
            self->hide();
    };
    // Creates the native window, after the role.
    X11Window::setStates(panel, overlayStates, true);

    connect(&panel, &GameOverlayPanel::exposureChanged, this, [this] {
        // Finishes the activation that show left pending. The flag is cleared first, so a later
        // exposure change does not ask for the focus again.
        if (m_activationPending && m_panel->isExposed()) {
            m_activationPending = false;
            X11Window::requestActivation(*m_panel);
        }
        updateVisibility();
    });
    connect(&panel, &QWindow::visibleChanged, this, &GameOverlayController::updateVisibility);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        m_applicationState = state;
        updateVisibility();
    });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &GameOverlayController::keepDialogAbove);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
        // Once Qt has finished moving windows off the removed screen.
        MainThread::post(this, [this] {
            // Tested when the posted call runs, as the overlay may have been hidden since the
            // screen went.
            if (m_model && m_model->isGameOverlayVisible() && m_panel->isVisible())
                place();
        });
    });
    return m_panel.get();
}

// Needs a panel. False, with the geometry untouched, when there is no screen.
bool GameOverlayController::place()
{
    QScreen *screen = screenUnderPointer();
    if (!screen)
        return false;
    m_panel->setGeometry(panelFrame(screen->availableGeometry()));
    return true;
}

void GameOverlayController::show()
{
    if (!m_model)
        return;
    GameOverlayPanel *panel = preparePanel();
    // Leaves before the model or the activation policy is touched, so a failed show has nothing to
    // undo.
    if (!panel || !place())
        return;
    // The policy to restore is noted only when the switch from regular to accessory succeeded. A
    // show that finds another policy leaves an earlier note as it is.
    if (m_activationPolicy.current && m_activationPolicy.set && m_activationPolicy.current() == ActivationPolicy::regular
        && m_activationPolicy.set(ActivationPolicy::accessory))
        m_activationPolicyToRestore = ActivationPolicy::regular;
    // Set before the window is shown, so updateVisibility already finds it true when the window's
    // signals arrive.
    m_model->setIsGameOverlayVisible(true);
    // Window managers drop the states when a window is withdrawn.
    if (!panel->isVisible())
        X11Window::setStates(*panel, overlayStates, true);
    panel->show();
    panel->raise();
    panel->requestActivate();
    // As a user's request, so the window manager lets it take the focus from
    // the game; only a mapped window can be activated.
    if (panel->isExposed())
        X11Window::requestActivation(*panel);
    else
        m_activationPending = true;
    // Settles the flags also when the panel was already up and no signal follows.
    updateVisibility();
}

// Uses the panel without a test, so callers check it first. One blocker is enough: an attached
// sheet, a modal window of the application or the optional hook.
bool GameOverlayController::dialogBlocks() const
{
    return m_panel->hasSheetAttached() || QGuiApplication::modalWindow() || (m_dialogBlocksHide && m_dialogBlocksHide());
}

void GameOverlayController::hide()
{
    if (!m_panel || dialogBlocks())
        return;
    // The flags go before the window does: a signal sent by the window's hide then works out as
    // not presented and cannot start the statistics again.
    if (m_model) {
        m_model->setIsGameOverlayVisible(false);
        m_model->setIsGameOverlayPresented(false);
        m_model->endStatisticsUpdates(statisticsConsumer);
    }
    // Otherwise an activation still waiting would be sent at the next exposure.
    m_activationPending = false;
    m_panel->hide();
    // The exchange empties the note, so a second hide does not set the policy again.
    if (const std::optional<ActivationPolicy> policy = std::exchange(m_activationPolicyToRestore, std::nullopt);
        policy && m_activationPolicy.set)
        m_activationPolicy.set(*policy);
}

void GameOverlayController::toggle()
{
    if (m_model && m_model->isGameOverlayVisible())
        hide();
    else
        show();
}

void GameOverlayController::updateVisibility()
{
    if (!m_model || !m_panel)
        return;
    const bool presented
        = m_model->isGameOverlayVisible() && m_panel->isVisible() && m_panel->isExposed() && m_applicationState != Qt::ApplicationHidden;
    // Runs on each exposure, visibility or application change, so the model gets repeated begin
    // and end calls for the same consumer and must tolerate them.
    m_model->setIsGameOverlayPresented(presented);
    if (presented)
        m_model->beginStatisticsUpdates(statisticsConsumer);
    else
        m_model->endStatisticsUpdates(statisticsConsumer);
}

void GameOverlayController::keepDialogAbove(QWindow *focus)
{
    if (!m_model || !m_model->isGameOverlayVisible() || !m_panel || !focus || focus == m_panel.get())
        return;
    const Qt::WindowType type = focus->type();
    // A dialog, a sheet or a modal window counts whatever its parent; a plain window counts only
    // when the panel is its transient parent.
    const bool dialog = type == Qt::Dialog || type == Qt::Sheet || focus->isModal() || focus == QGuiApplication::modalWindow()
        || (type == Qt::Window && focus->transientParent() == m_panel.get());
    if (!dialog)
        return;
    // A dialog of another window keeps its parent: window modality follows it.
    if (!focus->transientParent())
        focus->setTransientParent(m_panel.get());
    // The panel itself stays on top, so a dialog without the same hint could end up beneath it.
    if (!focus->flags().testFlag(Qt::WindowStaysOnTopHint))
        focus->setFlag(Qt::WindowStaysOnTopHint);
    focus->raise();
}
