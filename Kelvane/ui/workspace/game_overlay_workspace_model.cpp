/*
 * Works out how far a workspace with a minimum size must shrink to fit the space it is given, and
 * keeps the toggle shortcut's text in step with the hotkey settings. The setters store the raw
 * size and emit one shared signal, after which the getters compute scale and layout size afresh.
 * The shortcut's text is cached instead, and updateShortcut() signals only when it differs.
 */
#include "game_overlay_workspace_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/settings_store.h"

#include <algorithm>
#include <cmath>

namespace {

// Infinity counts as zero too, so scale() and layoutSize() work with finite lengths only.
qreal usable(qreal length)
{
    return std::isfinite(length) && length > 0 ? length : 0;
}

} // namespace

GameOverlayWorkspaceModel::GameOverlayWorkspaceModel(QObject *parent)
    : QObject(parent)
{ }

void GameOverlayWorkspaceModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    connect(&model->settings(), &SettingsStore::hotkeysChanged, this, &GameOverlayWorkspaceModel::updateShortcut);
    Q_EMIT appModelChanged();
    updateShortcut();
}

qreal GameOverlayWorkspaceModel::scale(qreal width, qreal height)
{
    const qreal byHeight = usable(height) / workspaceMinimum.height();
    const qreal byWidth = usable(width) / workspaceMinimum.width();
    // For 520 x 680 the width decides: min(1, 0.5) = 0.5, and layoutSize() gives 1040 x 1360. The
    // lower bound keeps that function's divisor above zero.
    return std::min(std::max(byHeight < byWidth ? byHeight : byWidth, minimumScale), qreal(1));
}

QSizeF GameOverlayWorkspaceModel::layoutSize(qreal width, qreal height)
{
    const qreal factor = scale(width, height);
    return {usable(width) / factor, usable(height) / factor};
}

void GameOverlayWorkspaceModel::setAvailableWidth(qreal width)
{
    if (m_available.width() == width)
        return;
    m_available.setWidth(width);
    Q_EMIT geometryChanged();
}

void GameOverlayWorkspaceModel::setAvailableHeight(qreal height)
{
    if (m_available.height() == height)
        return;
    m_available.setHeight(height);
    Q_EMIT geometryChanged();
}

QString GameOverlayWorkspaceModel::toggleHint() const
{
    return m_shortcut.isEmpty() ? QStringLiteral("Overlay shortcut disabled") : m_shortcut + QStringLiteral(" to toggle");
}

void GameOverlayWorkspaceModel::backToGame()
{
    if (!m_model)
        return;
    if (GameOverlayController *overlay = m_model->gameOverlay())
        overlay->hide();
}

void GameOverlayWorkspaceModel::updateShortcut()
{
    QString shortcut;
    if (m_model) {
        const HotkeyBindings &hotkeys = m_model->settings().hotkeys();
        if (const auto binding = hotkeys.find(HotkeyAction::toggleGameOverlay); binding != hotkeys.end())
            shortcut = binding->second.displayString();
    }
    // The store's signal covers the hotkeys as a whole, so a change to another action's binding
    // ends here.
    if (shortcut == m_shortcut)
        return;
    m_shortcut = shortcut;
    Q_EMIT shortcutChanged();
}
