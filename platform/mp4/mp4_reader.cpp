/*
 * Reads track facts, single pictures and picture times from an opened MP4 file. For a picture, a
 * fresh decoder is opened, the demuxer seeks back to a keyframe, packets are fed in until a
 * picture is accepted, and swscale turns it into a QImage. Picture and time requests move the read
 * position of the one format context in State, so each of them seeks first, and calls on one
 * reader must not overlap. A moved-from reader has no State and cannot be asked anything.
 */
#include "platform/mp4/mp4_reader.h"

#include "platform/media/libav_handles.h"
#include "platform/mp4/mp4_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

// Wraps an opened input so that make_unique can build it; the handles keep the release order of
// the base.
struct Mp4Reader::State : Mp4Input
{
    explicit State(Mp4Input input)
        : Mp4Input(std::move(input))
    { }
};

namespace {

Mp4Reader::TrackType trackType(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return Mp4Reader::TrackType::video;
    case AVMEDIA_TYPE_AUDIO:
        return Mp4Reader::TrackType::audio;
    default:
        return Mp4Reader::TrackType::other;
    }
}

// Meant for lengths, so unknown and negative values both become 0. With a time base of 1/90000,
// 180000 ticks are 2 seconds.
double seconds(std::int64_t ticks, AVRational timeBase)
{
    if (ticks == AV_NOPTS_VALUE || ticks < 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return 0;
    return double(ticks) * av_q2d(timeBase);
}

// Where a stream begins on the file's timeline; the demuxer has applied the
// edit list, so an empty edit shows as a later start. May be slightly
// negative (decoder priming); 0 when the file does not say.
double startOf(const AVStream *stream)
{
    const AVRational timeBase = stream->time_base;
    // Unlike seconds(), this lets a negative value through: -1024 ticks at 1/48000 give about
    // -0.021.
    if (stream->start_time == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0)
        return 0;
    return double(stream->start_time) * av_q2d(timeBase);
}

// Converts a decoded picture to BGRA of the given size with the colour
// matrix and range it was coded with.
std::expected<QImage, Mp4Reader::Error> toBgra(const AVFrame *frame, QSize size)
{
    const auto source = AVPixelFormat(frame->format);
    // One context both scales and converts, so no full-size BGRA picture is made on the way to a
    // smaller one.
    LibavHandles::Scaler scaler(sws_getContext(
        frame->width, frame->height, source, size.width(), size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::unexpected(Mp4Reader::Error::cannotDecode);

    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(source);
    // RGB sources have no YUV matrix, so they keep swscale's defaults.
    if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
        // swscale numbers its matrices like AVColorSpace (BT.709 is 1 in both), so the frame's
        // value can be passed on. A frame that names none gets the default matrix.
        const int colorspace = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame->colorspace);
        const int *coefficients = sws_getCoefficients(colorspace);
        const int *rgbCoefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        // Only the JPEG range counts as full; an unspecified range is treated as limited.
        const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        // The output is full range. Brightness 0 with contrast and saturation at 1 << 16, which is
        // 1.0 in 16.16 fixed point, leaves the tones unchanged.
        sws_setColorspaceDetails(scaler.get(), coefficients, fullRange, rgbCoefficients, 1, 0, 1 << 16, 1 << 16);
    }

    // On a little-endian machine ARGB32 lies in memory as B, G, R, A, the order AV_PIX_FMT_BGRA
    // writes.
    QImage image(size, QImage::Format_ARGB32);
    if (image.isNull())
        return std::unexpected(Mp4Reader::Error::cannotDecode);
    std::uint8_t *destination[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    // sws_scale returns the rows it wrote, so anything but the full height is a failure.
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, destination, destinationStride) != size.height())
        return std::unexpected(Mp4Reader::Error::cannotDecode);
    return image;
}

std::expected<QImage, Mp4Reader::Error> toBgra(const AVFrame *frame)
{
    return toBgra(frame, QSize(frame->width, frame->height));
}

// The clockwise display turn of a stream, to the nearest quarter.
int rotationOf(const AVStream *stream)
{
    std::size_t size = 0;
    const auto *matrix = reinterpret_cast<const std::int32_t *>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // The display matrix is nine 32-bit values; shorter side data would be read past its end.
    if (!matrix || size < 9 * sizeof(std::int32_t))
        return 0;
    const double counterclockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterclockwise))
        return 0;
    // libav's angle is counterclockwise, hence the minus sign. An angle of 90 gives -1 quarter,
    // which the double modulo lifts to 3, so 270 clockwise; -180 gives 2 quarters, so 180.
    const int quarters = int(std::lround(-counterclockwise / 90.0));
    return ((quarters % 4) + 4) % 4 * 90;
}

