#pragma once

#include "Kelvane/base/capture_values.h"

// A display at 720p30 H.264 without sound, with a 3 s replay length so a
// buffer fills within a test.
inline CaptureSettings smallSettings()
{
    CaptureSettings settings;
    settings.duration.rawValue = 3;
    settings.resolution = VideoResolution::p720;
    settings.frameRate = FrameRate::fps30;
    settings.codec = VideoCodec::h264;
    settings.capturesSystemAudio = false;
    settings.capturesMicrophone = false;
    settings.captureMode = CaptureMode::entireDisplay;
    return settings;
}
