/*
 * Builds a whole palette from two colours by working in Oklab, where lightness, chroma and hue can
 * be set separately. The inputs are normalised, converted to polar form, and then each surface,
 * text and accent colour is made by tone() from a fixed lightness and a limited chroma. tone()
 * converts back to sRGB and lowers the chroma when the result would not fit. The accent is
 * searched for last, because it is measured against two of the colours made before it.
 */
#include "theme/custom_theme_generator.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Triple = std::array<double, 3>;

// The published Oklab reference matrices.
Triple lab(const ThemeColor &color)
{
    const double r = ThemeColor::linear(color.red);
    const double g = ThemeColor::linear(color.green);
    const double b = ThemeColor::linear(color.blue);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {
        0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
        1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
        0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s,
    };
}

double cube(double x)
{
    return x * x * x;
}

// Linear sRGB, unclamped.
Triple rgb(double lightness, double chroma, double hue)
{
    // Undoes polar() and then lab(): hue and chroma become two axes again, and cubing reverses the
    // cube roots.
    const double a = chroma * std::cos(hue);
    const double b = chroma * std::sin(hue);
    const double l = cube(lightness + 0.3963377774 * a + 0.2158037573 * b);
    const double m = cube(lightness - 0.1055613458 * a - 0.0638541728 * b);
    const double s = cube(lightness - 0.0894841775 * a - 1.2914855480 * b);
    return {
        4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
        -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
        -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s,
    };
}

bool inGamut(const Triple &color)
{
    // The small margin keeps rounding errors in the matrices from rejecting colours on the edge,
    // such as pure white.
    return std::ranges::all_of(color, [](double c) { return c >= -0.0000001 && c <= 1.0000001; });
}

int encodedByte(double linear)
{
    // The sRGB transfer curve, straight near black and a power above it: linear 0.5 encodes to
    // about 0.735, which gives byte 188.
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    // Written as a negation so that NaN also ends up as 0 and never reaches the integer
    // conversion.
    if (!(encoded > 0))
        return 0;
    // Halves to even.
    return int(std::nearbyint(std::min(encoded, 1.0) * 255));
}

struct Polar
{
    double lightness;
    double chroma;
    double hue;
};

Polar polar(const QString &hex)
{
    // Dereferenced without a check, so callers must pass text that normalize() has accepted.
    const auto [l, a, b] = lab(*ThemeColor::fromHex(hex));
    return {l, std::hypot(a, b), std::atan2(b, a)};
}

double contrast(const QString &a, const QString &b)
{
    return ThemeColor::fromHex(a)->contrast(*ThemeColor::fromHex(b));
}

} // namespace

namespace CustomThemeGenerator {

std::optional<QString> normalize(const QString &text)
{
    if (text.size() != 7)
        return std::nullopt;
    const auto color = ThemeColor::fromHex(text);
    if (!color)
        return std::nullopt;
    return color->hex();
}

QString tone(double lightness, double chroma, double hue)
{
    Triple color = rgb(lightness, chroma, hue);
    if (!inGamut(color)) {
        double low = 0;
        double high = chroma;
        // Halves the range of chroma with lightness and hue fixed. `low` moves only to values that
        // fit, so it is the one used afterwards; 20 halvings shrink a range of 0.2 to about
        // 0.0000002.
        for (int step = 0; step < 20; ++step) {
            const double middle = (low + high) / 2;
            if (inGamut(rgb(lightness, middle, hue)))
                low = middle;
            else
                high = middle;
        }
        color = rgb(lightness, low, hue);
    }
    return QString::asprintf("#%02X%02X%02X", encodedByte(color[0]), encodedByte(color[1]), encodedByte(color[2]));
}

ProductPalette generate(const QString &mainText, const QString &contrastText)
{
    const auto main = normalize(mainText);
    const auto contrastColor = normalize(contrastText);
    if (!main || !contrastColor)
        return ProductPalette::named(u"Pine");

    const Polar m = polar(*main);
    const Polar c = polar(*contrastColor);
    // Lets the surfaces follow the main colour slightly: lightness 0.7 shifts them by 0.005, so
    // the background goes from 0.18 to 0.185.
    const double shift = (m.lightness - 0.5) * 0.025;
    // A chroma of 0.1 gives 0.023, while 0.2 would give 0.046 and is held at 0.035, so vivid
    // colours still make quiet surfaces.
    const double k = std::min(m.chroma * 0.23, 0.035);

    const QString background = tone(0.18 + shift, 0.65 * k, m.hue);
    const QString sidebar = tone(0.195 + shift, 0.72 * k, m.hue);
    const QString panel = tone(0.23 + shift, k, m.hue);
    const QString raised = tone(0.29 + shift, 1.15 * k, m.hue);
    const QString field = tone(0.205 + shift, 0.8 * k, m.hue);
    const QString line = tone(0.37 + shift, k, m.hue);
    const QString lineStrong = tone(0.49 + shift, k, m.hue);
    const QString text = tone(0.94, 0.006, m.hue);
    const QString muted = tone(0.79, 0.012, m.hue);
    const QString dim = tone(0.74, 0.014, m.hue);
    const QString accentDeep = tone(0.34, std::min(c.chroma, 0.06), c.hue);
    const QString signal = tone(0.92, std::min(c.chroma, 0.035), c.hue);
    const QString logo = tone(0.78, std::min(m.chroma, 0.14), m.hue);

    // The user's colour first, then lighter tones of its hue, until it
    // reads against both the lightest surface and the dark accent.
    const auto passes
        = [&](const QString &candidate) { return contrast(candidate, raised) >= 4.5 && contrast(candidate, accentDeep) >= 4.5; };
    QString candidate = *contrastColor;
    // A dark colour of lightness 0.3 that fails jumps straight to 0.6, and the search climbs from
    // there in steps of 0.005.
    double lightness = std::max(c.lightness, 0.6);
    // NaN needs its own test, because the negated comparison is true for it and the loop could go
    // on forever.
    while (!passes(candidate) && !(lightness > 0.995) && !std::isnan(lightness)) {
        candidate = tone(lightness, c.chroma, c.hue);
        lightness += 0.005;
    }
    // Tested again because the loop also ends when the lightness runs out; white then takes over.
    const QString accent = passes(candidate) ? candidate : QStringLiteral("#FFFFFF");

    // The colours are passed by position and are all strings, so a swapped pair would still
    // compile.
    return ProductPalette(QStringLiteral("Custom Theme"),
        {background, sidebar, panel, raised, field, line, lineStrong, text, muted, dim, accent, accentDeep, signal,
            accent + QStringLiteral("20"), accent},
        logo);
}

} // namespace CustomThemeGenerator
