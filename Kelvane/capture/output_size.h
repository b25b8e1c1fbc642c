#pragma once

#include "Kelvane/base/capture_values.h"

// The encoded picture size of a capture.
struct OutputSize
{
    long long width = 0;
    long long height = 0;
    bool operator==(const OutputSize &) const = default;
};

// The encoded picture size for a source size: at most the resolution's line
// count, never scaled up, even sides of at least 2; 1920x1080 for a source
// without a positive, finite size.
OutputSize outputSize(VideoResolution resolution, double sourceWidth, double sourceHeight);
