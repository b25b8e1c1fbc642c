/*
 * Holds the built-in palettes as hexadecimal text and turns them into colours. The first call to
 * presets() builds the whole list through the constructor, which stops the program at a text that
 * does not parse, so one bad entry shows up whichever preset was wanted. Lookups by name go
 * through that same list and hand out references into it.
 */
#include "theme/product_palette.h"

#include <QtGlobal>

namespace {

using Values = std::array<QString, themeTokenCount>;

// Stored exactly as designed: lower-case digits, glow with an alpha byte.
// clang-format off
std::vector<ProductPalette> makePresets()
{
    // Position decides the role, so each row must follow ThemeToken order. The fourteenth text is
    // glow: its ending 20 is an alpha of 32/255, about 0.125. A row with too few texts still
    // compiles and leaves blank ones at its end, at which the constructor stops the program. No
    // logo colour is passed, so logoBase() falls back to the accent.
    const auto preset = [](const char *name, Values values) { return ProductPalette(QString::fromLatin1(name), values); };
    return {
        preset("Pine", {"#0e1411", "#101712", "#141e18", "#1e2c21", "#101811", "#2d4033", "#4a6351", "#e7ede4", "#aab8a8", "#8e9f8d", "#b0cda8", "#3a5e42", "#d1e1bd", "#80aa7220", "#e4a285"}),
        preset("Ember", {"#15120f", "#171410", "#1e1914", "#30241c", "#17130f", "#44382c", "#6b5140", "#ede6d8", "#bfae9b", "#a59382", "#d59b7b", "#77513b", "#e8c19b", "#ce8f6720", "#f08079"}),
        preset("Dune", {"#17160f", "#19180f", "#211f16", "#302c1e", "#19180f", "#46422c", "#696141", "#eee9d7", "#c0b79b", "#a89f81", "#d1be86", "#77633a", "#e7d7a9", "#c3a96420", "#91c7d2"}),
        preset("Fjord", {"#10161a", "#11191e", "#172128", "#20313b", "#111a20", "#30434d", "#4c6773", "#e4ebed", "#a8b9c0", "#8b9fa9", "#a4c6d0", "#3d6572", "#cadfe0", "#77aabd20", "#e8b18c"}),
        preset("Heather", {"#17141a", "#19161d", "#211c27", "#302637", "#19151f", "#44384d", "#685473", "#ede7ef", "#bcaec2", "#a493ac", "#c8afd0", "#70547a", "#e3cde3", "#b48ac820", "#bbcf91"}),
        preset("Moss", {"#14170f", "#161a10", "#1d2215", "#2b321e", "#151a10", "#3b452b", "#5b6b3f", "#e8eddb", "#b4bda0", "#99a783", "#bccb91", "#627443", "#dae3b6", "#a5bc6920", "#c7b2e5"}),
        preset("Tide", {"#0d1818", "#0f1b1b", "#132323", "#1c3332", "#0f1c1c", "#294b48", "#436e68", "#e0eeea", "#a5bfb7", "#89a89e", "#91c9ba", "#336f61", "#c0e1ce", "#57ad9420", "#ed9d8c"}),
        preset("Canyon", {"#1d1510", "#201811", "#2a1e15", "#3d2c1f", "#1e1610", "#55402c", "#7d6042", "#f0e7d6", "#c8b39a", "#ae987d", "#dfb17e", "#89623a", "#eed2a6", "#d99b5120", "#80c9c4"}),
        preset("Glacier", {"#11171e", "#131b23", "#19232e", "#233241", "#131d27", "#34485e", "#506d85", "#e5edf4", "#aebfce", "#91a6ba", "#b0cfe8", "#416680", "#d3e5f0", "#83b5dc20", "#e7b36f"}),
        preset("Redwood", {"#180f12", "#1c1216", "#24171d", "#35212a", "#1b1116", "#4b303c", "#745060", "#f0e2e7", "#c5aab5", "#ac909d", "#d39b9c", "#82525b", "#ebc6bf", "#c9819020", "#a7c693"}),
        preset("Obsidian", {"#08090a", "#0a0b0d", "#111316", "#1a1d22", "#0b0d10", "#2b3038", "#48515c", "#e8eaed", "#aeb5be", "#929ba7", "#b7bdc8", "#4b5562", "#dbe0e6", "#9ba7bd12", "#d8a57e"}),
        preset("Blackwater", {"#060d0e", "#081112", "#0b1719", "#122326", "#081315", "#233d42", "#3c5e64", "#dfecea", "#a1b9b6", "#839f9d", "#8fb9b3", "#365f60", "#c5dbd2", "#5c9b9814", "#bdabd5"}),
    };
}
// clang-format on

} // namespace

ProductPalette::ProductPalette(QString name, const std::array<QString, themeTokenCount> &values, const std::optional<QString> &logoMain)
    : name(std::move(name))
{
    for (std::size_t i = 0; i < themeTokenCount; ++i) {
        const auto color = ThemeColor::fromHex(values[i]);
        // The message needs this->name: the parameter of that name hides the member and has
        // already been moved from.
        if (!color)
            qFatal("Palette %s: %s is no colour", qPrintable(this->name), qPrintable(values[i]));
        colors[i] = *color;
    }
    if (logoMain)
        this->logoMain = ThemeColor::fromHex(*logoMain);
}

const std::vector<ProductPalette> &ProductPalette::presets()
{
    // Built on first use and not changed afterwards, so references to its elements stay valid
    // until the program's static objects are destroyed.
    static const std::vector<ProductPalette> list = makePresets();
    return list;
}

const ProductPalette &ProductPalette::named(QStringView name)
{
    const auto &list = presets();
    for (const ProductPalette &palette : list) {
        // The whole name must match: "PINE" finds Pine, but "Pine " with a trailing space does
        // not.
        if (QStringView(palette.name).compare(name, Qt::CaseInsensitive) == 0)
            return palette;
    }
    // An unknown name ends here too, "Custom Theme" among them, since the list holds only presets.
    // Reordering the table would change this fallback.
    return list.front();
}
