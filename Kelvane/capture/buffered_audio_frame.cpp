/*
 * Builds the replay buffer's audio entry from a normalized copy of a captured block; time, length
 * and byte cost are read from that copy, not from the input.
 */
#include "Kelvane/capture/buffered_audio_frame.h"

#include "Kelvane/capture/audio_mixer.h"

#include <algorithm>
#include <limits>

std::optional<BufferedAudioFrame> BufferedAudioFrame::make(const AudioSampleBuffer &sampleBuffer, MicrophoneChannelMode channelMode)
{
    if (!sampleBuffer.isDataReady())
        return std::nullopt;
    auto normalized = AudioMixer::copy(sampleBuffer, channelMode);
    if (!normalized)
        return std::nullopt;

    const std::int64_t samples = normalized->sampleCount();
    MediaTime duration = normalized->duration();
    if (!duration.isNumeric() || duration <= MediaTime::zero()) {
        // No usable duration: count it from the samples at the stream's rate.
        const auto &description = normalized->formatDescription();
        const double rate = description ? description->sampleRate : double(AudioSampleBuffer::normalizedSampleRate);
        // A double outside the int32 range must not be cast, so the rate is checked first; one
        // that fails gives a zero duration.
        const bool rateFits = rate > 0 && rate <= double(std::numeric_limits<std::int32_t>::max());
        duration = samples > 0 && rateFits ? MediaTime(samples, std::int32_t(rate)) : MediaTime::zero();
    }
    // Two 4-byte floats per sample set a floor for the size: 480 samples count at least 3840
    // bytes.
    return BufferedAudioFrame {
        .sampleBuffer = *normalized,
        .presentationTime = normalized->presentationTime(),
        .duration = duration,
        .byteCount = std::max(std::int64_t(normalized->totalSampleSize()), samples * 8),
    };
}
