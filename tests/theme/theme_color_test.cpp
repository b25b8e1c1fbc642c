/*
 * Checks colour text parsing and writing, contrast values, and the built-in palettes that hold
 * such colours. The colour tests parse text, compare the resulting channels and then write the
 * text back. The palette tests read presets by index and by name, then build palettes directly to
 * see how the logo colour falls back. No state is shared between the tests, so they can run in any
 * order.
 */
#include "theme/product_palette.h"
#include "theme/theme_color.h"

#include <gtest/gtest.h>

TEST(ThemeColor, ParsesAndWritesHexText)
{
    const auto color = ThemeColor::fromHex(u"#28684E");
    ASSERT_TRUE(color);
    // Each pair of digits becomes a fraction of 255: 0x28 is 40, 0x68 is 104 and 0x4E is 78. Six
    // digits carry no alpha, which then is 1.
    EXPECT_EQ(*color, (ThemeColor {40 / 255.0, 104 / 255.0, 78 / 255.0, 1}));
    EXPECT_EQ(color->hex(), QStringLiteral("#28684E"));
    EXPECT_EQ(ThemeColor::fromHex(u"#28684e")->hex(), QStringLiteral("#28684E"));

    const auto glow = ThemeColor::fromHex(u"#80aa7220");
    ASSERT_TRUE(glow);
    // Alpha is the last pair, not the first: 0x20 is 32.
    EXPECT_EQ(glow->alpha, 32 / 255.0);
    EXPECT_EQ(glow->hex(), QStringLiteral("#80AA7220"));

    const auto white = ThemeColor::fromHex(u"#FFFFFFFF");
    ASSERT_TRUE(white);
    EXPECT_EQ(white->alpha, 1.0);
    // Full alpha is left out when writing, so eight digits come back as six here.
    EXPECT_EQ(white->hex(), QStringLiteral("#FFFFFF"));
}

TEST(ThemeColor, RejectsTextThatIsNoColour)
{
    // Covers a missing "#", five, seven and nine digits, spaces at either end, signs that a
    // lenient number parser would accept, and full-width digits, which count as digits in Unicode
    // but not as hex text.
    const char16_t *cases[] = {u"", u"28684E", u"#28684", u"#28684E0", u"#28684E001", u" #28684E", u"#28684E ", u"#28684G", u"#-8684E",
        u"#+8684E", u"##28684E", u"#\uFF10\uFF10\uFF10\uFF10\uFF10\uFF10"};
    for (const char16_t *text : cases)
        EXPECT_EQ(ThemeColor::fromHex(text), std::nullopt) << QString::fromUtf16(text).toStdString();
}

TEST(ThemeColor, ContrastFollowsWcag)
{
    const ThemeColor black = *ThemeColor::fromHex(u"#000000");
    const ThemeColor white = *ThemeColor::fromHex(u"#FFFFFF");
    const ThemeColor pine = *ThemeColor::fromHex(u"#b0cda8");
    EXPECT_DOUBLE_EQ(black.contrast(white), 21.0);
    EXPECT_DOUBLE_EQ(white.contrast(black), 21.0);
    EXPECT_DOUBLE_EQ(pine.contrast(pine), 1.0);
    EXPECT_DOUBLE_EQ(pine.contrast(black), black.contrast(pine));
    // 0.04045 is the top of the straight part of the sRGB curve, so it must still be divided by
    // 12.92 and not go through the power formula.
    EXPECT_DOUBLE_EQ(ThemeColor::linear(0.04045), 0.04045 / 12.92);
}

TEST(ProductPalette, TwelvePresetsInTheirOrder)
{
    const char *names[]
        = {"Pine", "Ember", "Dune", "Fjord", "Heather", "Moss", "Tide", "Canyon", "Glacier", "Redwood", "Obsidian", "Blackwater"};
    const auto &presets = ProductPalette::presets();
    // Stops the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(presets.size(), std::size(names));
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const ProductPalette &palette = presets[i];
        EXPECT_EQ(palette.name.toStdString(), names[i]);
        EXPECT_EQ(palette.logoMain, std::nullopt);
        // With no logo colour of its own, a preset's logo takes the accent.
        EXPECT_EQ(palette.logoBase(), palette[ThemeToken::accent]);
        const double glowAlpha = palette[ThemeToken::glow].alpha;
        EXPECT_EQ(glowAlpha, palette.name == u"Obsidian" ? 0x12 / 255.0 : palette.name == u"Blackwater" ? 0x14 / 255.0 : 0x20 / 255.0);
    }
    const ProductPalette &pine = presets.front();
    EXPECT_EQ(pine[ThemeToken::background].hex(), QStringLiteral("#0E1411"));
    EXPECT_EQ(pine[ThemeToken::accent].hex(), QStringLiteral("#B0CDA8"));
    EXPECT_EQ(pine[ThemeToken::glow].hex(), QStringLiteral("#80AA7220"));
    EXPECT_EQ(pine[ThemeToken::detail].hex(), QStringLiteral("#E4A285"));
    const ProductPalette &blackwater = presets.back();
    EXPECT_EQ(blackwater[ThemeToken::raised].hex(), QStringLiteral("#122326"));
    EXPECT_EQ(blackwater[ThemeToken::glow].hex(), QStringLiteral("#5C9B9814"));
    EXPECT_EQ(presets[7][ThemeToken::lineStrong].hex(), QStringLiteral("#7D6042")); // Canyon
}

TEST(ProductPalette, LooksUpPresetsInAnyCase)
{
    EXPECT_EQ(ProductPalette::named(u"ember").name, QStringLiteral("Ember"));
    EXPECT_EQ(ProductPalette::named(u"GLACIER").name, QStringLiteral("Glacier"));
    // Unknown names give Pine. The name is not trimmed either: "Pine " gets there by the same
    // fallback.
    for (const char16_t *name : {u"", u"Custom Theme", u"Forest", u"Pine "})
        EXPECT_EQ(ProductPalette::named(name).name, QStringLiteral("Pine")) << QString::fromUtf16(name).toStdString();
}

TEST(ProductPalette, LogoColourThatDoesNotParseIsLeftOut)
{
    // Fills all tokens with a valid colour, so that the logo text is the one thing that differs
    // between the two palettes.
    std::array<QString, themeTokenCount> values;
    values.fill(QStringLiteral("#123456"));
    EXPECT_EQ(ProductPalette(QStringLiteral("X"), values, QStringLiteral("#GG0000")).logoMain, std::nullopt);
    const ProductPalette withLogo(QStringLiteral("X"), values, QStringLiteral("#ABCDEF"));
    EXPECT_EQ(withLogo.logoBase().hex(), QStringLiteral("#ABCDEF"));
}
