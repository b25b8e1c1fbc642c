#pragma once

#include "Kelvane/base/capture_values.h"
#include "platform/core/enum_text.h"
#include "platform/core/json_record.h"

#include <QObject>

#include <cstdint>

// A double truncated toward zero into 64 bits; beyond the range it takes the
// nearest end, NaN gives 0. Sizes and bitrates convert through it, so none
// can wrap around or convert undefinedly.
std::int64_t saturatingTruncation(double value);

// What background compression does with a saved clip. (In a namespace for
// the meta-object system, as in capture_values.h.)
namespace CompressionValues {
Q_NAMESPACE
enum class CompressionMode { none, targetSize, quality };
Q_ENUM_NS(CompressionMode)
} // namespace CompressionValues

using CompressionMode = CompressionValues::CompressionMode;

template<> struct RawValues<CompressionMode>
{
    static constexpr std::array cases {
        std::pair {CompressionMode::none, std::string_view("none")},
        std::pair {CompressionMode::targetSize, std::string_view("targetSize")},
        std::pair {CompressionMode::quality, std::string_view("quality")},
    };
};

// Kept as JSON under the settings key "compression" and inside every capture
// profile. Numbers are not range-checked here; the compressor decides what a
// zero or negative target means.
struct CompressionSettings
{
    Q_GADGET
    Q_PROPERTY(CompressionValues::CompressionMode mode MEMBER mode)
    Q_PROPERTY(int targetMegabytes MEMBER targetMegabytes)
    Q_PROPERTY(int qualityPercent MEMBER qualityPercent)
    Q_PROPERTY(CaptureValues::VideoCodec codec MEMBER codec)
    Q_PROPERTY(bool keepsOriginal MEMBER keepsOriginal)

public:
    CompressionMode mode = CompressionMode::none;
    int targetMegabytes = 10;
    int qualityPercent = 70;
    // H.264 unless chosen otherwise, also for a record without the key:
    // Chromium (and the chat apps built on it) cannot decode HEVC here and
    // shows a shared HEVC copy as a black picture. A stored "hevc" stays HEVC.
    VideoCodec codec = VideoCodec::h264;
    bool keepsOriginal = true;

    // Bits per second of compressed video are never set below this.
    static constexpr std::int64_t minimumBitrate = 200'000;

    // True in targetSize mode with a target above 0 MB. A target of 0 or
    // less cannot be met by any file, so it counts as no size target at all:
    // the size arithmetic below then works as without one, and no second
    // pass chases it.
    bool hasSizeTarget() const;

    // The video byte budget of a file of `duration` seconds: the target less
    // 20,000 bytes per second of audio and a container reserve of 5 % (at
    // least 256,000 bytes), at least 1. 0 without a size target or a
    // duration above 0.
    std::int64_t targetVideoBytes(double duration, bool includesAudio) const;

    // The video bitrate of a compression pass, bits per second. Target
    // size: 93 % of the video budget spread over the duration. Quality:
    // the capture bitrate times the square of the quality (clamped to
    // 1...100 %). Both at least minimumBitrate. Without a mode, or a size
    // target without a duration above 0, the capture bitrate unchanged.
    std::int64_t targetBitrate(double duration, std::int64_t captureBitrate, bool includesAudio) const;

    // The size shown before compressing: the target itself, else the
    // duration at the target bitrate plus 20,000 bytes per second of audio.
    std::int64_t estimatedBytes(double duration, std::int64_t captureBitrate) const;

    bool operator==(const CompressionSettings &) const = default;
};

// Every key may be missing or null (its default stands); a wrong JSON type
// or an unknown mode or codec makes the record undecodable.
template<> struct JsonFields<CompressionSettings>
{
    using R = CompressionSettings;
    static constexpr auto optional = JsonRecord::Presence::optional;
    static constexpr std::tuple fields {
        JsonRecord::Field {"mode", &R::mode, optional},
        JsonRecord::Field {"targetMegabytes", &R::targetMegabytes, optional},
        JsonRecord::Field {"qualityPercent", &R::qualityPercent, optional},
        JsonRecord::Field {"codec", &R::codec, optional},
        JsonRecord::Field {"keepsOriginal", &R::keepsOriginal, optional},
    };
};
