/*
 * Turns captured audio into normalized blocks and mixes system and microphone frames into one
 * stereo track. Copying checks the layout first, then splits or combines channels as the
 * microphone mode asks. Mixing cuts the requested time span into consecutive blocks, adds both
 * sources into a pair of work arrays by presentation time, and limits the sum before wrapping it.
 * Both sources keep a read position from block to block, so blocks must be processed in rising
 * time order.
 */
#include "Kelvane/capture/audio_mixer.h"

#include "Kelvane/base/log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr int rate = AudioSampleBuffer::normalizedSampleRate;

// What copy() accepts: 48 kHz native-endian 32-bit float PCM, one or two
// channels, with the byte layout its flags promise.
bool isAcceptedFormat(const AudioStreamDescription &description)
{
    if (description.formatID != AudioStreamDescription::FormatID::linearPCM || !description.isFloat || description.isBigEndian)
        return false;
    if (description.bitsPerChannel != 32 || description.sampleRate != rate)
        return false;
    const std::uint32_t channels = description.channelsPerFrame;
    if (channels != 1 && channels != 2)
        return false;
    // When planar, a frame counts the bytes of one channel, 4; when interleaved it spans all
    // channels, so stereo needs 8.
    return description.bytesPerFrame == (description.isNonInterleaved ? 4 : 4 * channels);
}

// Whether the buffer list really holds `samples` frames in the described layout.
bool buffersMatch(const AudioSampleBuffer &input, const AudioStreamDescription &description, std::int64_t samples)
{
    const std::uint32_t channels = description.channelsPerFrame;
    const bool interleaved = !description.isNonInterleaved;
    // Interleaved audio sits in one buffer holding all channels; planar audio has one
    // single-channel buffer per channel.
    const std::size_t expectedBuffers = interleaved ? 1 : channels;
    if (input.bufferCount() != expectedBuffers)
        return false;
    const std::uint32_t channelsPerBuffer = interleaved ? channels : 1;
    for (std::size_t i = 0; i < expectedBuffers; ++i) {
        const auto buffer = input.buffer(i);
        if (buffer.channelCount != channelsPerBuffer || buffer.data.empty())
            return false;
        // Dividing counts whole frames only: 4100 bytes of interleaved stereo hold 512 frames, the
        // last 4 bytes being ignored. A buffer larger than needed passes.
        if (buffer.data.size() / (4 * std::size_t(channelsPerBuffer)) < std::size_t(samples))
            return false;
    }
    return true;
}

// One input of the mix with its progress. The span does not own the frames, so they must outlive
// the mix.
struct MixSource
{
    std::span<const BufferedAudioFrame> frames;
    std::size_t readPosition = 0;
    float gain = 1;
};

