#pragma once

#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/buffered_video_frame.h"

#include <cstdint>
#include <vector>

// Hand-made frames for buffer, snapshot and mixer tests.
namespace TestFrames {

// A video frame at `start` lasting `duration`, counted with `byteCount`
// bytes (the payload itself is a few bytes).
BufferedVideoFrame video(MediaTime start, MediaTime duration, bool keyframe, std::int64_t byteCount = 1000);

// Frame i of a 60 fps stream with a keyframe every `keyframeEvery` frames.
BufferedVideoFrame videoAt60(std::int64_t index, std::int64_t keyframeEvery, std::int64_t byteCount = 1000);

// A normalized audio block of `samples` frames at `start` with the same
// value on both channels.
BufferedAudioFrame audio(MediaTime start, std::int64_t samples, float level = 0.25f);

// As audio(), counted with `byteCount` bytes against the budget.
BufferedAudioFrame heavyAudio(MediaTime start, std::int64_t samples, std::int64_t byteCount);

} // namespace TestFrames
