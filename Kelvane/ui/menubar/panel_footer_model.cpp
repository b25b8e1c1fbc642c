/*
 * Builds the rows of a panel's footer and carries out the one that is activated. update() rebuilds
 * the whole list when the hotkeys or the update controller's state change. That controller is the
 * one given to setUpdates() or else the app model's own; updates() makes the choice, and follow()
 * subscribes to the result. A row's action string comes back through activate(), which passes it
 * to the game overlay, the shell or the update controller.
 */
#include "Kelvane/ui/menubar/panel_footer_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/base/platform_texts.h"

#include <utility>

namespace {

// `keys`: the panel's own key sequence for the row, which its shortcut
// text shows; none where that text is a desktop-wide hotkey or there is none.
QVariantMap row(const QString &action, const QString &title, const QString &symbol, const QString &shortcut = {}, bool enabled = true,
    const QString &keys = {})
{
    // These keys are the same names the constructor gives to PanelListModel, so a key added here
    // belongs there too.
    return {
        {QStringLiteral("action"), action},
        {QStringLiteral("isDivider"), false},
        {QStringLiteral("title"), title},
        {QStringLiteral("symbol"), symbol},
        {QStringLiteral("shortcut"), shortcut},
        {QStringLiteral("isEnabled"), enabled},
        {QStringLiteral("keys"), keys},
    };
}

// A row whose shortcut text is a key of the panel's own.
QVariantMap keyedRow(const QString &action, const QString &title, const QString &symbol, const PlatformTexts::Text &keys)
{
    return row(action, title, symbol, keys.shown(), true, keys.shown());
}

QVariantMap divider()
{
    // Starting from row() gives the divider the full set of keys; the insert then replaces the
    // false under isDivider. Its empty action matches nothing in activate().
    QVariantMap divider = row(QString(), QString(), QString(), QString(), false);
    divider.insert(QStringLiteral("isDivider"), true);
    return divider;
}

} // namespace

PanelFooterModel::PanelFooterModel(QObject *parent)
    : QObject(parent)
    , m_rows(new PanelListModel({"action", "isDivider", "title", "symbol", "shortcut", "isEnabled", "keys"}, this))
{
    update();
}

PanelFooterModel::~PanelFooterModel() = default;

void PanelFooterModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    connect(&model->settings(), &SettingsStore::hotkeysChanged, this, &PanelFooterModel::update);
    // A controller given earlier through setUpdates() is already followed and takes precedence, so
    // the model's own is connected only when there is none.
    if (!m_updates)
        follow(model->updates());
    Q_EMIT appModelChanged();
    update();
}

void PanelFooterModel::setUpdates(AppUpdateController *updates)
{
    if (m_updates == updates)
        return;
    // Here updates() still gives the controller in effect until now, which may be the app model's,
    // so this must run before m_updates is assigned. The this-> is needed because the parameter
    // hides the method.
    if (AppUpdateController *before = this->updates())
        disconnect(before, nullptr, this, nullptr);
    m_updates = updates;
    // Resolved again after the assignment: setting null falls back to the app model's controller,
    // which is then followed again, or to nothing without a model.
    if (AppUpdateController *now = this->updates())
        follow(*now);
    update();
}

// Null only when no controller was set and there is no app model, so callers have to check.
AppUpdateController *PanelFooterModel::updates() const
{
    if (m_updates)
        return m_updates;
    return m_model ? &m_model->updates() : nullptr;
}

void PanelFooterModel::follow(AppUpdateController &updates)
{
    connect(&updates, &AppUpdateController::isAvailableChanged, this, &PanelFooterModel::update);
    connect(&updates, &AppUpdateController::canCheckChanged, this, &PanelFooterModel::update);
}

void PanelFooterModel::setShell(ShellContext *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    Q_EMIT shellChanged();
}

void PanelFooterModel::update()
{
    QString overlayShortcut;
    bool hasUpdater = false;
    bool canCheck = false;
    if (m_model) {
        const HotkeyBindings &hotkeys = m_model->settings().hotkeys();
        if (const auto binding = hotkeys.find(HotkeyAction::toggleGameOverlay); binding != hotkeys.end())
            overlayShortcut = binding->second.displayString();
    }
    if (const AppUpdateController *controller = updates()) {
        hasUpdater = controller->isAvailable();
        canCheck = controller->canCheck();
    }
    QList<QVariantMap> rows {
        row(QStringLiteral("gameOverlay"), QStringLiteral("Game overlay"), QStringLiteral("gamecontroller"), overlayShortcut),
        row(QStringLiteral("clips"), QStringLiteral("Open Clips"), QStringLiteral("film.stack")),
        keyedRow(QStringLiteral("settings"), QStringLiteral("Settings…"), QStringLiteral("gearshape"), PlatformTexts::settingsShortcut),
    };
    // Without an available updater the row is left out, giving six rows instead of seven. With one
    // that cannot check at the moment, the row stays but is disabled.
    if (hasUpdater)
        rows.append(row(QStringLiteral("updates"), QStringLiteral("Check for Updates…"), QStringLiteral("arrow.triangle.2.circlepath"),
            QString(), canCheck));
    rows.append(divider());
    rows.append(row(QStringLiteral("about"), QStringLiteral("About Ombrix"), QStringLiteral("info.circle")));
    rows.append(keyedRow(QStringLiteral("quit"), QStringLiteral("Quit Ombrix"), QStringLiteral("power"), PlatformTexts::quitShortcut));
    m_rows->assign(std::move(rows));
}

void PanelFooterModel::activate(const QString &action)
{
    if (action == QLatin1String("gameOverlay")) {
        if (m_model) {
            if (GameOverlayController *overlay = m_model->gameOverlay())
                overlay->toggle();
        }
    } else if (action == QLatin1String("clips") || action == QLatin1String("settings") || action == QLatin1String("about")) {
        // The action doubles as the window identifier, so renaming one of these three row actions
        // also changes which window is requested.
        if (m_shell)
            m_shell->openWindow(action);
    } else if (action == QLatin1String("updates")) {
        AppUpdateController *controller = updates();
        // The controller is asked again because the row's isEnabled only reflects the last
        // update().
        if (controller && controller->isAvailable() && controller->canCheck())
            controller->checkForUpdates();
    } else if (action == QLatin1String("quit")) {
        if (m_shell)
            m_shell->requestQuit();
    }
}
