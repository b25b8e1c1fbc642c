/*
 * Builds two starting profiles from default-constructed ones, changing only a few members, so
 * whatever is not set here, such as the first one's 60-second replay length, follows the header's
 * defaults.
 */
#include "Kelvane/app/capture_profile.h"

std::vector<CaptureProfile> CaptureProfile::builtIns()
{
    CaptureProfile competitive;
    competitive.id = QUuid::createUuid();
    competitive.name = QStringLiteral("Competitive");
    competitive.compression.mode = CompressionMode::targetSize;

    CaptureProfile highQuality;
    highQuality.id = QUuid::createUuid();
    highQuality.name = QStringLiteral("High Quality");
    highQuality.replayDurationSeconds = 120;
    highQuality.resolution = VideoResolution::native;
    highQuality.captureMode = CaptureMode::entireDisplay;

    return {competitive, highQuality};
}
