/*
 * Chooses picture sizes for encoding in two separate ways: one weighs the area against the bits
 * each frame gets, the other against the H.264 macroblock limits. Both divide by a sanitized frame
 * rate, so the divisor is at least 1, and both round shrunk sides through the same helper.
 */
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
    // Negated so that a NaN side, which fails every comparison, also becomes 2.
    if (!(w >= 2))
        w = 2;
    if (!(h >= 2))
        h = 2;
    const double pixels = w * h;
    const double rate = EncoderConfigurationBuilder::sanitizedFrameRate(frameRate);
    // The area granted is 9500 × √(bits per frame); the outer root turns the area ratio into a
    // side ratio. 600,000 bit/s at 60 fps is 10,000 bits, so 950,000 pixels: 1920 × 1080 scales by
    // about 0.677 to 1300 × 730.
    double scale = std::min(1.0, std::sqrt(std::sqrt(double(bitrate) / rate) * 9500 / pixels));
    if (std::isnan(scale))
        scale = 1;
    return EncodePlan {evenSide(w * scale), evenSide(h * scale)};
}

std::int64_t EncodePlan::macroblocks(int width, int height)
{
    // A partial macroblock counts whole: 1920 × 1080 is 120 × 68 = 8160. Widening before adding 15
    // avoids int overflow.
    return ((std::int64_t(width) + 15) / 16) * ((std::int64_t(height) + 15) / 16);
}

EncodePlan EncodePlan::withinH264Level(int width, int height, double frameRate)
{
    const double rate = EncoderConfigurationBuilder::sanitizedFrameRate(frameRate);
    const std::int64_t allowed = std::min<std::int64_t>(h264MaxFrameMacroblocks, std::int64_t(double(h264MaxMacroblockRate) / rate));
    constexpr int maxSide = h264MaxSideMacroblocks * 16;
    const auto fits = [&](int w, int h) { return macroblocks(w, h) <= allowed && w <= maxSide && h <= maxSide; };
    const int w = std::max(width, 2);
    const int h = std::max(height, 2);
    if (fits(w, h))
        return EncodePlan {w, h};
    // Start from the area the limit allows, then step down: rounding up to
    // whole macroblocks can leave the first guess just over.
    double scale = std::min({1.0, std::sqrt(double(allowed) * 256 / (double(w) * double(h))), double(maxSide) / std::max(w, h)});
    EncodePlan plan {evenSide(std::floor(w * scale)), evenSide(std::floor(h * scale))};
    // 2160p at 120 fps may use 17,280 macroblocks: the first guess, 2804 × 1576, needs 17,424, and
    // one step down gives 2790 × 1568 with 17,150.
    while (!fits(plan.width, plan.height) && plan.width > 2 && plan.height > 2) {
        scale *= 0.995;
        plan = EncodePlan {evenSide(std::floor(w * scale)), evenSide(std::floor(h * scale))};
    }
    return plan;
}
