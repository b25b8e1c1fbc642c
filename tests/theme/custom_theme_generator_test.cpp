/*
 * Pins down the palette generated from a main and a contrast colour. Known inputs are compared
 * with full or partial expected palettes, the accent is held to a contrast ratio of 4.5 on the
 * surfaces it is read against, and malformed input has to fall back to the Pine preset. The last
 * test calls the two helpers, tone() and normalize(), directly.
 */
#include "theme/custom_theme_generator.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The palette's colours in token order, as one line of text.
std::string hexes(const ProductPalette &palette)
{
    QStringList list;
    for (const ThemeColor &color : palette.colors)
        list.append(color.hex());
    return list.join(u' ').toStdString();
}

} // namespace

TEST(CustomThemeGenerator, DefaultColoursGiveTheirPalette)
{
    const ProductPalette palette = CustomThemeGenerator::generate(QStringLiteral("#28684E"), QStringLiteral("#E4A285"));
    EXPECT_EQ(palette.name, QStringLiteral("Custom Theme"));
    // The contrast colour passes as it is, so it is the accent.
    EXPECT_EQ(hexes(palette),
        "#0D1310 #0F1713 #151F1A #222F28 #111915 #37433D #57645D #E8ECEA #B4BDB8 #A3AEA8 #E4A285 #512D1D #FADED2 #E4A28520 #E4A285");
    ASSERT_TRUE(palette.logoMain);
    EXPECT_EQ(palette.logoMain->hex(), QStringLiteral("#88C8AA"));
    EXPECT_EQ(palette.logoBase().hex(), QStringLiteral("#88C8AA"));
    // Letter case in the input makes no difference to the palette.
    EXPECT_EQ(CustomThemeGenerator::generate(QStringLiteral("#28684e"), QStringLiteral("#e4a285")), palette);
}

TEST(CustomThemeGenerator, AnAccentThatDoesNotReadIsLightened)
{
    struct Case
    {
        const char *main;
        const char *contrast;
        const char *accent;
    };
    // The accent comes from the contrast colour. Each of these fails to reach 4.5 as given, so the
    // expected accent is a lighter one; both greys end at the same value.
    const Case cases[] = {
        {"#808080", "#808080", "#A1A1A1"}, // mid grey: a lighter grey
        {"#000000", "#000000", "#A1A1A1"}, // black has no chroma: a light grey
        {"#1E90FF", "#FF00FF", "#FF52FD"},
        {"#FFFFFF", "#203040", "#91A4B8"},
    };
    for (const Case &c : cases) {
        const ProductPalette palette = CustomThemeGenerator::generate(QString::fromLatin1(c.main), QString::fromLatin1(c.contrast));
        const ThemeColor accent = palette[ThemeToken::accent];
        EXPECT_EQ(accent.hex().toStdString(), c.accent) << c.main << " " << c.contrast;
        EXPECT_GE(accent.contrast(palette[ThemeToken::raised]), 4.5);
        EXPECT_GE(accent.contrast(palette[ThemeToken::accentDeep]), 4.5);
        // The glow is the accent with alpha 0x20 appended, which makes it the one token of nine
        // characters instead of seven.
        EXPECT_EQ(palette[ThemeToken::glow].hex(), accent.hex() + QStringLiteral("20"));
        EXPECT_EQ(palette[ThemeToken::detail], accent);
        for (const ThemeToken token : allThemeTokens) {
            const QString hex = palette[token].hex();
            EXPECT_EQ(hex.size(), token == ThemeToken::glow ? 9 : 7);
            EXPECT_EQ(hex, hex.toUpper());
        }
    }
}

TEST(CustomThemeGenerator, AnInvalidColourGivesPine)
{
    // One malformed colour is enough to discard the valid one beside it. The rows cover a missing
    // digit, an added alpha, a missing hash sign and letters that are not hex digits.
    const char *cases[][2] = {
        {"#28684", "#E4A285"},
        {"#28684E20", "#E4A285"},
        {"28684E", "#E4A285"},
        {"#28684E", "#E4A28"},
        {"#28684E", "#GGGGGG"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CustomThemeGenerator::generate(QString::fromLatin1(c[0]), QString::fromLatin1(c[1])), ProductPalette::named(u"Pine"))
            << c[0] << " " << c[1];
}

TEST(CustomThemeGenerator, ToneMapsIntoGamutKeepingLightnessAndHue)
{
    // No chroma: a neutral grey.
    const QString grey = CustomThemeGenerator::tone(0.5, 0, 2.0);
    // The hue has no effect here. 0.5 cubed is 0.125 in linear light, about 0.389 in sRGB, and
    // 0.389 x 255 rounds to 99, or 0x63.
    EXPECT_EQ(grey, QStringLiteral("#636363"));
    // Far outside sRGB: only the chroma goes.
    EXPECT_EQ(CustomThemeGenerator::tone(0.5, 0.4, 1.0), QStringLiteral("#954E00"));
    EXPECT_EQ(CustomThemeGenerator::normalize(QStringLiteral("#abcdef")), QStringLiteral("#ABCDEF"));
    // Neither an alpha pair nor the three-digit short form is accepted.
    EXPECT_EQ(CustomThemeGenerator::normalize(QStringLiteral("#abcdef00")), std::nullopt);
    EXPECT_EQ(CustomThemeGenerator::normalize(QStringLiteral("#abc")), std::nullopt);
}
