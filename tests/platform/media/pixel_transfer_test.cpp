/*
 * Checks PixelTransfer::transfer on small pictures built in memory: conversion from BGRA to NV12,
 * scaling within one format, and the direction it turns down. The sources are flat colours, so the
 * expected value is the same at every spot whatever filter does the scaling. Results are read
 * straight from the destination's planes, within a tolerance of a step or two for rounding.
 */
#include "platform/media/pixel_transfer.h"

#include <gtest/gtest.h>

namespace {

// The size must be one that allocate accepts, since its result is dereferenced at once. Rows are
// stepped by bytesPerRow, which may be more than 4 * width.
PixelBuffer filledBgra(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    auto picture = *PixelBuffer::allocate(width, height, PixelFormat::bgra);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = picture.planeData(0) + y * picture.bytesPerRow(0) + 4 * x;
            pixel[0] = b;
            pixel[1] = g;
            pixel[2] = r;
            pixel[3] = 255;
        }
    }
    return picture;
}

struct Nv12Sample
{
    int y, u, v;
};

// Chroma is held once per 2x2 block as a U, V byte pair: (63, 31) reads luma at row 31, byte 63,
// and chroma at row 15, bytes 62 and 63.
Nv12Sample sampleAt(const PixelBuffer &picture, int x, int y)
{
    const std::uint8_t *uv = picture.planeData(1) + (y / 2) * picture.bytesPerRow(1) + (x / 2) * 2;
    return {picture.planeData(0)[y * picture.bytesPerRow(0) + x], uv[0], uv[1]};
}

} // namespace

TEST(PixelTransfer, ConvertsBgraToVideoRangeNv12AtAnySize)
{
    // BT.601 video range: white 235/128/128, green 145/54/34.
    struct Case
    {
        int width, height;
        std::uint8_t b, g, r;
        Nv12Sample expected;
    };
    const Case cases[] = {
        {64, 32, 255, 255, 255, {235, 128, 128}}, {64, 32, 0, 255, 0, {145, 54, 34}},
        {150, 90, 0, 255, 0, {145, 54, 34}}, // scaled down to 64x32 first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const auto destination = *PixelBuffer::allocate(64, 32, PixelFormat::nv12);
        ASSERT_TRUE(PixelTransfer::transfer(filledBgra(c.width, c.height, c.b, c.g, c.r), destination));
        // The two opposite corners catch a conversion that stops short of the last row or column.
        for (const auto &[x, y] : {std::pair {0, 0}, std::pair {63, 31}, std::pair {30, 17}}) {
            const Nv12Sample sample = sampleAt(destination, x, y);
            EXPECT_NEAR(sample.y, c.expected.y, 2);
            EXPECT_NEAR(sample.u, c.expected.u, 2);
            EXPECT_NEAR(sample.v, c.expected.v, 2);
        }
    }
}

TEST(PixelTransfer, ScalesWithinAFormatAndRefusesNv12ToBgra)
{
    const auto bgra = *PixelBuffer::allocate(32, 16, PixelFormat::bgra);
    ASSERT_TRUE(PixelTransfer::transfer(filledBgra(100, 50, 10, 20, 30), bgra));
    // Byte 2 is red, here of the last pixel in the last row.
    EXPECT_NEAR(bgra.planeData(0)[15 * bgra.bytesPerRow(0) + 4 * 31 + 2], 30, 1);

    const auto small = *PixelBuffer::allocate(64, 32, PixelFormat::nv12);
    ASSERT_TRUE(PixelTransfer::transfer(filledBgra(64, 32, 255, 255, 255), small));
    const auto large = *PixelBuffer::allocate(128, 64, PixelFormat::nv12);
    ASSERT_TRUE(PixelTransfer::transfer(small, large));
    EXPECT_NEAR(sampleAt(large, 127, 63).y, 235, 2);
    const auto same = *PixelBuffer::allocate(64, 32, PixelFormat::nv12);
    ASSERT_TRUE(PixelTransfer::transfer(small, same));
    // With equal size and format nothing is resampled, so the luma must match exactly.
    EXPECT_EQ(sampleAt(same, 5, 5).y, sampleAt(small, 5, 5).y);

    EXPECT_FALSE(PixelTransfer::transfer(small, bgra));
}