// Whole samples from `from` to `to`, truncated toward zero; nothing when
// either time is not numeric. Exact: a frame on the 48 kHz grid lands on its
// sample, where seconds in floating point could miss it by one.
std::optional<std::int64_t> samplesBetween(MediaTime from, MediaTime to)
{
    const MediaTime difference = to - from;
    if (!difference.isNumeric())
        return std::nullopt;
    // The product is taken in 128 bits because a 64-bit time value times the rate can overflow. A
    // difference of 1/1000 s gives 48 samples; -1/96000 s is half a sample and gives 0.
    const __int128 samples = __int128(difference.value()) * rate / difference.timescale();
    if (samples < std::numeric_limits<std::int64_t>::min() || samples > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return std::int64_t(samples);
}

// Adds every frame of `source` that reaches into the block of `size` samples from `start`.
void accumulate(MixSource &source, MediaTime start, int size, std::span<float> left, std::span<float> right)
{
    const MediaTime end = start + MediaTime(size, rate);
    while (source.readPosition < source.frames.size()) {
        const BufferedAudioFrame &frame = source.frames[source.readPosition];
        // Only frames that end at or before this block are passed for good. One that reaches
        // beyond the start stays current, since later blocks may need its remainder.
        if (!(frame.presentationTime + frame.duration <= start))
            break;
        ++source.readPosition;
    }
    // A separate index leaves the read position alone, so a frame spanning two blocks is visited
    // for both. Stopping at the first frame that starts after the block relies on frames sorted by
    // presentation time.
    for (std::size_t index = source.readPosition; index < source.frames.size(); ++index) {
        const BufferedAudioFrame &frame = source.frames[index];
        if (!(frame.presentationTime < end))
            break;
        const auto &description = frame.sampleBuffer.formatDescription();
        if (!description || (description->channelsPerFrame != 1 && description->channelsPerFrame != 2))
            continue;
        const AudioSampleBuffer &samples = frame.sampleBuffer;
        if (!samples.isDataReady() || samples.bufferCount() < 1 || samples.sampleCount() < 1)
            continue;
        const auto offset = samplesBetween(start, frame.presentationTime);
        if (!offset)
            continue;
        const auto first = samples.floats(0);
        // A mono frame has one buffer, which then feeds both sides.
        const auto second = samples.bufferCount() > 1 ? samples.floats(1) : first;
        // The shortest of the three lengths bounds every index read below.
        const auto available = std::int64_t(std::min({std::size_t(samples.sampleCount()), first.size(), second.size()}));
        // Sample i lands at p + i; only positions inside the block count.
        const std::int64_t p = *offset;
        if (p >= size || p <= -available)
            continue;
        // With a size of 1024 and 480 samples available, p = -100 reads samples 100 to 479 into
        // positions 0 to 379, while p = 1000 reads samples 0 to 23 into positions 1000 to 1023.
        const std::int64_t begin = std::max<std::int64_t>(0, -p);
        const std::int64_t stop = std::min<std::int64_t>(available, std::int64_t(size) - p);
        for (std::int64_t i = begin; i < stop; ++i) {
            // Adding rather than assigning lets overlapping frames and both sources sum up. The
            // total may exceed 1 here; mix() limits it afterwards.
            left[std::size_t(p + i)] += first[std::size_t(i)] * source.gain;
            right[std::size_t(p + i)] += second[std::size_t(i)] * source.gain;
        }
    }
}

} // namespace

namespace AudioMixer {

// Returns nothing when the format, readiness or buffer sizes do not fit. Mono input goes to both
// sides whatever the channel mode; the mode matters only for two channels.
std::optional<AudioSampleBuffer> copy(const AudioSampleBuffer &input, MicrophoneChannelMode channelMode)
{
    const auto &description = input.formatDescription();
    if (!description || !isAcceptedFormat(*description))
        return std::nullopt;
    const bool interleaved = !description->isNonInterleaved;
    const std::uint32_t channels = description->channelsPerFrame;
    const AudioStreamDescription outputDescription = channels == 2 && !interleaved ? *description : AudioStreamDescription::normalized();

    const std::int64_t samples = input.sampleCount();
    // This check must come before any read below: it guarantees that each buffer holds the n
    // frames taken from it.
    if (samples < 1 || !input.isDataReady() || !buffersMatch(input, *description, samples))
        return std::nullopt;

    // Planar and mono input is read in place; only interleaved input and a
    // mono mix need storage of their own, one list at most, before the new
    // block copies it.
    const auto n = std::size_t(samples);
    const auto first = input.floats(0);
    if (channels == 1)
        return AudioSampleBuffer::makeNormalized(first.first(n), first.first(n), input.presentationTime(), outputDescription);
    std::vector<float> scratch;
    std::span<const float> left;
    std::span<const float> right;
    if (interleaved) {
        // The first half takes the left channel and the second half the right.
        scratch.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            scratch[i] = first[2 * i];
            scratch[n + i] = first[2 * i + 1];
        }
        left = std::span(scratch).first(n);
        right = std::span(scratch).subspan(n);
    } else {
        left = first.first(n);
        right = input.floats(1).first(n);
    }
    switch (channelMode) {
    case MicrophoneChannelMode::mono: {
        // Into the scratch's first half when there is one: sample i of both
        // channels is read before it is overwritten.
        scratch.resize(std::max(scratch.size(), n));
        for (std::size_t i = 0; i < n; ++i)
            scratch[i] = 0.5f * left[i] + 0.5f * right[i];
        const auto mixed = std::span<const float>(scratch).first(n);
        return AudioSampleBuffer::makeNormalized(mixed, mixed, input.presentationTime(), outputDescription);
    }
    case MicrophoneChannelMode::left:
        // Only the view is redirected, so both outputs read the same samples without a copy.
        right = left;
        break;
    case MicrophoneChannelMode::right:
        left = right;
        break;
    case MicrophoneChannelMode::stereo:
        break;
    }
    return AudioSampleBuffer::makeNormalized(left, right, input.presentationTime(), outputDescription);
}

