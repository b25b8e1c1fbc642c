/*
 * Turns the stored appearance into the palette and density that views read, and keeps both in step
 * with the settings store. After construction, apply is the only place either value changes:
 * setAppModel runs it once at once, and its connection runs it again on each appearanceChanged.
 * Colours are looked up in the held palette on every call, so paletteChanged is all a view needs
 * to hear.
 */
#include "Kelvane/ui/product_theme.h"

#include "Kelvane/app/settings_store.h"
#include "theme/product_icon.h"

#include <QFontDatabase>
#include <QQmlEngine>

ProductTheme::ProductTheme(QObject *parent)
    : QObject(parent)
    , m_palette(AppearanceSettings {}.palette())
{ }

ProductTheme &ProductTheme::shared()
{
    // Never destroyed: QML may hold it until the very end.
    static ProductTheme *const theme = [] {
        auto *made = new ProductTheme;
        // With no QObject parent, an object handed to QML could otherwise be claimed and collected
        // by the JavaScript engine.
        QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
        return made;
    }();
    return *theme;
}

void ProductTheme::setAppModel(AppModel *model)
{
    if (model == m_model)
        return;
    // Must precede the new connection: an old model left connected would still trigger apply.
    disconnect(m_observation);
    m_model = model;
    if (m_model)
        m_observation
            = connect(&m_model->settings(), &SettingsStore::appearanceChanged, this, [this] { apply(m_model->settings().appearance()); });
    Q_EMIT appModelChanged();
    apply(m_model ? m_model->settings().appearance() : AppearanceSettings {});
}

QColor ProductTheme::color(ThemeToken token) const
{
    return toQColor(m_palette[token]);
}

QString ProductTheme::fontFamily()
{
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

QFont ProductTheme::font()
{
    QFont font(fontFamily());
    font.setPixelSize(baseFontSize);
    return font;
}

void ProductTheme::apply(const AppearanceSettings &appearance)
{
    // The exact-case "Custom Theme" rule and the preset fallback live there.
    ProductPalette palette = appearance.palette();
    const bool paletteMoved = !(palette == m_palette);
    const bool densityMoved = appearance.density != m_density;
    // Both members are stored before either signal, so a paletteChanged handler already reads the
    // new density.
    m_palette = std::move(palette);
    m_density = appearance.density;
    if (paletteMoved)
        Q_EMIT paletteChanged();
    if (densityMoved)
        Q_EMIT densityChanged();
}
