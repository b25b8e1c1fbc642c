#include "platform/mp4/mp4_track_reader.h"

#include "platform/media/libav_handles.h"
#include "platform/mp4/mp4_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int outputRate = AudioSampleBuffer::normalizedSampleRate;
// Audio decoding starts this much before the stretch, so the decoder has
// settled (AAC overlaps each frame with the one before) when it begins.
constexpr double audioPreroll = 0.1;
// A block whose time is further than this from where the previous one ended
// starts a new run of samples (a gap or an overlap in the file).
constexpr std::int64_t resyncSamples = 2048;

MediaTime timeOf(std::int64_t ticks, AVRational timeBase)
{
    if (ticks == AV_NOPTS_VALUE)
        return MediaTime::invalid();
    return MediaTime::fromTicks(ticks, timeBase.num, timeBase.den);
}

} // namespace

struct Mp4TrackReader::State
{
    Mp4Input input;
    int index = -1;
    AVStream *stream = nullptr;
    Mp4Reader::TrackType type = Mp4Reader::TrackType::other;
    LibavHandles::Codec decoder;
    LibavHandles::Packet packet;
    LibavHandles::Frame frame;

    // The stretch on the file's timeline; `end` invalid: to the end.
    MediaTime start;
    MediaTime end;
    bool wholeTrack = true;

    Status status = Status::reading;
    bool draining = false;
    std::int64_t packetsRead = 0;

    // Video. A decoded picture waits for the next one: a picture shows
    // until the next begins, which its sample's duration in the file does
    // not tell when frames are reordered at variable times (it is the gap to
    // the next decode time).
    MediaTime nominalFrameDuration;
    LibavHandles::Frame held;
    MediaTime heldTime;
    MediaTime heldDuration; // the sample's own, for the last picture
    LibavHandles::Scaler scaler;
    std::unique_ptr<PixelBufferPool> pool;

    // Audio.
    LibavHandles::Resampler resampler;
    std::int64_t nextSample = 0; // on the file's timeline at outputRate
    bool haveNextSample = false;
    std::vector<float> left;
    std::vector<float> right;

    void fail() { status = Status::failed; }

    // The next decoded frame of the track into `frame`; false at the end of
    // the track or on failure (status says which).
    bool decodeNext();
    // No more packets are wanted: let the decoder give out what it holds.
    void stopReading();

    std::optional<PixelBuffer> toNv12(const AVFrame *decoded);
    bool resample(const AVFrame *decoded, std::int64_t &firstSample, int &count);
};

bool Mp4TrackReader::State::decodeNext()
{
    while (status == Status::reading) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0)
            return true;
        if (received == AVERROR_EOF) {
            status = Status::completed;
            return false;
        }
        if (received != AVERROR(EAGAIN) || draining) {
            fail();
            return false;
        }

        const int read = av_read_frame(input.format.get(), packet.get());
        if (read == AVERROR_EOF) {
            // A file cut short ends before the samples its index lists.
            if (wholeTrack && stream->nb_frames > 0 && packetsRead < stream->nb_frames) {
                fail();
                return false;
            }
            stopReading();
            continue;
        }
        if (read < 0) {
            fail();
            return false;
        }
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet.get());
            fail();
            return false;
        }
        ++packetsRead;
        // Decode times only grow, and no sample shows before it decodes: a
        // packet that decodes at or after the end starts nothing wanted.
        const MediaTime decodeTime = timeOf(packet->dts, stream->time_base);
        const bool pastEnd = end.isNumeric() && decodeTime.isNumeric() && decodeTime >= end;
        const int sent = pastEnd ? 0 : avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) {
            fail();
            return false;
        }
        if (pastEnd)
            stopReading();
    }
    return false;
}

void Mp4TrackReader::State::stopReading()
{
    if (draining)
        return;
    draining = true;
    if (avcodec_send_packet(decoder.get(), nullptr) < 0)
        fail();
}

