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

    bool operator==(const EncodePlan &) const = default;
};
