/*
 * Builds tiny frames through the real make functions, then overwrites the byte count where a test
 * needs one, so large budgets can be filled without large payloads.
 */
#include "tests/capture/frames.h"

#include <array>

namespace TestFrames {

BufferedVideoFrame video(MediaTime start, MediaTime duration, bool keyframe, std::int64_t byteCount)
{
    static const std::array payload {std::byte {0}, std::byte {0}, std::byte {1}};
    const auto sample = EncodedSample::fromBytes(payload, keyframe, {start, start, duration}, VideoFormatDescription::make("h264", 64, 64));
    auto frame = *BufferedVideoFrame::make(*sample);
    frame.byteCount = byteCount;
    return frame;
}

BufferedVideoFrame videoAt60(std::int64_t index, std::int64_t keyframeEvery, std::int64_t byteCount)
{
    // With a keyframe every 60 frames, frame 120 starts at 2 s and is a keyframe. `keyframeEvery`
    // must not be 0, as the remainder would be undefined.
    return video(MediaTime(index, 60), MediaTime(1, 60), index % keyframeEvery == 0, byteCount);
}

BufferedAudioFrame audio(MediaTime start, std::int64_t samples, float level)
{
    // A negative count would turn into a huge size here.
    const std::vector<float> channel(std::size_t(samples), level);
    const auto block = AudioSampleBuffer::makeNormalized(channel, channel, start);
    return *BufferedAudioFrame::make(*block, MicrophoneChannelMode::stereo);
}

BufferedAudioFrame heavyAudio(MediaTime start, std::int64_t samples, std::int64_t byteCount)
{
    auto frame = audio(start, samples);
    frame.byteCount = byteCount;
    return frame;
}

} // namespace TestFrames
