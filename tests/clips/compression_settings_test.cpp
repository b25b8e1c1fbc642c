/*
 * Pins down how CompressionSettings is read from and written to JSON, and which bitrates and byte
 * counts it derives from a clip's duration and capture bitrate. decode() passes JSON text through
 * JsonRecord::fromJson, which yields no value for a record it refuses. The arithmetic tests build
 * their settings with targetSize() and quality() and compare exact numbers: sizes in decimal
 * megabytes, durations in seconds, bitrates in bits per second. One test in between fixes the
 * stored texts and the order of RetentionPolicy.
 */
#include "Kelvane/clips/compression_settings.h"
#include "Kelvane/clips/retention_policy.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

std::optional<CompressionSettings> decode(const char *json)
{
    // A syntax error has to fail here: document.object() would then be an empty object, which
    // decodes to plain defaults and could hide a typo in a test. It is EXPECT because gtest's
    // ASSERT macros need a function returning void.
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
    // Numbers outside the useful range are kept as stored, and an unknown key is ignored. Limits
    // apply only when a bitrate is computed, where 0 % counts as 1 %.
    EXPECT_EQ(decode(R"({"targetMegabytes":-3,"qualityPercent":0,"extra":[1]})"),
        (CompressionSettings {.targetMegabytes = -3, .qualityPercent = 0}));
}

