#pragma once

#include "theme/product_palette.h"

#include <QString>

#include <optional>

// Turns the user's main and contrast colours into the "Custom Theme"
// palette. The main colour's hue tints every surface, line and text colour;
// the contrast colour's hue makes the accent family. Lightness and chroma
// are fixed per role in Oklab, so any pair gives a dark theme, and the
// accent is lightened until it reaches 4.5:1 against the lightest surface
// and the dark accent. Pure: same inputs, same palette; any thread.
namespace CustomThemeGenerator {

// A 7-character text that parses as a colour, as upper-case "#RRGGBB".
std::optional<QString> normalize(const QString &text);

// The "Custom Theme" palette, or the "Pine" preset when either colour is
// not a valid "#RRGGBB".
ProductPalette generate(const QString &main, const QString &contrast);

// Oklab lightness, chroma and hue (radians) as "#RRGGBB"; a colour outside
// sRGB loses chroma, keeping lightness and hue, until it fits.
QString tone(double lightness, double chroma, double hue);

} // namespace CustomThemeGenerator
