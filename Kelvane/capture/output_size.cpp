/*
 * Computes the encoded size by shrinking the source until its height fits the chosen line count,
 * then making both sides even.
 */
#include "Kelvane/capture/output_size.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Clamping comes before the cast because converting a double beyond the integer range is
// undefined.
long long evenSide(double candidate)
{
    // Sides beyond any real picture saturate rather than overflow.
    auto side = static_cast<long long>(std::min(std::round(candidate), 4.0e18)); // halves away from zero
    side &= ~1LL; // an odd side loses 1
    return side < 3 ? 2 : side;
}

std::optional<double> targetLines(VideoResolution resolution)
{
    switch (resolution) {
    case VideoResolution::native:
        return std::nullopt;
    case VideoResolution::p2160:
        return 2160;
    case VideoResolution::p1440:
        return 1440;
    case VideoResolution::p1080:
        return 1080;
    case VideoResolution::p720:
        return 720;
    }
    return std::nullopt;
}

} // namespace

OutputSize outputSize(VideoResolution resolution, double w, double h)
{
    // The negated comparisons also catch NaN, which fails every ordering test.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return {1920, 1080};
    double width = w, height = h;
    // Only the height is limited: 1366x768 at p720 scales by 0.9375 to 1280.625x720, which
    // evenSide turns into 1280x720.
    if (const auto t = targetLines(resolution); t && h > *t) {
        const double k = *t / h;
        width = w * k;
        height = h * k;
    }
    return {evenSide(width), evenSide(height)};
}
