/*
 * Does the arithmetic behind MediaTime in 128-bit integers and narrows to 64 bits at the end,
 * where a result that does not fit becomes the invalid time or, in toTicks(), the caller's
 * fallback. Times made from a double go through long double instead. Sums and differences pass
 * through combineSpecial(), which settles invalid and indefinite times before combine() looks for
 * a shared timescale. Nothing here keeps state.
 */
#include "platform/media/media_time.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace {

using Wide = __int128;

constexpr Wide int64Min = std::numeric_limits<std::int64_t>::min();
constexpr Wide int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// numerator / denominator rounded to the nearest integer, halves away from zero.
// The magnitudes here stay far below 2^126, so doubling cannot overflow.
Wide divideRounded(Wide numerator, Wide denominator)
{
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const Wide magnitude = numerator < 0 ? -numerator : numerator;
    // Adding half the denominator before a truncating division rounds to nearest: 5/2 gives (10 +
    // 2) / 4 = 3, and -5/2 gives -3 once the sign is back.
    const Wide rounded = (2 * magnitude + denominator) / (2 * denominator);
    return numerator < 0 ? -rounded : rounded;
}

bool fitsInt64(Wide value)
{
    return value >= int64Min && value <= int64Max;
}

// Both numeric; the sum or difference at a common timescale.
MediaTime combine(MediaTime a, MediaTime b, int sign)
{
    const std::int64_t ta = a.timescale();
    const std::int64_t tb = b.timescale();
    std::int64_t timescale = 0;
    Wide va = 0;
    Wide vb = 0;
    if (ta == tb) {
        timescale = ta;
        va = a.value();
        vb = b.value();
    } else {
        // Both timescales are below 2^31, so their least common multiple fits the 64-bit type. For
        // 1/30 + 1/48 it is 240, and the sum is 8 + 5 = 13/240.
        const std::int64_t common = std::lcm(ta, tb);
        if (common <= int32Max) {
            timescale = common;
            va = Wide(a.value()) * (common / ta);
            vb = Wide(b.value()) * (common / tb);
        } else {
            // No exact common timescale fits: take the finer one and round.
            timescale = std::max(ta, tb);
            va = divideRounded(Wide(a.value()) * timescale, ta);
            vb = divideRounded(Wide(b.value()) * timescale, tb);
        }
    }
    const Wide result = sign > 0 ? va + vb : va - vb;
    if (!fitsInt64(result))
        return MediaTime::invalid();
    return MediaTime(std::int64_t(result), std::int32_t(timescale));
}

MediaTime combineSpecial(MediaTime a, MediaTime b, int sign)
{
    // Invalid is tested first so that it wins over indefinite. combine() must see numeric times
    // only: the others have timescale 0, by which it could divide.
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    if (a.isIndefinite() || b.isIndefinite())
        return MediaTime::indefinite();
    return combine(a, b, sign);
}

// Orders the kinds when at least one side is not numeric; equal ranks compare equal.
int rank(MediaTime time)
{
    if (time.isNumeric())
        return 0;
    return time.isIndefinite() ? 1 : 2;
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale)
{
    if (timescale <= 0 || !std::isfinite(seconds))
        return invalid();
    const long double scaled = std::round(static_cast<long double>(seconds) * timescale);
    // The upper bound is excluded because 2^63 - 1 may round up to 2^63 as a floating-point
    // number, and converting that to 64 bits is undefined.
    if (scaled < static_cast<long double>(std::numeric_limits<std::int64_t>::min())
        || scaled >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
        return invalid();
    return {static_cast<std::int64_t>(scaled), timescale};
}

MediaTime MediaTime::fromTicks(std::int64_t ticks, int num, int den)
{
    if (num <= 0 || den <= 0)
        return invalid();
    if (num == 1)
        return {ticks, den};
    // Three ticks of 1001/30000 s become 3003/30000.
    const Wide value = Wide(ticks) * num;
    if (!fitsInt64(value))
        return invalid();
    return {std::int64_t(value), den};
}

double MediaTime::seconds() const
{
    if (!isNumeric())
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(m_value) / static_cast<double>(m_timescale);
}

MediaTime MediaTime::convertScale(std::int32_t timescale) const
{
    // Comes before the timescale check, so an indefinite time stays so even for a timescale of 0.
    if (isIndefinite())
        return *this;
    if (!isNumeric() || timescale <= 0)
        return invalid();
    if (timescale == m_timescale)
        return *this;
    const Wide value = divideRounded(Wide(m_value) * timescale, m_timescale);
    if (!fitsInt64(value))
        return invalid();
    return {std::int64_t(value), timescale};
}

std::int64_t MediaTime::toTicks(int num, int den, std::int64_t fallback) const
{
    if (!isNumeric() || num <= 0 || den <= 0)
        return fallback;
    // Dividing value/timescale by num/den: half a second (1/2) in a base of 1/90000 is 1 * 90000 /
    // (2 * 1) = 45000 ticks.
    const Wide ticks = divideRounded(Wide(m_value) * den, Wide(m_timescale) * num);
    return fitsInt64(ticks) ? std::int64_t(ticks) : fallback;
}

MediaTime operator+(MediaTime a, MediaTime b)
{
    return combineSpecial(a, b, +1);
}

MediaTime operator-(MediaTime a, MediaTime b)
{
    return combineSpecial(a, b, -1);
}

std::strong_ordering operator<=>(MediaTime a, MediaTime b)
{
    if (!a.isNumeric() || !b.isNumeric())
        return rank(a) <=> rank(b);
    // Cross-multiplying avoids any rounding, and positive timescales keep the order: 1/2 against
    // 300/600 compares 600 with 600.
    return Wide(a.value()) * b.timescale() <=> Wide(b.value()) * a.timescale();
}
