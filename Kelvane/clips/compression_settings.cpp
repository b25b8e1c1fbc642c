/*
 * Turns the chosen mode into a byte budget, a video bitrate and a size estimate. In size mode the
 * budget feeds the bitrate; the estimate is the target itself there and is otherwise built from
 * the bitrate. The sums run in double and return to integers through one saturating conversion.
 */
#include "Kelvane/clips/compression_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double bytesPerMegabyte = 1'000'000;
constexpr double audioBytesPerSecond = 20'000;

double targetBytes(const CompressionSettings &settings)
{
    return double(settings.targetMegabytes) * bytesPerMegabyte;
}

} // namespace

std::int64_t saturatingTruncation(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double; everything below it converts safely.
    constexpr double limit = 9223372036854775808.0;
    // 2^63 itself is one past the largest value, so it saturates here, while -2^63 is
    // representable and passes the strict test below.
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

bool CompressionSettings::hasSizeTarget() const
{
    return mode == CompressionMode::targetSize && targetMegabytes > 0;
}

std::int64_t CompressionSettings::targetVideoBytes(double duration, bool includesAudio) const
{
    // Written as a negated comparison so that a NaN duration is turned away too.
    if (!hasSizeTarget() || !(duration > 0))
        return 0;
    const double total = targetBytes(*this);
    const double audioReserve = includesAudio ? duration * audioBytesPerSecond : 0;
    // The 5 % share overtakes the fixed 256,000 bytes above 5.12 MB.
    const double containerReserve = std::max(total * 0.05, 256'000.0);
    // For 10 MB and 60 s with audio: 10,000,000 - 1,200,000 - 500,000 leaves 8,300,000. Long clips
    // can push the difference below zero, hence the lower bound of 1.
    return std::max<std::int64_t>(saturatingTruncation(std::floor(total - audioReserve - containerReserve)), 1);
}

std::int64_t CompressionSettings::targetBitrate(double duration, std::int64_t captureBitrate, bool includesAudio) const
{
    double bitrate = 0;
    switch (mode) {
    case CompressionMode::none:
        return captureBitrate;
    case CompressionMode::targetSize: {
        if (!hasSizeTarget() || !(duration > 0))
            return captureBitrate;
        // Continuing that example, 93 % of 8,300,000 is about 7,719,000 bytes, or roughly 1.03
        // million bits per second over 60 s.
        const std::int64_t videoBytes
            = std::max<std::int64_t>(saturatingTruncation(std::floor(0.93 * double(targetVideoBytes(duration, includesAudio)))), 1);
        bitrate = double(videoBytes) * 8 / duration;
        break;
    }
    case CompressionMode::quality: {
        // (q / 100)² as q² / 10,000, so whole percentages give whole results
        // (70 % of 12,000,000 is 5,880,000, not 5,879,999.99...).
        const int percent = std::clamp(qualityPercent, 1, 100);
        bitrate = double(percent * percent) * double(captureBitrate) / 10'000;
        break;
    }
    }
    return std::max(saturatingTruncation(bitrate), minimumBitrate);
}

std::int64_t CompressionSettings::estimatedBytes(double duration, std::int64_t captureBitrate) const
{
    if (hasSizeTarget())
        return saturatingTruncation(targetBytes(*this));
    return saturatingTruncation(duration * (double(targetBitrate(duration, captureBitrate, true)) / 8 + audioBytesPerSecond));
}
