#pragma once

#include "platform/media/audio_sample_buffer.h"
#include "platform/media/encoded_sample.h"
#include "platform/media/media_time.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Real encoded video and PCM audio for tests and benchmarks: packets taken
// from a file ffmpeg made, tones made in memory.
namespace MediaSamples {

// The packets of the file's first video stream, in decode order, each with
// its stream's codec parameters as format description and its times read
// exactly from the stream's time base. Empty when the file cannot be read.
std::vector<EncodedSample> loadVideo(const QString &path);

// The same samples with every time moved by `offset` (data shared).
std::vector<EncodedSample> shifted(const std::vector<EncodedSample> &samples, MediaTime offset);

// Sample k of a 1 kHz sine of the given amplitude at 48 kHz.
float sine(std::int64_t k, double amplitude = 0.5);

// Normalized 48 kHz stereo blocks of `blockFrames` frames from `start`,
// `frames` frames in all; sample k (counted over the whole tone) is
// `sample(k)` in both channels.
std::vector<AudioSampleBuffer> tone(
    MediaTime start, std::int64_t frames, const std::function<float(std::int64_t)> &sample, std::int64_t blockFrames = 4800);

} // namespace MediaSamples
