/*
 * Tests how appearance settings are read from JSON, written back, changed to custom colours and
 * turned into a palette. The reading tests go through read(), which parses a literal and hands its
 * root to JsonRecord. Together they draw one line: unknown text or null falls back to the default
 * of that field, while a value of another JSON type makes the whole read fail.
 */
#include "theme/appearance_settings.h"
#include "theme/custom_theme_generator.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

std::optional<AppearanceSettings> read(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    // A root that is no object is passed on as an array, so "[]" reaches the reader as a value of
    // the wrong type.
    return JsonRecord::fromJson<AppearanceSettings>(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
}

} // namespace

TEST(AppearanceSettings, EmptyObjectReadsAsTheDefaults)
{
    const auto settings = read("{}");
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, AppearanceSettings {});
    // The comparison above would hold whatever the defaults were; these literals pin them down.
    EXPECT_EQ(settings->themeName, QStringLiteral("Pine"));
    EXPECT_EQ(settings->customMain, QStringLiteral("#28684E"));
    EXPECT_EQ(settings->customContrast, QStringLiteral("#E4A285"));
    EXPECT_EQ(settings->logoTreatment, LogoTreatment::single);
    EXPECT_EQ(settings->density, WorkspaceDensity::comfortable);
}

TEST(AppearanceSettings, UnknownValuesReadAsDefaultsOrTheirKnownForm)
{
    struct Case
    {
        const char *json;
        AppearanceSettings expected;
    };
    // Fields not named in an expected value keep their defaults. Palette names match in any case
    // and take their known spelling, "ember" to "Ember", but "Custom Theme", the densities and the
    // logo treatments must match exactly. A colour is # with six hex digits and is stored in upper
    // case, so "#28684E20" with eight is refused.
    const Case cases[] = {
        {R"({"themeName":"ember"})", {.themeName = QStringLiteral("Ember")}},
        {R"({"themeName":"Forest"})", {}},
        {R"({"themeName":"Custom Theme"})", {.themeName = QStringLiteral("Custom Theme")}},
        {R"({"themeName":"custom theme"})", {}},
        {R"({"themeName":null,"density":null})", {}},
        {R"({"customMain":"#aabbcc"})", {.customMain = QStringLiteral("#AABBCC")}},
        {R"({"customMain":"#28684E20"})", {}},
        {R"({"customMain":"#GGGGGG","customContrast":"E4A285"})", {}},
        {R"({"customContrast":"#0000ff"})", {.customContrast = QStringLiteral("#0000FF")}},
        {R"({"logoTreatment":"Contrast V"})", {.logoTreatment = LogoTreatment::contrastV}},
        {R"({"logoTreatment":"Contrast ring"})", {.logoTreatment = LogoTreatment::contrastRing}},
        {R"({"logoTreatment":"contrast ring"})", {}},
        {R"({"density":"Compact"})", {.density = WorkspaceDensity::compact}},
        {R"({"density":"compact"})", {}},
        {R"({"themeName":"Moss","extra":[1,2]})", {.themeName = QStringLiteral("Moss")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(AppearanceSettings, AValueOfAnotherTypeFailsTheRead)
{
    // Each field gets a type that is neither string nor null, and one wrong field is enough to
    // lose the whole record.
    for (const char *json : {R"({"density":1})", R"({"themeName":["Pine"]})", R"({"customMain":{}})", R"({"logoTreatment":true})", "[]"})
        EXPECT_EQ(read(json), std::nullopt) << json;
}

TEST(AppearanceSettings, RoundTrip)
{
    AppearanceSettings settings;
    settings.applyCustom(QStringLiteral("#112233"), QStringLiteral("#ffeedd"));
    settings.logoTreatment = LogoTreatment::contrastRing;
    settings.density = WorkspaceDensity::compact;
    const QJsonValue json = JsonRecord::toJson(settings);
    // Checks the stored words themselves: a round trip alone would still pass if writing and
    // reading changed together.
    EXPECT_EQ(json.toObject().value(QStringLiteral("logoTreatment")), QJsonValue(QStringLiteral("Contrast ring")));
    EXPECT_EQ(json.toObject().value(QStringLiteral("density")), QJsonValue(QStringLiteral("Compact")));
    EXPECT_EQ(JsonRecord::fromJson<AppearanceSettings>(json), settings);
    EXPECT_EQ(JsonRecord::fromJson<AppearanceSettings>(JsonRecord::toJson(AppearanceSettings {})), AppearanceSettings {});
}

TEST(AppearanceSettings, ApplyCustomNeedsTwoValidColours)
{
    AppearanceSettings settings;
    EXPECT_TRUE(settings.applyCustom(QStringLiteral("#a1b2c3"), QStringLiteral("#E4A285")));
    EXPECT_EQ(settings.themeName, QStringLiteral("Custom Theme"));
    EXPECT_EQ(settings.customMain, QStringLiteral("#A1B2C3"));

    // Each refused call below pairs one good colour with one bad one, and the copy shows that
    // neither was stored.
    const AppearanceSettings before = settings;
    EXPECT_FALSE(settings.applyCustom(QStringLiteral("#abc"), QStringLiteral("#E4A285")));
    // The main colour is valid here, so this also proves that it is not taken before the contrast
    // colour has been checked.
    EXPECT_FALSE(settings.applyCustom(QStringLiteral("#ABCDEF"), QStringLiteral("#E4A28580")));
    EXPECT_EQ(settings, before);
}

TEST(AppearanceSettings, PaletteFollowsTheThemeName)
{
    AppearanceSettings settings;
    settings.themeName = QStringLiteral("Moss");
    EXPECT_EQ(settings.palette(), ProductPalette::named(u"Moss"));
    // applyCustom also sets the theme name, which is what moves palette() from the named palette
    // to the generated one.
    settings.applyCustom(QStringLiteral("#28684E"), QStringLiteral("#E4A285"));
    EXPECT_EQ(settings.palette(), CustomThemeGenerator::generate(QStringLiteral("#28684E"), QStringLiteral("#E4A285")));
    EXPECT_EQ(settings.palette().name, QStringLiteral("Custom Theme"));
    EXPECT_EQ(spacing(WorkspaceDensity::compact), 14);
    EXPECT_EQ(cardPadding(WorkspaceDensity::comfortable), 24);
}
