#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/clips/compression_settings.h"
#include "platform/core/json_record.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <vector>

// A named set of recording and compression settings the user switches to in
// one step. It leaves out the microphone device and channel mode and the
// buffering policy.
struct CaptureProfile
{
    Q_GADGET
    Q_PROPERTY(QString id READ idText) // without braces
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(qint64 replayDurationSeconds MEMBER replayDurationSeconds)
    Q_PROPERTY(CaptureValues::VideoResolution resolution MEMBER resolution)
    Q_PROPERTY(CaptureValues::FrameRate frameRate MEMBER frameRate)
    Q_PROPERTY(CaptureValues::VideoCodec codec MEMBER codec)
    Q_PROPERTY(bool capturesSystemAudio MEMBER capturesSystemAudio)
    Q_PROPERTY(bool capturesMicrophone MEMBER capturesMicrophone)
    Q_PROPERTY(CaptureValues::CaptureMode captureMode MEMBER captureMode)
    Q_PROPERTY(CompressionSettings compression MEMBER compression)

public:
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

private:
    QString idText() const { return id.toString(QUuid::WithoutBraces); }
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
