#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// An sRGB colour, gamma-encoded components and alpha from 0 to 1. Every
// colour of the program is parsed from hexadecimal text, so every component
// is a multiple of 1/255. A value: any thread.
struct ThemeColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // "#RRGGBB" or "#RRGGBBAA", digits in either case, nothing trimmed.
    static std::optional<ThemeColor> fromHex(QStringView text);

    // "#RRGGBB" in upper-case digits, with the alpha byte appended unless
    // alpha is exactly 1.
    QString hex() const;

    // One gamma-encoded component to linear light (WCAG 2).
    static double linear(double component);
    // Relative luminance, 0 to 1; alpha is ignored.
    double luminance() const;
    // Contrast ratio, 1 to 21, symmetric.
    double contrast(const ThemeColor &other) const;

    bool operator==(const ThemeColor &) const = default;
};

// The fifteen colour roles every palette fills, in this order.
enum class ThemeToken {
    background,
    sidebar,
    panel,
    raised,
    field,
    line,
    lineStrong,
    text,
    muted,
    dim,
    accent,
    accentDeep,
    signal,
    glow,
    detail,
};

inline constexpr std::size_t themeTokenCount = 15;

inline constexpr std::array<ThemeToken, themeTokenCount> allThemeTokens {ThemeToken::background, ThemeToken::sidebar, ThemeToken::panel,
    ThemeToken::raised, ThemeToken::field, ThemeToken::line, ThemeToken::lineStrong, ThemeToken::text, ThemeToken::muted, ThemeToken::dim,
    ThemeToken::accent, ThemeToken::accentDeep, ThemeToken::signal, ThemeToken::glow, ThemeToken::detail};
