/*
 * Builds the sidebar's display values as one snapshot and publishes it as a whole. Signals from
 * the model and its settings store all lead to update(), which derives a fresh State, compares it
 * with the held one and emits a single changed() for all the properties when they differ. Before a
 * model is set, the snapshot comes from default appearance settings and placeholder hints.
 */
#include "workspace_sidebar_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/platform_texts.h"
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"
#include "workspace_shell.h"

#include <array>

namespace {

// The text of a binding for `action`; empty when none is set.
QString bindingText(const AppModel &model, HotkeyAction action)
{
    const HotkeyBindings &hotkeys = model.settings().hotkeys();
    const auto binding = hotkeys.find(action);
    return binding == hotkeys.end() ? QString() : binding->second.displayString();
}

} // namespace

// derive() runs while members are still being initialised and reads m_model. That works because
// m_model is declared before m_state and is already null by then; the declaration order must stay.
WorkspaceSidebarModel::WorkspaceSidebarModel(QObject *parent)
    : QObject(parent)
    , m_state(derive())
{ }

void WorkspaceSidebarModel::setAppModel(AppModel *model)
{
    // The first model wins: null or a second model is ignored, so the connections below are made
    // once and never need undoing.
    if (m_model || !model)
        return;
    m_model = model;
    connect(model, &AppModel::captureChanged, this, &WorkspaceSidebarModel::update);
    connect(model, &AppModel::statusTextChanged, this, &WorkspaceSidebarModel::update);
    connect(&model->settings(), &SettingsStore::hotkeysChanged, this, &WorkspaceSidebarModel::update);
    connect(&model->settings(), &SettingsStore::appearanceChanged, this, &WorkspaceSidebarModel::update);
    Q_EMIT appModelChanged();
    update();
}

QString WorkspaceSidebarModel::brandCaption()
{
    return PlatformTexts::recorderCaption.shown();
}

QVariantList WorkspaceSidebarModel::pageItems()
{
    // Symbols pair with pages by position, so a new or moved page needs the same edit here; with
    // more pages than symbols the loop would index past the end.
    static constexpr std::array symbols {"record.circle", "rectangle.stack", "slider.horizontal.below.rectangle", "gearshape"};
    QVariantList items;
    const auto pages = EnumText::allCases<WorkspacePage>();
    for (std::size_t i = 0; i < pages.size(); ++i)
        items.append(QVariantMap {{QStringLiteral("title"), rawValue(pages[i])}, {QStringLiteral("symbol"), QLatin1String(symbols[i])}});
    return items;
}

void WorkspaceSidebarModel::toggleGameOverlay()
{
    if (!m_model)
        return;
    if (GameOverlayController *overlay = m_model->gameOverlay())
        overlay->toggle();
}

WorkspaceSidebarModel::State WorkspaceSidebarModel::derive() const
{
    const AppearanceSettings appearance = m_model ? m_model->settings().appearance() : AppearanceSettings {};
    const ProductPalette palette = appearance.palette();
    State state;
    state.logoTreatment = EnumText::toString(appearance.logoTreatment);
    state.logoBase = toQColor(palette.logoBase());
    state.logoDetail = toQColor(palette[ThemeToken::detail]);
    // The logo values above are filled in either case; here isRunning stays false and the status
    // text empty.
    if (!m_model) {
        state.saveHint = QStringLiteral("Set a save shortcut in Settings");
        state.overlayHint = QStringLiteral("Set an overlay shortcut in Settings");
        return state;
    }
    state.isRunning = m_model->capture().state().kind == CaptureControl::State::Kind::running;
    // While the buffer runs, a new model status leaves this text as it is, so update() finds no
    // difference and emits nothing for it.
    state.statusText = state.isRunning ? QStringLiteral("Buffer is running") : m_model->statusText();
    const QString save = bindingText(*m_model, HotkeyAction::saveReplay);
    // The save hint puts a label before the binding's text, while the overlay hint below shows the
    // binding alone.
    state.saveHint = save.isEmpty() ? QStringLiteral("Set a save shortcut in Settings") : QStringLiteral("Save replay  ") + save;
    const QString overlay = bindingText(*m_model, HotkeyAction::toggleGameOverlay);
    state.overlayHint = overlay.isEmpty() ? QStringLiteral("Set an overlay shortcut in Settings") : overlay;
    return state;
}

void WorkspaceSidebarModel::update()
{
    State state = derive();
    if (state == m_state)
        return;
    m_state = std::move(state);
    Q_EMIT changed();
}