// The largest size of the same aspect ratio as `size` within `bounds`, never
// larger than `size` itself; at least one pixel each way.
QSize fitted(QSize size, QSize bounds)
{
    // Empty bounds mean no limit, so a default QSize asks for the full size.
    if (size.isEmpty() || bounds.isEmpty())
        return size;
    // The tighter side decides, and 1.0 stops small pictures from growing: 1920x1080 within
    // 640x640 has the ratios 0.333 and 0.593 and becomes 640x360.
    const double scale = std::min({1.0, double(bounds.width()) / size.width(), double(bounds.height()) / size.height()});
    // Very thin pictures would round to nothing: 4000x2 within 100x100 scales to a height of 0.05,
    // which is raised to 1.
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

// An opened decoder for a video stream.
std::expected<LibavHandles::Codec, Mp4Reader::Error> openDecoder(const AVStream *stream)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return std::unexpected(Mp4Reader::Error::cannotDecode);
    LibavHandles::Codec decoder(avcodec_alloc_context3(codec));
    // The parameters have to be in place before the decoder is opened, since they carry the
    // extradata in which MP4 commonly keeps the codec's headers.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return std::unexpected(Mp4Reader::Error::cannotDecode);
    // Slice threads only: frame threads would hold pictures back.
    decoder->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::unexpected(Mp4Reader::Error::cannotDecode);
    return decoder;
}

// Decodes one stream from where the demuxer stands and gives the first
// picture `accept` takes; at the end of the file, the last picture decoded.
std::expected<LibavHandles::Frame, Mp4Reader::Error> decodeUntil(
    AVFormatContext *context, int index, AVCodecContext *decoder, const std::function<bool(const AVFrame *)> &accept)
{
    LibavHandles::Packet packet(av_packet_alloc());
    LibavHandles::Frame frame(av_frame_alloc());
    LibavHandles::Frame last(av_frame_alloc());
    if (!packet || !frame || !last)
        return std::unexpected(Mp4Reader::Error::cannotDecode);

    bool draining = false;
    bool haveLast = false;
    for (;;) {
        // Pictures are fetched until the decoder asks for input, and only then is a packet sent.
        // One packet can yield no picture or several, and a decoder emptied like this can take the
        // next packet.
        const int received = avcodec_receive_frame(decoder, frame.get());
        if (received == 0) {
            if (accept(frame.get()))
                return frame;
            // The target of a move must be empty, so the previous picture is dropped first. The
            // move leaves `frame` blank for the next receive.
            av_frame_unref(last.get());
            av_frame_move_ref(last.get(), frame.get());
            haveLast = true;
            continue;
        }
        // EAGAIN before draining is the one result that asks for more input; all others end the
        // loop. When the decoder is drained, the last picture passed over is returned, so a time
        // beyond the end still shows the final picture.
        if (received != AVERROR(EAGAIN) || draining) {
            if (received == AVERROR_EOF && haveLast)
                return last;
            return std::unexpected(Mp4Reader::Error::cannotDecode);
        }

        const int read = av_read_frame(context, packet.get());
        // Any failed read counts as the end, so what was decoded up to there can still be used.
        // Once draining is set, the loop never reads again.
        if (read < 0) {
            // End of file: let the decoder give out what it holds.
            draining = true;
            if (avcodec_send_packet(decoder, nullptr) < 0)
                return std::unexpected(Mp4Reader::Error::cannotDecode);
            continue;
        }
        if (packet->stream_index == index) {
            // A damaged packet is skipped; a later one may still decode.
            const int sent = avcodec_send_packet(decoder, packet.get());
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                av_packet_unref(packet.get());
                return std::unexpected(Mp4Reader::Error::cannotDecode);
            }
        }
        // Each packet read holds a reference to its data, so it is dropped here for other streams'
        // packets as well.
        av_packet_unref(packet.get());
    }
}

} // namespace

