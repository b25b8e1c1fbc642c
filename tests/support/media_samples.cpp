/*
 * Builds sample lists for tests: video packets are demuxed with libavformat without decoding, and
 * audio blocks are computed from a function of the sample index. Samples that the platform types
 * refuse to build are left out, so a result can be shorter than its input.
 */
#include "tests/support/media_samples.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>

namespace MediaSamples {

std::vector<EncodedSample> loadVideo(const QString &path)
{
    std::vector<EncodedSample> samples;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return samples;
    // From here every return closes the input.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> context(raw, [](AVFormatContext *c) { avformat_close_input(&c); });
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return samples;
    const AVStream *stream = raw->streams[index];
    const auto format = VideoFormatDescription::fromCodecParameters(stream->codecpar);
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    const AVRational base = stream->time_base;
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const MediaTime pts = MediaTime::fromTicks(packet->pts, base.num, base.den);
            // A packet without a decode time takes its presentation time.
            const MediaTime dts = packet->dts == AV_NOPTS_VALUE ? pts : MediaTime::fromTicks(packet->dts, base.num, base.den);
            const MediaTime duration = MediaTime::fromTicks(packet->duration, base.num, base.den);
            if (auto sample = EncodedSample::fromPacket(packet.get(), {pts, dts, duration}, format))
                samples.push_back(*sample);
        }
        // av_read_frame() fills the same packet again, so its data is released each round, for
        // packets of other streams too.
        av_packet_unref(packet.get());
    }
    return samples;
}

std::vector<EncodedSample> shifted(const std::vector<EncodedSample> &samples, MediaTime offset)
{
    std::vector<EncodedSample> result;
    result.reserve(samples.size());
    for (const EncodedSample &sample : samples) {
        const EncodedSample::Timing timing {sample.presentationTime() + offset, sample.decodeTime() + offset, sample.duration()};
        // A sample that cannot take the new timing is dropped from the result.
        if (auto moved = sample.withTiming(timing))
            result.push_back(*moved);
    }
    return result;
}

float sine(std::int64_t k, double amplitude)
{
    // One period is 48 samples: with amplitude 0.5, k = 12 gives the peak 0.5 and k = 24 is back
    // near 0.
    return float(amplitude * std::sin(2 * M_PI * 1000.0 * double(k) / 48000.0));
}

std::vector<AudioSampleBuffer> tone(
    MediaTime start, std::int64_t frames, const std::function<float(std::int64_t)> &sample, std::int64_t blockFrames)
{
    std::vector<AudioSampleBuffer> blocks;
    std::vector<float> channel;
    // blockFrames must be positive, or offset would never reach the end. With 10000 frames in
    // blocks of 4800, the blocks hold 4800, 4800 and 400 frames.
    for (std::int64_t offset = 0; offset < frames; offset += blockFrames) {
        const std::int64_t count = std::min(blockFrames, frames - offset);
        channel.resize(std::size_t(count));
        for (std::int64_t k = 0; k < count; ++k)
            channel[std::size_t(k)] = sample(offset + k);
        // Each time is worked out from the tone's start, not from the block before, so a block
        // that could not be made leaves a gap and does not shift later ones.
        const MediaTime time = start + MediaTime(offset, AudioSampleBuffer::normalizedSampleRate);
        if (auto block = AudioSampleBuffer::makeNormalized(channel, channel, time))
            blocks.push_back(*block);
    }
    return blocks;
}

} // namespace MediaSamples
