#pragma once

#include "theme/theme_color.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

// A named set of colours, one per ThemeToken. The twelve presets are built
// in; "Custom Theme" comes from CustomThemeGenerator. A value: any thread.
struct ProductPalette
{
    QString name;
    std::array<ThemeColor, themeTokenCount> colors; // in ThemeToken order
    std::optional<ThemeColor> logoMain; // the logo's own colour; none in every preset

    // From fifteen hexadecimal texts in ThemeToken order. Every text must
    // parse: the callers are the built-in table and the generator, so a
    // text that does not is a programming error and stops the program. A
    // logo text that does not parse gives no logo colour.
    ProductPalette(QString name, const std::array<QString, themeTokenCount> &values, const std::optional<QString> &logoMain = {});

    const ThemeColor &operator[](ThemeToken token) const { return colors[std::size_t(token)]; }
    // The logo colour, else the accent.
    ThemeColor logoBase() const { return logoMain.value_or((*this)[ThemeToken::accent]); }

    // The twelve presets in their fixed order, built once.
    static const std::vector<ProductPalette> &presets();
    // The preset of that name in any letter case, else the first ("Pine").
    static const ProductPalette &named(QStringView name);

    bool operator==(const ProductPalette &) const = default;
};