// Gives one vector per buffer, cut to the sample count or to the floats present, whichever is
// less. The result is empty when the format is missing, has no channels or more than two, or the
// data is not ready.
std::vector<std::vector<float>> extractChannels(const AudioSampleBuffer &sampleBuffer)
{
    const auto &description = sampleBuffer.formatDescription();
    if (!description || description->channelsPerFrame == 0 || description->channelsPerFrame > 2)
        return {};
    if (!sampleBuffer.isDataReady())
        return {};
    const auto n = std::size_t(std::max<std::int64_t>(sampleBuffer.sampleCount(), 0));
    std::vector<std::vector<float>> channels;
    channels.reserve(sampleBuffer.bufferCount());
    for (std::size_t i = 0; i < sampleBuffer.bufferCount(); ++i) {
        const auto floats = sampleBuffer.floats(i);
        const auto count = std::min(n, floats.size());
        channels.emplace_back(floats.begin(), floats.begin() + std::ptrdiff_t(count));
    }
    return channels;
}

// Samples up to 0.8 in magnitude pass unchanged; louder ones bend smoothly towards 1 and keep
// their sign. For 1.0 the excess is 0.2, which becomes 0.2 / (1 + 1) = 0.1, giving 0.9.
float softLimit(float sample)
{
    constexpr float knee = 0.8f;
    constexpr float headroom = 0.19999999f;
    const float magnitude = std::fabs(sample);
    if (!(magnitude > knee))
        return sample;
    const float excess = magnitude - knee;
    const float limited = knee + excess / (excess / headroom + 1);
    return sample < 0 ? -limited : limited;
}

std::optional<std::vector<AudioSampleBuffer>> mix(std::span<const BufferedAudioFrame> system,
    std::span<const BufferedAudioFrame> microphone, MediaTime from, double duration, float microphoneGain)
{
    // The negated test also turns away a NaN duration.
    if (system.empty() || microphone.empty() || !(duration > 0))
        return std::nullopt;
    const auto &format = system.front().sampleBuffer.formatDescription();
    if (!format || !format->isFloat) {
        qCInfo(Log::storage) << "Cannot mix audio: unexpected system audio format";
        return std::nullopt;
    }
    // Part of a sample is dropped: 0.5 s gives 24000 samples, and anything shorter than one sample
    // gives no mix.
    const double exactTotal = std::trunc(duration * rate);
    // A length whose sample count does not fit is no clip this program can hold.
    if (!(exactTotal < double(std::numeric_limits<std::int64_t>::max())))
        return std::nullopt;
    const auto total = std::int64_t(exactTotal);
    if (total < 1)
        return std::nullopt;

    std::array<float, blockSize> left {};
    std::array<float, blockSize> right {};
    // Both sources live outside the loop so that their read positions carry over between blocks.
    MixSource systemSource {system, 0, 1};
    MixSource microphoneSource {microphone, 0, microphoneGain};
    std::vector<AudioSampleBuffer> result;
    result.reserve(std::size_t(total / blockSize + 1));

    for (std::int64_t offset = 0; offset < total; offset += blockSize) {
        const int size = int(std::min<std::int64_t>(blockSize, total - offset));
        // The arrays are reused and accumulate() only adds, so they must be cleared first.
        // Stretches that no frame covers stay silent, which keeps the track's timing.
        std::fill_n(left.begin(), size, 0.0f);
        std::fill_n(right.begin(), size, 0.0f);
        const MediaTime blockStart = from + MediaTime(offset, rate);
        accumulate(systemSource, blockStart, size, left, right);
        accumulate(microphoneSource, blockStart, size, left, right);
        // Limiting waits until both sources are in: 0.7 plus 0.7 makes 1.4, which comes out as
        // 0.95.
        for (int i = 0; i < size; ++i) {
            left[std::size_t(i)] = softLimit(left[std::size_t(i)]);
            right[std::size_t(i)] = softLimit(right[std::size_t(i)]);
        }
        if (auto block = AudioSampleBuffer::makeNormalized(
                std::span(left).first(std::size_t(size)), std::span(right).first(std::size_t(size)), blockStart, *format))
            result.push_back(std::move(*block));
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

} // namespace AudioMixer
