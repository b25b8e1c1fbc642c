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

TEST(EncodePlan, H264PicturesShrinkToWhatLevel52TakesAtTheirRate)
{
    struct Case
    {
        int width, height;
        double frameRate;
        EncodePlan expected;
    };
    const Case cases[] = {
        {1920, 1080, 60, {1920, 1080}}, // fits: unchanged
        {3840, 2160, 60, {3840, 2160}}, // 32,400 macroblocks at 60: 1,944,000 a second
        {4096, 2304, 30, {4096, 2304}}, // exactly the level's picture
        {3840, 2160, 120, {2790, 1568}}, // at most 17,280 macroblocks at 120
        {7680, 4320, 60, {3946, 2218}}, {5120, 2160, 60, {4556, 1922}}, // ultrawide 2160p is beyond the picture size at any rate
        {8000, 400, 30, {8000, 400}}, {9600, 200, 30, {8688, 180}}, // no side beyond 543 macroblocks
        {3840, 2160, 0, {3840, 2160}}, // a rate outside 1...240 counts as 60
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.frameRate));
        const EncodePlan plan = EncodePlan::withinH264Level(c.width, c.height, c.frameRate);
        EXPECT_EQ(plan, c.expected);
        const double rate = c.frameRate >= 1 && c.frameRate <= 240 ? c.frameRate : 60;
        EXPECT_LE(EncodePlan::macroblocks(plan.width, plan.height), EncodePlan::h264MaxFrameMacroblocks);
        EXPECT_LE(double(EncodePlan::macroblocks(plan.width, plan.height)) * rate, double(EncodePlan::h264MaxMacroblockRate));
        EXPECT_EQ(plan.width % 2, 0);
        EXPECT_EQ(plan.height % 2, 0);
    }
}
