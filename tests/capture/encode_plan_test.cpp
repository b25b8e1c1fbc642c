#include "Kelvane/capture/encode_plan.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(EncodePlan, LowersThePictureSizeForSmallBitrates)
{
    struct Case
    {
        std::int64_t bitrate;
        double width, height, frameRate;
        EncodePlan expected;
    };
    const Case cases[] = {
        {8'000'000, 1920, 1080, 60, {1920, 1080}},
        {1'000'000, 1920, 1080, 60, {1476, 830}},
        {1'000'000, 1920, 1080, 0, {1476, 830}}, // out of range: 60 is used
        {1'000'000, 1920, 1080, std::nan(""), {1476, 830}}, // not a number: 60 as well
        {1'000'000, 1920, 1080, 241, {1476, 830}},
        {500'000, 3840, 2160, 60, {1242, 698}},
        {5'000'000, 1921, 1081, 60, {1920, 1080}},
        {8'000'000, 1, 1, 60, {2, 2}},
        {8'000'000, -1920, -1080, 60, {1920, 1080}},
        {0, 1920, 1080, 60, {2, 2}},
        // A source without a size, or an absurd one, never gives an absurd plan.
        {8'000'000, std::nan(""), 1080, 60, {2, 1080}},
        {8'000'000, INFINITY, 1080, 60, {2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitrate << " " << c.width << "x" << c.height << " @" << c.frameRate);
        EXPECT_EQ(EncodePlan::fitting(c.bitrate, c.width, c.height, c.frameRate), c.expected);
    }
}
