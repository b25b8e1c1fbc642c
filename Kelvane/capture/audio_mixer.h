#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/capture/buffered_audio_frame.h"
#include "platform/media/audio_sample_buffer.h"
#include "platform/media/media_time.h"

#include <optional>
#include <span>
#include <vector>

// Pure operations on PCM blocks: normalize captured audio into the buffer's
// layout, mix system audio with the microphone for a clip, and read a block
// back as channel lists. No state; safe to call from any thread at once.
//
// Nothing here resamples or converts sample formats: anything other than
// 48 kHz native-endian 32-bit float with one or two channels is refused.
namespace AudioMixer {

// Samples per mixed block.
inline constexpr int blockSize = 4800;

// A new block in the normalized layout (48 kHz, two planar float channels)
// with the input's presentation time and the duration samples / 48000, the
// channel mode applied to stereo input (mono input goes to both channels
// whatever the mode). Nothing for a refused format, or buffers that disagree
// with their description.
std::optional<AudioSampleBuffer> copy(const AudioSampleBuffer &sampleBuffer, MicrophoneChannelMode channelMode);

// One list of floats per buffer of the block (the first sampleCount floats of
// each; an empty list for a buffer without data). Empty when the block has no
// description, no channel or more than two, or no data.
std::vector<std::vector<float>> extractChannels(const AudioSampleBuffer &sampleBuffer);

// System audio plus microphone audio (times the gain), placed by presentation
// time from `from` for `duration` seconds, in blocks of 4800 samples
// (the last one shorter), each soft-limited below 1.0. Stretches no frame
// covers are silence. Nothing when either list is empty, the duration is not
// positive, the system audio is not float, or no block could be made.
std::optional<std::vector<AudioSampleBuffer>> mix(std::span<const BufferedAudioFrame> system,
    std::span<const BufferedAudioFrame> microphone, MediaTime from, double duration, float microphoneGain);

// The limiter applied to every mixed sample: identity within ±0.8, above
// that a soft knee that approaches ±1.0.
float softLimit(float sample);

} // namespace AudioMixer