QString Mp4Reader::description(Error error)
{
    switch (error) {
    case Error::cannotOpen:
        return QStringLiteral("The file could not be opened.");
    case Error::notMp4:
        return QStringLiteral("The file is not a readable MP4 file.");
    case Error::cannotDecode:
        return QStringLiteral("The video could not be decoded.");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new error has no text.
    return {};
}

Mp4Reader::Mp4Reader(std::unique_ptr<State> state)
    : m_state(std::move(state))
{ }

// The special members are defaulted here, where State is complete, because unique_ptr needs the
// full type to delete it.
Mp4Reader::Mp4Reader(Mp4Reader &&) noexcept = default;
Mp4Reader &Mp4Reader::operator=(Mp4Reader &&) noexcept = default;
Mp4Reader::~Mp4Reader() = default;

std::expected<Mp4Reader, Mp4Reader::Error> Mp4Reader::open(const QString &path)
{
    auto input = Mp4Input::open(path);
    if (!input)
        return std::unexpected(input.error());
    return Mp4Reader(std::make_unique<State>(std::move(*input)));
}

// The container counts in units of 1/AV_TIME_BASE, so 2500000 is 2.5 seconds; an unknown duration
// becomes 0.
double Mp4Reader::duration() const
{
    return seconds(m_state->format->duration, AVRational {1, AV_TIME_BASE});
}

std::vector<Mp4Reader::Track> Mp4Reader::tracks(TrackType type) const
{
    std::vector<Track> result;
    const AVFormatContext *context = m_state->format.get();
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream *stream = context->streams[index];
        const AVCodecParameters *parameters = stream->codecpar;
        if (trackType(parameters->codec_type) != type)
            continue;
        Track track;
        // This is the stream's place in the file, not in the result: the second entry may well
        // have index 3. The picture methods use it to find the stream again.
        track.index = int(index);
        track.type = type;
        track.codec = QString::fromLatin1(avcodec_get_name(parameters->codec_id));
        track.start = startOf(stream);
        track.duration = seconds(stream->duration, stream->time_base);
        if (type == TrackType::video) {
            // The size as coded, before any turn: a portrait clip can have 1920x1080 here together
            // with a rotation of 90.
            track.naturalSize = QSize(parameters->width, parameters->height);
            track.frameRate = Mp4Input::nominalFrameRate(stream);
        }
        if (type == TrackType::audio) {
            track.sampleRate = parameters->sample_rate;
            track.channelCount = parameters->ch_layout.nb_channels;
        }
        if (type == TrackType::video)
            track.rotation = rotationOf(stream);
        result.push_back(track);
    }
    return result;
}

std::expected<QImage, Mp4Reader::Error> Mp4Reader::firstVideoFrame(const Track &track)
{
    AVFormatContext *context = m_state->format.get();
    // A Track is plain data and may stem from another file, so its index and media type are
    // checked against this one.
    if (track.index < 0 || unsigned(track.index) >= context->nb_streams)
        return std::unexpected(Error::cannotDecode);
    const AVStream *stream = context->streams[track.index];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return std::unexpected(Error::cannotDecode);

    // A new decoder for each request means that no picture held back from an earlier position can
    // turn up in this one.
    auto decoder = openDecoder(stream);
    if (!decoder)
        return std::unexpected(decoder.error());

    // Start from the beginning even if the reader was used before; a file that
    // cannot seek is read from where it is.
    av_seek_frame(context, track.index, stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time, AVSEEK_FLAG_BACKWARD);

    // Accepts whatever the decoder gives out first. The result keeps its coded size and is not
    // turned, unlike that of videoFrame.
    auto frame = decodeUntil(context, track.index, decoder->get(), [](const AVFrame *) { return true; });
    if (!frame)
        return std::unexpected(frame.error());
    return toBgra(frame->get());
}

