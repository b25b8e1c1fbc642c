#pragma once

#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/buffered_video_frame.h"

#include <optional>
#include <vector>

// The replay buffer's three lists copied at one instant, each oldest first.
// Shares the media data with the buffer and stays valid after it is gone;
// the input of clip writing.
struct ReplaySnapshot
{
    // A stretch during which the system-audio stream ran; `end` is invalid
    // while it still runs. The sound server sends nothing for an idle
    // output, so a running stream may leave gaps that are silence.
    struct AudioRun
    {
        MediaTime start;
        MediaTime end = MediaTime::invalid();

        bool operator==(const AudioRun &) const = default;
    };

    std::vector<BufferedVideoFrame> video;
    std::vector<BufferedAudioFrame> audio;
    std::vector<BufferedAudioFrame> microphone;
    // From the stream's first start to its last stop; nothing when it never ran.
    std::optional<AudioRun> systemAudioRun {};

    // Whether the system-audio stream ran at some time in [start, end).
    bool systemAudioRanDuring(MediaTime start, MediaTime end) const;

    // The last `seconds` of the snapshot, starting on the keyframe at or
    // before the asked-for start (so up to one keyframe interval longer), with
    // the audio that ends after that keyframe. Unchanged when the length is not
    // positive, when there is no video, or when more is asked than is held.
    ReplaySnapshot trimmed(double seconds) const;

    // Seconds from the first video frame to the end of the last; 0 without video.
    double duration() const;
};
