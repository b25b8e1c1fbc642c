#include "Kelvane/clips/compression_settings.h"
#include "Kelvane/clips/retention_policy.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

std::optional<CompressionSettings> decode(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return JsonRecord::fromJson<CompressionSettings>(document.object());
}

} // namespace

TEST(CompressionSettings, MissingOrNullKeysTakeTheirDefaults)
{
    EXPECT_EQ(decode("{}"), CompressionSettings {});
    EXPECT_EQ(decode(R"({"mode":"quality"})"), (CompressionSettings {.mode = CompressionMode::quality}));
    EXPECT_EQ(decode(R"({"targetMegabytes":null,"codec":null})"), CompressionSettings {});
    EXPECT_EQ(decode(R"({"targetMegabytes":-3,"qualityPercent":0,"extra":[1]})"),
        (CompressionSettings {.targetMegabytes = -3, .qualityPercent = 0}));
}

TEST(CompressionSettings, AWrongTypeOrUnknownTextRejectsTheRecord)
{
    const char *cases[] = {
        R"({"mode":"Quality"})",
        R"({"mode":"fast"})",
        R"({"targetMegabytes":"10"})",
        R"({"targetMegabytes":10.5})",
        R"({"targetMegabytes":1e300})",
        R"({"qualityPercent":true})",
        R"({"codec":"HEVC"})",
        R"({"keepsOriginal":1})",
    };
    for (const char *json : cases)
        EXPECT_EQ(decode(json), std::nullopt) << json;
    EXPECT_EQ(JsonRecord::fromJson<CompressionSettings>(QJsonValue(QStringLiteral("{}"))), std::nullopt);
}

TEST(CompressionSettings, RoundTripWritesAllFiveKeys)
{
    const CompressionSettings settings {CompressionMode::targetSize, 25, 55, VideoCodec::h264, false};
    const QJsonObject json = JsonRecord::toJson(settings).toObject();
    EXPECT_EQ(json,
        (QJsonObject {{QStringLiteral("mode"), QStringLiteral("targetSize")}, {QStringLiteral("targetMegabytes"), 25},
            {QStringLiteral("qualityPercent"), 55}, {QStringLiteral("codec"), QStringLiteral("h264")},
            {QStringLiteral("keepsOriginal"), false}}));
    EXPECT_EQ(JsonRecord::fromJson<CompressionSettings>(json), settings);
}

TEST(RetentionPolicy, RawValuesInOrder)
{
    const auto cases = EnumText::allCases<RetentionPolicy>();
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(EnumText::toString(cases[0]), QStringLiteral("never"));
    EXPECT_EQ(EnumText::toString(cases[1]), QStringLiteral("days30"));
    EXPECT_EQ(EnumText::toString(cases[2]), QStringLiteral("days90"));
    EXPECT_EQ(EnumText::fromString<RetentionPolicy>(QStringLiteral("Days30")), std::nullopt);
}
