/*
 * Keeps the current palette as QColor values, one per theme token, recomputed whenever the
 * appearance settings change.
 */
#include "Kelvane/app/shell_appearance.h"

#include "Kelvane/app/settings_store.h"
#include "theme/product_icon.h"

ShellAppearance::ShellAppearance(SettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    update();
    connect(&m_settings, &SettingsStore::appearanceChanged, this, [this] {
        // Copied first because update() overwrites m_colors in place.
        const auto before = m_colors;
        update();
        // A change of density or logo alone leaves the palette as it was.
        if (m_colors != before)
            Q_EMIT paletteChanged();
    });
}

void ShellAppearance::update()
{
    const ProductPalette palette = m_settings.appearance().palette();
    for (ThemeToken token : allThemeTokens) {
        const ThemeColor &c = palette[token];
        // The token's numeric value is the index, so m_colors needs a slot for each one.
        m_colors[std::size_t(token)] = toQColor(c);
    }
}
