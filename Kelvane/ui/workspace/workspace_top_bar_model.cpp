/*
 * Mirrors the stored theme name and the capture state for the top bar, and writes palette choices
 * back to the settings store. Model signals run update(), which refreshes the two cached values
 * and signals each one separately. The palette list is the shared index space: paletteIndex()
 * finds a place in it, choosePalette() takes one.
 */
#include "workspace_top_bar_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/platform_texts.h"
#include "theme/appearance_settings.h"
#include "theme/product_palette.h"

WorkspaceTopBarModel::WorkspaceTopBarModel(QObject *parent)
    : QObject(parent)
    , m_themeName(AppearanceSettings {}.themeName)
{ }

void WorkspaceTopBarModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    connect(model, &AppModel::captureChanged, this, &WorkspaceTopBarModel::update);
    connect(&model->settings(), &SettingsStore::appearanceChanged, this, &WorkspaceTopBarModel::update);
    Q_EMIT appModelChanged();
    update();
}

QString WorkspaceTopBarModel::caption()
{
    return PlatformTexts::nativeRecorder.shown();
}

QStringList WorkspaceTopBarModel::paletteNames()
{
    QStringList names;
    for (const ProductPalette &palette : ProductPalette::presets())
        names.append(palette.name);
    names.append(AppearanceSettings::customName);
    return names;
}

int WorkspaceTopBarModel::paletteIndex() const
{
    // An exact match is tried over the whole list first, so it beats an earlier entry that differs
    // only in case. The second pass stops before the last entry, the custom one: with five names
    // it tries indexes 0 to 3.
    const QStringList names = paletteNames();
    if (const qsizetype exact = names.indexOf(m_themeName); exact >= 0)
        return int(exact);
    // The appearance takes a preset's name in any letter case; the custom
    // theme only exactly.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        if (names[i].compare(m_themeName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void WorkspaceTopBarModel::choosePalette(int index)
{
    const QStringList names = paletteNames();
    if (!m_model || index < 0 || index >= names.size())
        return;
    // Edits a copy of the whole appearance so its other fields are stored back unchanged. The
    // cached name is left alone here; update() refreshes it on appearanceChanged.
    AppearanceSettings appearance = m_model->settings().appearance();
    appearance.themeName = names[index];
    m_model->settings().setAppearance(appearance);
}

void WorkspaceTopBarModel::update()
{
    if (!m_model)
        return;
    const QString themeName = m_model->settings().appearance().themeName;
    if (themeName != m_themeName) {
        m_themeName = themeName;
        Q_EMIT themeNameChanged();
    }
    const bool running = m_model->capture().state().kind == CaptureControl::State::Kind::running;
    if (running != m_isRunning) {
        m_isRunning = running;
        Q_EMIT isRunningChanged();
    }
}
