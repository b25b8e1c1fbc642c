#pragma once

#include "platform/core/enum_text.h"
#include "platform/core/json_record.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

// The small values in which capture settings are expressed, and the record
// that carries them to the capture engine.

// The replay length in whole seconds. The type does not validate; every
// place that turns a stored or chosen number into a setting clamps it to
// 15...600.
struct ReplayDuration
{
    int rawValue = 60;

    static constexpr std::array<int, 6> presets {30, 60, 90, 120, 300, 600};

    // "15 seconds", "1 minute", "1 min 30 sec", "10 minutes".
    QString label() const;
    // "30s", "119s", "2m", "2m 30s".
    QString shortLabel() const;

    bool operator==(const ReplayDuration &) const = default;
};

// A keyed object {"rawValue": seconds}.
template<> struct JsonFields<ReplayDuration>
{
    static constexpr std::tuple fields {JsonRecord::Field {"rawValue", &ReplayDuration::rawValue}};
};

// The enumerations sit in a namespace only so that the meta-object system,
// and through it QML, knows their cases (`CaptureValues.VideoResolution.p720`);
// the program uses the aliases at global scope.
namespace CaptureValues {
Q_NAMESPACE
enum class VideoResolution { native, p2160, p1440, p1080, p720 };
Q_ENUM_NS(VideoResolution)
enum class FrameRate { fps30 = 30, fps60 = 60, fps120 = 120 };
Q_ENUM_NS(FrameRate)
enum class VideoCodec { hevc, h264 };
Q_ENUM_NS(VideoCodec)
enum class BufferPolicy { whilePlaying, always, manual };
Q_ENUM_NS(BufferPolicy)
enum class CaptureMode { gameWindow, entireDisplay };
Q_ENUM_NS(CaptureMode)
enum class MicrophoneChannelMode { mono, left, right, stereo };
Q_ENUM_NS(MicrophoneChannelMode)
} // namespace CaptureValues

using VideoResolution = CaptureValues::VideoResolution;
using FrameRate = CaptureValues::FrameRate;
using VideoCodec = CaptureValues::VideoCodec;
using BufferPolicy = CaptureValues::BufferPolicy;
using CaptureMode = CaptureValues::CaptureMode;
using MicrophoneChannelMode = CaptureValues::MicrophoneChannelMode;

inline int framesPerSecond(FrameRate rate)
{
    return static_cast<int>(rate);
}

template<> struct RawValues<VideoResolution>
{
    static constexpr std::array cases {
        std::pair {VideoResolution::native, std::string_view("native")},
        std::pair {VideoResolution::p2160, std::string_view("p2160")},
        std::pair {VideoResolution::p1440, std::string_view("p1440")},
        std::pair {VideoResolution::p1080, std::string_view("p1080")},
        std::pair {VideoResolution::p720, std::string_view("p720")},
    };
};

template<> struct RawValues<FrameRate>
{
    static constexpr std::array cases {
        std::pair {FrameRate::fps30, 30}, std::pair {FrameRate::fps60, 60}, std::pair {FrameRate::fps120, 120}};
};

template<> struct RawValues<VideoCodec>
{
    static constexpr std::array cases {
        std::pair {VideoCodec::hevc, std::string_view("hevc")}, std::pair {VideoCodec::h264, std::string_view("h264")}};
};

template<> struct RawValues<BufferPolicy>
{
    static constexpr std::array cases {
        std::pair {BufferPolicy::whilePlaying, std::string_view("whilePlaying")},
        std::pair {BufferPolicy::always, std::string_view("always")},
        std::pair {BufferPolicy::manual, std::string_view("manual")},
    };
};

template<> struct RawValues<CaptureMode>
{
    static constexpr std::array cases {
        std::pair {CaptureMode::gameWindow, std::string_view("gameWindow")},
        std::pair {CaptureMode::entireDisplay, std::string_view("entireDisplay")},
    };
};

template<> struct RawValues<MicrophoneChannelMode>
{
    static constexpr std::array cases {
        std::pair {MicrophoneChannelMode::mono, std::string_view("mono")},
        std::pair {MicrophoneChannelMode::left, std::string_view("left")},
        std::pair {MicrophoneChannelMode::right, std::string_view("right")},
        std::pair {MicrophoneChannelMode::stereo, std::string_view("stereo")},
    };
};

// What the capture engine is asked to run. Equal when all nine fields are;
// the engine restarts only when a reconfiguration changes it.
struct CaptureSettings
{
    ReplayDuration duration;
    VideoResolution resolution = VideoResolution::p1080;
    FrameRate frameRate = FrameRate::fps60;
    VideoCodec codec = VideoCodec::hevc;
    bool capturesSystemAudio = true;
    bool capturesMicrophone = false;
    CaptureMode captureMode = CaptureMode::gameWindow;
    std::optional<QString> microphoneDeviceID;
    MicrophoneChannelMode microphoneChannelMode = MicrophoneChannelMode::mono;

    bool operator==(const CaptureSettings &) const = default;
};
