#pragma once

#include "platform/media/media_time.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// How the samples of an AudioSampleBuffer are laid out: rate, sample format
// and channel arrangement. A capture source describes what it really
// delivers; whoever consumes the buffer decides whether it can use it.
struct AudioStreamDescription
{
    enum class FormatID { linearPCM, other };

    double sampleRate = 0;
    FormatID formatID = FormatID::linearPCM;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isSignedInteger = false;
    bool isPacked = true;
    // One buffer per channel (planar) instead of one buffer of interleaved frames.
    bool isNonInterleaved = false;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t channelsPerFrame = 0;
    // Bytes of one sample frame within one buffer: bitsPerChannel / 8 when
    // non-interleaved, that times channelsPerFrame when interleaved.
    std::uint32_t bytesPerFrame = 0;

    // The one layout held by the replay buffer and produced by the mixer:
    // 48 kHz, 2 channels, native-endian 32-bit float, packed, one buffer per channel.
    static AudioStreamDescription normalized();

    // Native-endian 32-bit float at a rate with a channel count, interleaved
    // or planar (what a PulseAudio float32le stream delivers when interleaved).
    static AudioStreamDescription float32(double sampleRate, std::uint32_t channels, bool nonInterleaved);

    bool operator==(const AudioStreamDescription &) const = default;
};

// One block of PCM audio: a format description, a list of buffers (one per
// channel when planar, a single one when interleaved), the number of sample
// frames and the timing of the block on the capture timeline.
//
// Immutable and cheap to copy (one shared reference): copies share the
// sample data, which lives until the last copy is gone. Safe to read and copy
// from any thread.
//
// The states a consumer must check before use:
// - formatDescription(): empty when the block came without one;
// - isDataReady(): false for a block whose samples never arrived (a gap a
//   capture stream reports); its buffers then read as empty;
// - duration(): may be invalid when the producer had no timing for it.
//
// The normalized block (see AudioStreamDescription::normalized) is what the
// replay buffer holds: made by makeNormalized, two planar float channels of
// sampleCount() floats each, duration sampleCount() / 48000 s.
class AudioSampleBuffer final
{
public:
    static constexpr int normalizedSampleRate = 48000;

    // One entry of the buffer list: its channel count (the stream's channel
    // count when interleaved, 1 when planar) and its bytes.
    struct Buffer
    {
        std::uint32_t channelCount = 0;
        std::span<const std::byte> data;
    };

    // A block over a copy of the given buffers (each copied to a 16-byte
    // aligned address). The buffers are taken as they are, not checked
    // against the description; consumers check. Nothing for a negative
    // sample count or when memory runs out.
    static std::optional<AudioSampleBuffer> make(std::optional<AudioStreamDescription> description, std::span<const Buffer> buffers,
        std::int64_t sampleCount, MediaTime presentationTime, MediaTime duration);

    // A normalized block from two channels of equal length n >= 1, with the
    // given presentation time and the duration n / 48000 s (value n,
    // timescale 48000). `description` may be an equivalent description to
    // keep (an input's own); it must describe 48 kHz planar stereo float.
    // Nothing when the channels differ in length, are empty, or memory runs out.
    static std::optional<AudioSampleBuffer> makeNormalized(std::span<const float> left, std::span<const float> right,
        MediaTime presentationTime, const AudioStreamDescription &description = AudioStreamDescription::normalized());

    // The samples of `second` after those of `first`, in one block with
    // `first`'s time and both durations. Nothing unless both hold their data
    // in the same format and buffer layout, or when memory runs out.
    static std::optional<AudioSampleBuffer> joined(const AudioSampleBuffer &first, const AudioSampleBuffer &second);

    // A block whose data has not arrived: it has a size and timing but no samples.
    static AudioSampleBuffer withoutData(
        std::optional<AudioStreamDescription> description, std::int64_t sampleCount, MediaTime presentationTime, MediaTime duration);

    const std::optional<AudioStreamDescription> &formatDescription() const;
    // Number of sample frames.
    std::int64_t sampleCount() const;
    MediaTime presentationTime() const;
    MediaTime duration() const;
    bool isDataReady() const;

    std::size_t bufferCount() const;
    // The buffer at `index`; empty when out of range. Data is empty when not ready.
    Buffer buffer(std::size_t index) const;
    // A buffer's bytes read as native 32-bit floats (whole floats only);
    // empty when out of range or not ready. Meaningful only for float formats.
    std::span<const float> floats(std::size_t index) const;
    // Bytes of sample data over all buffers.
    std::size_t totalSampleSize() const;

private:
    struct Data;
    explicit AudioSampleBuffer(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> m_data;
};
