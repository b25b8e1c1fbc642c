#include "Kelvane/capture/encode_plan.h"

#include "Kelvane/capture/encoder_configuration_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Rounded (halves away from zero), made even, at least 2.
int evenSide(double side)
{
    const double rounded = std::round(side);
    if (std::isnan(rounded))
        return 2;
    // Sides beyond int come only from absurd sources; keep them in range.
    const double clamped = std::clamp(rounded, 0.0, double(std::numeric_limits<int>::max()));
    int result = int(clamped) & ~1;
    return result <= 2 ? 2 : result;
}

} // namespace

EncodePlan EncodePlan::fitting(std::int64_t bitrate, double sourceWidth, double sourceHeight, double frameRate)
{
    double w = std::fabs(sourceWidth);
    double h = std::fabs(sourceHeight);
    if (!(w >= 2))
        w = 2;
    if (!(h >= 2))
        h = 2;
    const double pixels = w * h;
    const double rate = EncoderConfigurationBuilder::sanitizedFrameRate(frameRate);
    double scale = std::min(1.0, std::sqrt(std::sqrt(double(bitrate) / rate) * 9500 / pixels));
    if (std::isnan(scale))
        scale = 1;
    return EncodePlan {evenSide(w * scale), evenSide(h * scale)};
}
