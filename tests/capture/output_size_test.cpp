/*
 * Checks the picture size worked out from a resolution and a source size: the resolution sets the
 * height, the width keeps the source's shape, and both sides come out even. A source with a zero,
 * negative or non-finite side gives 1920×1080.
 */
#include "Kelvane/capture/output_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(VideoResolution, OutputSize)
{
    struct Case
    {
        VideoResolution resolution;
        double w, h;
        OutputSize expected;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // A scaled side is rounded, then lowered to an even number: 1000 × 720 / 1001 = 719.3 becomes
    // 719, then 718.
    const Case cases[] = {
        {VideoResolution::p1080, 2560, 1440, {1920, 1080}}, {VideoResolution::p1080, 3456, 2234, {1670, 1080}},
        {VideoResolution::p1440, 3456, 2234, {2228, 1440}}, {VideoResolution::p2160, 5120, 2880, {3840, 2160}},
        {VideoResolution::p720, 1280, 720, {1280, 720}}, {VideoResolution::p720, 1000, 1001, {718, 720}},
        {VideoResolution::native, 1921, 1081, {1920, 1080}}, {VideoResolution::native, 1, 1, {2, 2}},
        {VideoResolution::p720, 0, 720, {1920, 1080}}, {VideoResolution::native, 1280, 0, {1920, 1080}},
        {VideoResolution::p1080, -5, 100, {1920, 1080}}, {VideoResolution::p1080, nan, 100, {1920, 1080}},
        {VideoResolution::p1080, inf, 1080, {1920, 1080}},
        {VideoResolution::native, 1e30, 1e30, {4000000000000000000, 4000000000000000000}}, // saturates, no overflow
    };
    for (const auto &c : cases)
        EXPECT_EQ(outputSize(c.resolution, c.w, c.h), c.expected) << c.w << "x" << c.h;
}