TEST(CompressionSettings, TheCopyIsH264UnlessHevcWasStored)
{
    // New settings and a record without the key: H.264, which browsers and
    // chat apps here can play.
    EXPECT_EQ(CompressionSettings {}.codec, VideoCodec::h264);
    EXPECT_EQ(decode(R"({"mode":"targetSize","targetMegabytes":10})")->codec, VideoCodec::h264);
    EXPECT_EQ(decode(R"({"codec":null})")->codec, VideoCodec::h264);
    // A stored choice reads as stored, HEVC included: a record written before
    // carries all five keys and keeps what it said.
    const auto stored = decode(R"({"mode":"quality","targetMegabytes":10,"qualityPercent":70,"codec":"hevc","keepsOriginal":true})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->codec, VideoCodec::hevc);
    EXPECT_EQ(JsonRecord::toJson(*stored).toObject().value(QStringLiteral("codec")), QStringLiteral("hevc"));
    EXPECT_EQ(decode(R"({"codec":"h264"})")->codec, VideoCodec::h264);
}

TEST(CompressionSettings, AWrongTypeOrUnknownTextRejectsTheRecord)
{
    // Unlike null, a wrong value does not fall back to its default; it costs the whole record.
    // Texts are case-sensitive, 10.5 is not whole, 1e300 does not fit an int, and neither true nor
    // 1 converts between number and bool.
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
    // A JSON string whose text is "{}" is still a string. This goes past decode(), which can only
    // pass objects on.
    EXPECT_EQ(JsonRecord::fromJson<CompressionSettings>(QJsonValue(QStringLiteral("{}"))), std::nullopt);
}

TEST(CompressionSettings, RoundTripWritesAllFiveKeys)
{
    // The values are positional, so the declaration order of the five fields matters here: mode,
    // target, quality, codec, keepsOriginal.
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
    // The order and the exact texts are both fixed. The size is asserted first, so the indexing
    // below cannot run past the end.
    const auto cases = EnumText::allCases<RetentionPolicy>();
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(EnumText::toString(cases[0]), QStringLiteral("never"));
    EXPECT_EQ(EnumText::toString(cases[1]), QStringLiteral("days30"));
    EXPECT_EQ(EnumText::toString(cases[2]), QStringLiteral("days90"));
    EXPECT_EQ(EnumText::fromString<RetentionPolicy>(QStringLiteral("Days30")), std::nullopt);
}

namespace {

CompressionSettings targetSize(int megabytes)
{
    return {.mode = CompressionMode::targetSize, .targetMegabytes = megabytes};
}

CompressionSettings quality(int percent)
{
    return {.mode = CompressionMode::quality, .qualityPercent = percent};
}

} // namespace

TEST(CompressionArithmetic, TargetSizeReservesAudioAndContainerThenTakes93Percent)
{
    const auto settings = targetSize(10);
    // 10,000,000 bytes less 500,000 for the container and 1,200,000 for 60 s of audio (20,000
    // bytes per second) leave 8,300,000. The bitrate is 8,300,000 × 8 / 60 × 0.93 = 1,029,200.
    EXPECT_EQ(settings.targetVideoBytes(60, true), 8'300'000);
    EXPECT_EQ(settings.targetBitrate(60, 12'000'000, true), 1'029'200);
    // Without audio only the container reserve is taken.
    EXPECT_EQ(settings.targetVideoBytes(60, false), 9'500'000);
    // With a size target the estimate is the target itself; the capture bitrate plays no part.
    EXPECT_EQ(settings.estimatedBytes(60, 12'000'000), 10'000'000);
}

TEST(CompressionArithmetic, ABudgetBelowOneByteBecomesOneAndTheBitrateItsFloor)
{
    // At 20,000 bytes per second, 120 s of audio takes 2,400,000 bytes, more than the whole
    // 1,000,000. The budget would be negative, so it becomes 1 byte and the bitrate stops at
    // 200,000.
    const auto settings = targetSize(1);
    EXPECT_EQ(settings.targetVideoBytes(120, true), 1);
    EXPECT_EQ(settings.targetBitrate(120, 12'000'000, true), 200'000);
}

TEST(CompressionArithmetic, QualityScalesTheCaptureBitrateByTheSquare)
{
    // 0.70 × 0.70 × 12,000,000 = 5,880,000. At 1 % the result would be 1,200, so the floor of
    // 200,000 applies.
    EXPECT_EQ(quality(70).targetBitrate(60, 12'000'000, true), 5'880'000);
    EXPECT_EQ(quality(0).targetBitrate(60, 12'000'000, true), 200'000); // counts as 1 %
    EXPECT_EQ(quality(150).targetBitrate(60, 12'000'000, true), 12'000'000); // counts as 100 %
    EXPECT_EQ(quality(70).targetVideoBytes(60, true), 0);
}

TEST(CompressionArithmetic, NoModeKeepsTheCaptureBitrateEvenBelowTheFloor)
{
    const CompressionSettings none;
    EXPECT_EQ(none.targetBitrate(60, 150'000, true), 150'000);
    // Video takes 12,000,000 × 60 / 8 = 90,000,000 bytes and audio adds 1,200,000.
    EXPECT_EQ(none.estimatedBytes(60, 12'000'000), 91'200'000);
    EXPECT_EQ(none.targetVideoBytes(60, true), 0);
}

TEST(CompressionArithmetic, ADurationThatIsNotPositiveKeepsTheCaptureBitrate)
{
    // NaN compares false with everything, so a check for duration <= 0 would let it through; it
    // has to count as not positive as well.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double duration : {0.0, -5.0, nan}) {
        EXPECT_EQ(targetSize(10).targetBitrate(duration, 12'000'000, true), 12'000'000) << duration;
        EXPECT_EQ(targetSize(10).targetVideoBytes(duration, true), 0) << duration;
    }
}

// A target of 0 MB or less is no size target: nothing to aim at, no retry.
TEST(CompressionArithmetic, ATargetOfZeroOrLessIsNoSizeTarget)
{
    for (const int megabytes : {0, -1, std::numeric_limits<int>::min()}) {
        const auto settings = targetSize(megabytes);
        EXPECT_FALSE(settings.hasSizeTarget()) << megabytes;
        EXPECT_EQ(settings.targetVideoBytes(60, true), 0) << megabytes;
        EXPECT_EQ(settings.targetBitrate(60, 12'000'000, true), 12'000'000) << megabytes;
        // Without a usable target the estimate follows the capture bitrate, as it does when no
        // mode is set.
        EXPECT_EQ(settings.estimatedBytes(60, 12'000'000), 91'200'000) << megabytes;
    }
    EXPECT_TRUE(targetSize(1).hasSizeTarget());
    EXPECT_FALSE(quality(70).hasSizeTarget());
}

// Extreme inputs saturate instead of wrapping around or invoking undefined
// conversions.
TEST(CompressionArithmetic, ExtremeInputsStayWithinRange)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const auto largest = targetSize(std::numeric_limits<int>::max());

    // 2,147,483,647 × 1,000,000 overflows an int but fits 64 bits, so the product has to be formed
    // in the wider type.
    EXPECT_EQ(largest.estimatedBytes(60, 12'000'000), 2'147'483'647'000'000);
    EXPECT_GT(largest.targetBitrate(1e-300, 12'000'000, true), 0);
    EXPECT_EQ(largest.targetBitrate(1e-300, 12'000'000, true), max);
    EXPECT_EQ(targetSize(10).targetVideoBytes(infinity, true), 1);
    // As a double, max rounds up to 2^63, one more than an int64 holds. Converting that back
    // unchecked is undefined, so the limit must be applied before the cast.
    EXPECT_EQ(quality(100).targetBitrate(60, max, true), max);
    EXPECT_EQ(quality(100).targetBitrate(60, -5, true), 200'000);
    EXPECT_EQ(CompressionSettings {}.estimatedBytes(infinity, 12'000'000), max);
    EXPECT_EQ(CompressionSettings {}.estimatedBytes(1e300, max), max);
}
