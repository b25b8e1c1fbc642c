#pragma once

#include <cstdint>

// The picture size to encode at when compressing to a bitrate: a small
// bitrate spread over a large picture looks worse than a smaller picture, so
// the size is lowered until each pixel gets a fair share.
struct EncodePlan
{
    int width = 0;
    int height = 0;

    // Never larger than the source, aspect ratio kept up to rounding, even
    // sides of at least 2. `bitrate` in bits per second, the source size in
    // pixels; a frame rate outside 1...240 (or not a number) counts as 60.
    static EncodePlan fitting(std::int64_t bitrate, double sourceWidth, double sourceHeight, double frameRate);

    // H.264 stays within level 5.2: hardware decoders commonly refuse the
    // level 6 that larger pictures or rates need (2160p at 120 fps). Limits
    // in 16 × 16 macroblocks: a picture's count, each side (√(8 × count)),
    // and the count per second.
    static constexpr int h264MaxFrameMacroblocks = 36'864;
    static constexpr int h264MaxSideMacroblocks = 543;
    static constexpr std::int64_t h264MaxMacroblockRate = 2'073'600;

    static std::int64_t macroblocks(int width, int height);
    // The picture shrunk (aspect ratio kept up to rounding, even sides) until
    // level 5.2 takes it at `frameRate` (outside 1...240 it counts as 60);
    // a picture that fits stays as it is.
    static EncodePlan withinH264Level(int width, int height, double frameRate);

    bool operator==(const EncodePlan &) const = default;
};