std::expected<QImage, Mp4Reader::Error> Mp4Reader::videoFrame(const Track &track, double seconds, double tolerance, QSize maximumSize)
{
    AVFormatContext *context = m_state->format.get();
    if (track.index < 0 || unsigned(track.index) >= context->nb_streams)
        return std::unexpected(Error::cannotDecode);
    AVStream *stream = context->streams[track.index];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream->time_base.num <= 0 || stream->time_base.den <= 0)
        return std::unexpected(Error::cannotDecode);
    // NaN, infinite and negative times all become 0. Inside this method `seconds` is the parameter
    // and hides the helper function of that name.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    if (!std::isfinite(tolerance) || tolerance < 0)
        tolerance = 0;

    auto decoder = openDecoder(stream);
    if (!decoder)
        return std::unexpected(decoder.error());

    // From the last keyframe at or before the wanted time; when there is
    // none, from the start.
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const double ticksPerSecond = av_q2d(av_inv_q(stream->time_base));
    // Capped before the cast, as converting a double beyond the range of int64 is undefined. At
    // 1/90000 a time of 2 seconds is 180000 ticks; huge times stop at 9.0e15.
    const double wanted = std::min(seconds * ticksPerSecond, 9.0e15);
    // Requested times count from the start of the stream, so `start` is added to reach the
    // demuxer's timeline. The predicate below subtracts it again.
    if (av_seek_frame(context, track.index, start + std::int64_t(wanted), AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(context, track.index, start, AVSEEK_FLAG_BACKWARD);

    // The keyframe can lie well before the wanted time, so pictures are decoded and passed over
    // until one is early enough: for 5.0 seconds with a tolerance of 0.1, the first at 4.9 or
    // later is taken. With a tolerance of 0 it is the first at or after the wanted time.
    const double earliest = seconds - tolerance;
    const AVRational timeBase = stream->time_base;
    auto frame = decodeUntil(context, track.index, decoder->get(), [&](const AVFrame *picture) {
        const std::int64_t pts = picture->best_effort_timestamp;
        // A picture without a timestamp is accepted, as there is nothing to compare.
        return pts == AV_NOPTS_VALUE || double(pts - start) * av_q2d(timeBase) >= earliest;
    });
    if (!frame)
        return std::unexpected(frame.error());

    const int rotation = rotationOf(stream);
    const bool sideways = rotation == 90 || rotation == 270;
    const QSize coded((*frame)->width, (*frame)->height);
    const QSize shown = sideways ? coded.transposed() : coded;
    // The bounds apply to the picture as shown. A 1920x1080 stream turned by 90 is shown as
    // 1080x1920; within 540x960 the target is 540x960, so it is scaled to 960x540 and then turned.
    // Scaling first leaves fewer pixels to turn.
    const QSize target = fitted(shown, maximumSize);
    auto image = toBgra(frame->get(), sideways ? target.transposed() : target);
    if (!image || rotation == 0)
        return image;
    // Positive angles turn clockwise here because y points down in an image, which matches the
    // direction rotationOf gives.
    return image->transformed(QTransform().rotate(rotation));
}

// Takes the times from the packets alone, without a decoder. The result is in microseconds and
// ascending; an unusable track gives an empty list.
std::vector<qint64> Mp4Reader::videoFrameStarts(const Track &track)
{
    std::vector<qint64> starts;
    AVFormatContext *context = m_state->format.get();
    if (track.index < 0 || unsigned(track.index) >= context->nb_streams)
        return starts;
    AVStream *stream = context->streams[track.index];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream->time_base.num <= 0 || stream->time_base.den <= 0)
        return starts;

    // Other tracks are skipped unread.
    std::vector<AVDiscard> discards(context->nb_streams);
    // The old settings are saved and put back after the loop, because later requests on this
    // reader use the same streams.
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        discards[index] = context->streams[index]->discard;
        if (int(index) != track.index)
            context->streams[index]->discard = AVDISCARD_ALL;
    }
    av_seek_frame(context, track.index, stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time, AVSEEK_FLAG_BACKWARD);
    LibavHandles::Packet packet(av_packet_alloc());
    // The first failed read ends the loop, and the times found so far are returned. They stay on
    // the stream's own timeline: start_time is not subtracted, while videoFrame counts from it. At
    // 1/90000, 3003 ticks become 33367.
    while (packet && av_read_frame(context, packet.get()) >= 0) {
        // Pictures the edit list cuts away are decoded but never shown.
        if (packet->stream_index == track.index && packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD))
            starts.push_back(av_rescale_q(packet->pts, stream->time_base, AVRational {1, 1000000}));
        av_packet_unref(packet.get());
    }
    for (unsigned index = 0; index < context->nb_streams; ++index)
        context->streams[index]->discard = discards[index];
    // Packets come in decoding order, so with B-frames the times jump: pictures 0, 3, 1, 2 have to
    // be put back as 0, 1, 2, 3.
    std::sort(starts.begin(), starts.end());
    return starts;
}
