#pragma once

#include "Kelvane/base/capture_values.h"
#include "platform/media/audio_sample_buffer.h"
#include "platform/media/media_time.h"

#include <cstdint>
#include <optional>

// One block of audio held by the replay buffer, always in the normalized
// layout (48 kHz, two planar 32-bit float channels) made by AudioMixer::copy.
struct BufferedAudioFrame
{
    AudioSampleBuffer sampleBuffer;
    // Time of the first sample and length of the block.
    MediaTime presentationTime;
    MediaTime duration;
    // Bytes the block counts against the buffer's byte budget.
    std::int64_t byteCount = 0;
    // Captured blocks this one holds: the buffer joins the sound server's
    // small blocks into longer ones, and still counts what was captured.
    std::int64_t blockCount = 1;

    // Normalizes one captured block with the channel mode (system audio
    // always "stereo"). Nothing when its data is not ready or the mixer
    // refuses its format. Runs on the capture queues.
    static std::optional<BufferedAudioFrame> make(const AudioSampleBuffer &sampleBuffer, MicrophoneChannelMode channelMode);
};
