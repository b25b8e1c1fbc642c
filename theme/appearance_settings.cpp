/*
 * Turns the stored appearance choice into a palette and keeps its values in canonical form. Both
 * colour paths go through the generator's normalize, so accepted input and loaded records end up
 * in the same spelling.
 */
#include "theme/appearance_settings.h"

#include "theme/custom_theme_generator.h"

ProductPalette AppearanceSettings::palette() const
{
    if (themeName == customName)
        return CustomThemeGenerator::generate(customMain, customContrast);
    return ProductPalette::named(themeName);
}

bool AppearanceSettings::applyCustom(const QString &main, const QString &contrast)
{
    const auto normalMain = CustomThemeGenerator::normalize(main);
    const auto normalContrast = CustomThemeGenerator::normalize(contrast);
    if (!normalMain || !normalContrast)
        return false;
    customMain = *normalMain;
    customContrast = *normalContrast;
    themeName = customName;
    return true;
}

void JsonFields<AppearanceSettings>::normalise(AppearanceSettings &settings)
{
    if (settings.themeName != AppearanceSettings::customName)
        settings.themeName = ProductPalette::named(settings.themeName).name;
    // The colours are repaired separately: a bad main colour falls back to its default and leaves
    // a valid contrast colour alone, unlike applyCustom, which refuses the pair.
    settings.customMain = CustomThemeGenerator::normalize(settings.customMain).value_or(AppearanceSettings::defaultMain);
    settings.customContrast = CustomThemeGenerator::normalize(settings.customContrast).value_or(AppearanceSettings::defaultContrast);
}
