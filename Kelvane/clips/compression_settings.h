#pragma once

#include "Kelvane/app/capture_values.h"
#include "Kelvane/app/enum_text.h"
#include "Kelvane/app/json_record.h"

// What background compression does with a saved clip.
enum class CompressionMode { none, targetSize, quality };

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
    CompressionMode mode = CompressionMode::none;
    int targetMegabytes = 10;
    int qualityPercent = 70;
    VideoCodec codec = VideoCodec::hevc;
    bool keepsOriginal = true;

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
