#pragma once

#include "platform/media/encoded_sample.h"
#include "platform/media/media_time.h"

#include <cstdint>
#include <optional>

// One encoded picture held by the replay buffer. The sample is shared, never
// copied: the buffer, its snapshots and the clip writer all refer to the
// encoder's packet.
struct BufferedVideoFrame
{
    EncodedSample sampleBuffer;
    MediaTime presentationTime;
    MediaTime duration;
    bool isKeyframe = false;
    std::int64_t byteCount = 0;

    // Wraps one encoded sample; nothing when its data is not ready. Times,
    // size and the keyframe flag are the sample's own.
    static std::optional<BufferedVideoFrame> make(const EncodedSample &sampleBuffer);
};
