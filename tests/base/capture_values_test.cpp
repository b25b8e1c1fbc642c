/*
 * Pins the text and JSON forms of a few capture values: replay lengths, enum cases and the
 * equality of settings. Each test feeds literal inputs to the conversion and compares the result,
 * and unusable input is expected as an empty optional, not as a nearby value. The tests share no
 * state and can run in any order.
 */
#include "Kelvane/base/capture_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ReplayDuration, Labels)
{
    struct Case
    {
        int seconds;
        const char *label;
        const char *shortLabel;
    };
    // The long label turns to minutes at 60, the short one only at 120: 90 reads "1 min 30 sec"
    // but "90s", while 150 reads "2m 30s". A remainder of zero is dropped, as in "10 minutes".
    const Case cases[] = {
        {15, "15 seconds", "15s"},
        {30, "30 seconds", "30s"},
        {59, "59 seconds", "59s"},
        {60, "1 minute", "60s"},
        {90, "1 min 30 sec", "90s"},
        {119, "1 min 59 sec", "119s"},
        {120, "2 minutes", "2m"},
        {150, "2 min 30 sec", "2m 30s"},
        {600, "10 minutes", "10m"},
        {1, "1 seconds", "1s"},
        {-59, "-59 seconds", "-59s"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReplayDuration {c.seconds}.label().toStdString(), c.label);
        EXPECT_EQ(ReplayDuration {c.seconds}.shortLabel().toStdString(), c.shortLabel);
    }
}

TEST(ReplayDuration, JsonIsAKeyedObject)
{
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(JsonRecord::toJson(ReplayDuration {90}), (QJsonObject {{QStringLiteral("rawValue"), 90}}));
    EXPECT_EQ(JsonRecord::fromJson<ReplayDuration>(QJsonObject {{QStringLiteral("rawValue"), 45}}), ReplayDuration {45});
    // A fraction, a string, a number beyond the range of int and a null all give no duration;
    // nothing is rounded, parsed or clamped.
    for (const QJsonValue &bad : {QJsonValue(4.5), QJsonValue(QStringLiteral("60")), QJsonValue(1e12), QJsonValue(QJsonValue::Null)})
        EXPECT_EQ(JsonRecord::fromJson<ReplayDuration>(QJsonObject {{QStringLiteral("rawValue"), bad}}), std::nullopt);
    EXPECT_EQ(JsonRecord::fromJson<ReplayDuration>(QJsonObject {}), std::nullopt);
    EXPECT_EQ(JsonRecord::fromJson<ReplayDuration>(QJsonValue(60)), std::nullopt);
}

TEST(EnumText, ParsesExactRawValuesOnly)
{
    EXPECT_EQ(EnumText::fromString<VideoResolution>(QStringLiteral("p1080")), VideoResolution::p1080);
    EXPECT_EQ(EnumText::fromString<VideoResolution>(QStringLiteral("P1080")), std::nullopt);
    EXPECT_EQ(EnumText::fromString<VideoResolution>(QStringLiteral("1080p")), std::nullopt);
    EXPECT_EQ(EnumText::fromString<VideoCodec>(QStringLiteral("h264")), VideoCodec::h264);
    EXPECT_EQ(EnumText::fromJson<FrameRate>(QJsonValue(60)), FrameRate::fps60);
    EXPECT_EQ(EnumText::fromJson<FrameRate>(QJsonValue(90)), std::nullopt);
    EXPECT_EQ(EnumText::fromJson<FrameRate>(QJsonValue(60.5)), std::nullopt);
    // Converting 1e30 to int is undefined in C++, so the range has to be tested before the
    // conversion.
    EXPECT_EQ(EnumText::fromJson<FrameRate>(QJsonValue(1e30)), std::nullopt);
    EXPECT_EQ(EnumText::fromJson<FrameRate>(QJsonValue(-1e30)), std::nullopt);
    EXPECT_EQ(EnumText::fromJson<FrameRate>(QJsonValue(QStringLiteral("60"))), std::nullopt);
    EXPECT_EQ(EnumText::fromJson<BufferPolicy>(QJsonValue(QStringLiteral("whilePlaying"))), BufferPolicy::whilePlaying);
    EXPECT_EQ(EnumText::toJson(CaptureMode::entireDisplay), QJsonValue(QStringLiteral("entireDisplay")));
    EXPECT_EQ(EnumText::toJson(FrameRate::fps120), QJsonValue(120));

    const auto modes = EnumText::allCases<MicrophoneChannelMode>();
    // Fatal on purpose, since the lines below index up to 3.
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(EnumText::toString(modes[0]), QStringLiteral("mono"));
    EXPECT_EQ(EnumText::toString(modes[3]), QStringLiteral("stereo"));
}

TEST(CaptureSettings, MicrophoneIdentifierTakesPartInEquality)
{
    CaptureSettings a;
    CaptureSettings b;
    EXPECT_EQ(a, b);
    b.microphoneDeviceID = QStringLiteral("alsa_input.default");
    EXPECT_NE(a, b);
}
