#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/clips/compression_settings.h"
#include "platform/core/json_record.h"

#include <QString>
#include <QUuid>

#include <vector>

// A named set of recording and compression settings the user switches to in
// one step. It leaves out the microphone device and channel mode and the
// buffering policy.
struct CaptureProfile
{
    QUuid id;
    QString name;
    qint64 replayDurationSeconds = 60; // not clamped here; applying a profile clamps
    VideoResolution resolution = VideoResolution::p1080;
    FrameRate frameRate = FrameRate::fps60;
    VideoCodec codec = VideoCodec::hevc;
    bool capturesSystemAudio = true;
    bool capturesMicrophone = false;
    CaptureMode captureMode = CaptureMode::gameWindow;
    CompressionSettings compression;

    // "Competitive" and "High Quality", with fresh identifiers on every call.
    static std::vector<CaptureProfile> builtIns();

    bool operator==(const CaptureProfile &) const = default;
};

// Every key is required; "compression" reads with its own defaults.
template<> struct JsonFields<CaptureProfile>
{
    using R = CaptureProfile;
    static constexpr std::tuple fields {
        JsonRecord::Field {"id", &R::id},
        JsonRecord::Field {"name", &R::name},
        JsonRecord::Field {"replayDurationSeconds", &R::replayDurationSeconds},
        JsonRecord::Field {"resolution", &R::resolution},
        JsonRecord::Field {"frameRate", &R::frameRate},
        JsonRecord::Field {"codec", &R::codec},
        JsonRecord::Field {"capturesSystemAudio", &R::capturesSystemAudio},
        JsonRecord::Field {"capturesMicrophone", &R::capturesMicrophone},
        JsonRecord::Field {"captureMode", &R::captureMode},
        JsonRecord::Field {"compression", &R::compression},
    };
};