std::optional<PixelBuffer> Mp4TrackReader::State::toNv12(const AVFrame *decoded)
{
    if (decoded->format == AV_PIX_FMT_NV12)
        return PixelBuffer::fromFrame(decoded);
    if (!pool || pool->width() != decoded->width || pool->height() != decoded->height)
        pool = std::make_unique<PixelBufferPool>(decoded->width, decoded->height, PixelFormat::nv12);
    auto converted = pool->makeBuffer();
    if (!converted)
        return std::nullopt;
    scaler.reset(sws_getCachedContext(scaler.release(), decoded->width, decoded->height, AVPixelFormat(decoded->format), decoded->width,
        decoded->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::nullopt;
    std::uint8_t *planes[4] = {converted->planeData(0), converted->planeData(1), nullptr, nullptr};
    const int strides[4] = {converted->bytesPerRow(0), converted->bytesPerRow(1), 0, 0};
    if (sws_scale(scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, planes, strides) != decoded->height)
        return std::nullopt;
    return converted;
}

// Converts one decoded frame to the output layout into `left`/`right`;
// `firstSample` is where the converted samples begin on the file's timeline.
bool Mp4TrackReader::State::resample(const AVFrame *decoded, std::int64_t &firstSample, int &count)
{
    if (!resampler) {
        SwrContext *context = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout inputLayout {};
        if (av_channel_layout_copy(&inputLayout, &decoded->ch_layout) < 0)
            return false;
        if (inputLayout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inputLayout, inputLayout.nb_channels);
        const int made = swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLTP, outputRate, &inputLayout,
            AVSampleFormat(decoded->format), decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inputLayout);
        resampler.reset(context);
        if (made < 0 || !resampler || swr_init(resampler.get()) < 0)
            return false;
    }

    // Where this frame's samples land once converted: its own time, minus
    // what the resampler still holds back from earlier frames.
    const MediaTime frameTime = timeOf(decoded->best_effort_timestamp, stream->time_base);
    if (frameTime.isNumeric()) {
        const std::int64_t delay = swr_get_delay(resampler.get(), outputRate);
        const std::int64_t expected = frameTime.toTicks(1, outputRate, 0) - delay;
        if (!haveNextSample || std::llabs(expected - nextSample) > resyncSamples)
            nextSample = expected;
        haveNextSample = true;
    }

    const int capacity = swr_get_out_samples(resampler.get(), decoded->nb_samples);
    if (capacity < 0)
        return false;
    left.resize(std::size_t(capacity));
    right.resize(std::size_t(capacity));
    std::uint8_t *outputs[2] = {reinterpret_cast<std::uint8_t *>(left.data()), reinterpret_cast<std::uint8_t *>(right.data())};
    const int converted
        = swr_convert(resampler.get(), outputs, capacity, const_cast<const std::uint8_t **>(decoded->extended_data), decoded->nb_samples);
    if (converted < 0)
        return false;
    firstSample = nextSample;
    count = converted;
    nextSample += converted;
    return true;
}

Mp4TrackReader::Mp4TrackReader(std::unique_ptr<State> state)
    : m_state(std::move(state))
{ }

Mp4TrackReader::Mp4TrackReader(Mp4TrackReader &&) noexcept = default;
Mp4TrackReader &Mp4TrackReader::operator=(Mp4TrackReader &&) noexcept = default;
Mp4TrackReader::~Mp4TrackReader() = default;

std::expected<Mp4TrackReader, Mp4Reader::Error> Mp4TrackReader::open(const QString &path, const Mp4Reader::Track &track, Range range)
{
    using Error = Mp4Reader::Error;
    if (!std::isfinite(range.start) || range.start < 0 || std::isnan(range.duration) || range.duration <= 0)
        return std::unexpected(Error::cannotDecode);

    auto input = Mp4Input::open(path);
    if (!input)
        return std::unexpected(input.error());
    auto state = std::make_unique<State>();
    state->input = std::move(*input);
    AVFormatContext *context = state->input.format.get();
    if (track.index < 0 || unsigned(track.index) >= context->nb_streams)
        return std::unexpected(Error::cannotDecode);
    state->index = track.index;
    state->stream = context->streams[track.index];
    const AVCodecParameters *parameters = state->stream->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
        state->type = Mp4Reader::TrackType::video;
    else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO)
        state->type = Mp4Reader::TrackType::audio;
    else
        return std::unexpected(Error::cannotDecode);
    // Only this track's packets are read from the file.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = int(i) == track.index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return std::unexpected(Error::cannotDecode);
    state->decoder.reset(avcodec_alloc_context3(codec));
    if (!state->decoder || avcodec_parameters_to_context(state->decoder.get(), parameters) < 0)
        return std::unexpected(Error::cannotDecode);
    state->decoder->pkt_timebase = state->stream->time_base;
    if (state->type == Mp4Reader::TrackType::video) {
        state->decoder->thread_count = 0;
        state->decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (avcodec_open2(state->decoder.get(), codec, nullptr) < 0)
        return std::unexpected(Error::cannotDecode);
    state->packet.reset(av_packet_alloc());
    state->frame.reset(av_frame_alloc());
    if (!state->packet || !state->frame)
        return std::unexpected(Error::cannotDecode);

    // Times are the movie's: the demuxer has applied the edit lists, so 0 is
    // where the file starts playing.
    state->start = MediaTime::fromSeconds(range.start, 90000);
    if (std::isfinite(range.duration))
        state->end = state->start + MediaTime::fromSeconds(range.duration, 90000);
    if (!state->start.isNumeric() || (std::isfinite(range.duration) && !state->end.isNumeric()))
        return std::unexpected(Error::cannotDecode);
    state->wholeTrack = range.start == 0 && !std::isfinite(range.duration);

    if (state->type == Mp4Reader::TrackType::video) {
        const double rate = Mp4Input::nominalFrameRate(state->stream);
        state->nominalFrameDuration = rate > 0 ? MediaTime::fromSeconds(1 / rate, 90000) : MediaTime(1, 60);
    }

    if (range.start > 0) {
        const double preroll = state->type == Mp4Reader::TrackType::audio ? audioPreroll : 0;
        const MediaTime target = state->start - MediaTime::fromSeconds(preroll, 90000);
        const AVRational base = state->stream->time_base;
        // A file that cannot seek is read from its start; samples before the
        // stretch are decoded and dropped either way.
        av_seek_frame(context, track.index, target.toTicks(base.num, base.den, 0), AVSEEK_FLAG_BACKWARD);
    }
    return Mp4TrackReader(std::move(state));
}

std::expected<Mp4TrackReader, Mp4Reader::Error> Mp4TrackReader::open(const QString &path, const Mp4Reader::Track &track)
{
    return open(path, track, Range {});
}

Mp4Reader::TrackType Mp4TrackReader::type() const
{
    return m_state->type;
}

Mp4TrackReader::Status Mp4TrackReader::status() const
{
    return m_state->status;
}

std::optional<Mp4TrackReader::Picture> Mp4TrackReader::nextPicture()
{
    State &s = *m_state;
    if (s.type != Mp4Reader::TrackType::video)
        return std::nullopt;
    for (;;) {
        // The next picture, if there is one, ends the one held.
        const bool decoded = s.decodeNext();
        if (s.status == Status::failed)
            break;
        MediaTime nextTime = MediaTime::invalid();
        if (decoded) {
            nextTime = timeOf(s.frame->best_effort_timestamp, s.stream->time_base);
            if (!nextTime.isNumeric()) {
                s.fail();
                break;
            }
        }
        if (!s.held) {
            if (!decoded)
                break;
            s.held.reset(av_frame_alloc());
            if (!s.held) {
                s.fail();
                break;
            }
        }
        const bool holding = s.heldTime.isNumeric();
        const MediaTime time = s.heldTime;
        MediaTime duration = s.heldDuration;
        if (holding && decoded && nextTime > time)
            duration = nextTime - time;
        LibavHandles::Frame current;
        if (holding) {
            current.reset(av_frame_alloc());
            if (!current) {
                s.fail();
                break;
            }
            av_frame_move_ref(current.get(), s.held.get());
        }
        if (decoded) {
            av_frame_move_ref(s.held.get(), s.frame.get());
            s.heldTime = nextTime;
            s.heldDuration = s.held->pkt_duration > 0 ? timeOf(s.held->pkt_duration, s.stream->time_base) : s.nominalFrameDuration;
        } else {
            s.heldTime = MediaTime::invalid();
        }
        if (!holding) {
            if (!decoded)
                break;
            continue;
        }

        const MediaTime frameEnd = time + duration;
        if (frameEnd <= s.start)
            continue;
        if (s.end.isNumeric() && time >= s.end) {
            // Pictures come in presentation order: nothing later is wanted.
            s.heldTime = MediaTime::invalid();
            s.status = Status::completed;
            break;
        }
        const MediaTime shownFrom = std::max(time, s.start);
        const MediaTime shownUntil = s.end.isNumeric() ? std::min(frameEnd, s.end) : frameEnd;
        auto pixels = s.toNv12(current.get());
        if (!pixels) {
            s.fail();
            break;
        }
        return Picture {std::move(*pixels), shownFrom - s.start, shownUntil - shownFrom};
    }
    return std::nullopt;
}

std::optional<AudioSampleBuffer> Mp4TrackReader::nextAudio()
{
    State &s = *m_state;
    if (s.type != Mp4Reader::TrackType::audio)
        return std::nullopt;
    const std::int64_t first = s.start.toTicks(1, outputRate, 0);
    const std::int64_t last = s.end.isNumeric() ? s.end.toTicks(1, outputRate, 0) : std::numeric_limits<std::int64_t>::max();
    while (s.decodeNext()) {
        std::int64_t blockStart = 0;
        int count = 0;
        const bool converted = s.resample(s.frame.get(), blockStart, count);
        av_frame_unref(s.frame.get());
        if (!converted) {
            s.fail();
            break;
        }
        const std::int64_t from = std::max(blockStart, first);
        const std::int64_t until = std::min(blockStart + count, last);
        if (blockStart >= last) {
            s.status = Status::completed;
            break;
        }
        if (until <= from)
            continue;
        const auto offset = std::size_t(from - blockStart);
        const auto length = std::size_t(until - from);
        auto block = AudioSampleBuffer::makeNormalized(std::span<const float>(s.left).subspan(offset, length),
            std::span<const float>(s.right).subspan(offset, length), MediaTime(from - first, outputRate));
        if (!block) {
            s.fail();
            break;
        }
        return block;
    }
    return std::nullopt;
}
