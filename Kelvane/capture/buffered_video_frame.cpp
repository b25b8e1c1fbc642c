/*
 * Reads timing, size and the keyframe flag out of an encoded sample into plain fields beside it,
 * once the sample reports its data ready.
 */
#include "Kelvane/capture/buffered_video_frame.h"

std::optional<BufferedVideoFrame> BufferedVideoFrame::make(const EncodedSample &sampleBuffer)
{
    if (!sampleBuffer.isDataReady())
        return std::nullopt;
    return BufferedVideoFrame {
        .sampleBuffer = sampleBuffer,
        .presentationTime = sampleBuffer.presentationTime(),
        .duration = sampleBuffer.duration(),
        .isKeyframe = sampleBuffer.isKeyframe(),
        .byteCount = std::int64_t(sampleBuffer.totalSampleSize()),
    };
}
