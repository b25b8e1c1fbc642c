// The compression session over libavcodec: hardware encoders through VAAPI or
// NVENC when a device opens, libx264 for H.264 otherwise.
#include "platform/encoder/compression_session.h"

#include "platform/core/serial_queue.h"
#include "platform/media/libav_handles.h"
#include "platform/media/libav_log.h"
#include "platform/media/pixel_transfer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

namespace {

// ---- limits ----

// Above every H.264 and HEVC level's limit (800 Mbit/s), and 1.5 times it
// still fits libav's int buffer size.
constexpr std::int64_t maximumBitrate = 1'000'000'000;
constexpr int maximumFrameRate = 1000;
constexpr int maximumSide = 16384;
// Pictures converted and waiting for the encoder. When the encoder falls
// behind, encode() waits for room, so memory stays bounded and the capture
// source (which paces itself) skips frames rather than the encoder losing
// queued ones.
constexpr int maximumPending = 4;
// No screen frame lasts longer than this; a larger duration is a bad time.
constexpr MediaTime maximumFrameDuration(60, 1);
// Offline the encoder counts time in this time base (the MP4 writer's for
// video), fine enough that every picture of a file keeps its own time.
constexpr int offlineTicksPerSecond = 90000;

// libx264's real-time configuration: the ultrafast preset (CAVLC, no
// deblocking, diamond search) in two slice threads, which encodes like
// ffmpeg's own ultrafast (same PSNR and SSIM at capture bitrates) at a
// third less CPU than superfast. Slice threads rather than libx264's
// automatic frame threads (one per 2/3 core): one picture in flight
// instead of one per thread, each with full-size buffers (over 100 MiB at
// 1080p), and no output delay beyond libavcodec's one picture. Subpixel
// refinement (subme 1) would add about 0.6 dB but cost about a quarter more.
constexpr const char *softwarePreset = "ultrafast";
constexpr const char *softwareEntropyCoder = "cavlc";
constexpr int softwareRealTimeThreads = 2;

enum class Kind { vaapi, nvenc, software };

struct Candidate
{
    const char *name;
    Kind kind;
    // Takes planar 4:2:0 pictures, not NV12 (libx265).
    bool planarInput = false;
};

constexpr Candidate h264Candidates[] = {{"h264_vaapi", Kind::vaapi}, {"h264_nvenc", Kind::nvenc}, {"libx264", Kind::software}};
constexpr Candidate hevcCandidates[] = {{"hevc_vaapi", Kind::vaapi}, {"hevc_nvenc", Kind::nvenc}};
// Offline work has time for software HEVC (about 30 fps at 1080p on two cores).
constexpr Candidate offlineHevcCandidates[] = {{"hevc_vaapi", Kind::vaapi}, {"hevc_nvenc", Kind::nvenc}, {"libx265", Kind::software, true}};

// The constant-quality scale of the software encoders: quality 1 is CRF 12
// (indistinguishable from the source in practice; 0 would be lossless and
// many times larger), quality 0 is CRF 51, the worst.
constexpr double bestConstantRateFactor = 12;
constexpr double worstConstantRateFactor = 51;

bool isValid(const CompressionSessionConfiguration &configuration)
{
    const auto &p = configuration.properties;
    const auto goodSide = [](int side) { return side > 0 && side <= maximumSide && side % 2 == 0; };
    const bool goodRate = p.quality ? *p.quality >= 0 && *p.quality <= 1 : p.averageBitRate > 0 && p.averageBitRate <= maximumBitrate;
    return goodSide(configuration.width) && goodSide(configuration.height) && goodRate && p.constantBitRate >= 0
        && p.constantBitRate <= maximumBitrate && p.expectedFrameRate > 0 && p.expectedFrameRate <= maximumFrameRate;
}

// Private options of an encoder, each remembered with the property that
// asked for it, so whatever the encoder ignores can be reported.
class Options final
{
public:
    void set(const char *property, const char *key, const char *value)
    {
        AVDictionary *dictionary = m_dictionary.release();
        av_dict_set(&dictionary, key, value, 0);
        m_dictionary.reset(dictionary);
        m_owners.emplace_back(property, key);
    }

    // Opens the context with these options; afterwards the entries the
    // encoder did not consume are its rejections.
    int open(AVCodecContext *context, const AVCodec *codec, std::vector<RejectedProperty> &rejected)
    {
        AVDictionary *dictionary = m_dictionary.release();
        const int status = avcodec_open2(context, codec, &dictionary);
        m_dictionary.reset(dictionary);
        if (status >= 0) {
            for (const auto &[property, key] : m_owners) {
                if (av_dict_get(m_dictionary.get(), key.c_str(), nullptr, 0))
                    rejected.push_back({property, AVERROR_OPTION_NOT_FOUND});
            }
        }
        return status;
    }

private:
    LibavHandles::Dictionary m_dictionary;
    std::vector<std::pair<std::string, std::string>> m_owners;
};

// Sets every property on a context about to be opened with `candidate`.
void applyProperties(const CompressionSessionConfiguration &configuration, const Candidate &candidate, AVCodecContext *context,
    Options &options, std::vector<RejectedProperty> &rejected)
{
    const CompressionProperties &p = configuration.properties;
    const bool h264 = configuration.codec == CompressionCodec::h264;

    if (p.realTime) {
        if (candidate.kind == Kind::software) {
            options.set("RealTime", "preset", softwarePreset);
            options.set("RealTime", "coder", softwareEntropyCoder);
            context->thread_count = softwareRealTimeThreads;
            context->thread_type = FF_THREAD_SLICE;
        } else if (candidate.kind == Kind::nvenc) {
            options.set("RealTime", "tune", "ll");
            options.set("RealTime", "zerolatency", "1");
        }
    } else {
        // Offline, the encoder may use every core (libx264's and libx265's
        // automatic frame threads).
        context->thread_count = 0;
    }
    // The software encoders report statistics on every close; only their
    // warnings and errors belong in the program's output.
    if (candidate.kind == Kind::software)
        options.set("Log", h264 ? "x264-params" : "x265-params", h264 ? "log=1" : "log-level=warning");
    if (!p.allowFrameReordering)
        context->max_b_frames = 0;
    // Real time counts frame times (see ptsFor); offline, each picture's own time.
    context->time_base = AVRational {1, p.realTime ? p.expectedFrameRate : offlineTicksPerSecond};
    context->framerate = AVRational {p.expectedFrameRate, 1};

    if (p.quality) {
        const double factor = worstConstantRateFactor - *p.quality * (worstConstantRateFactor - bestConstantRateFactor);
        const std::string text = std::to_string(int(std::lround(factor)));
        if (candidate.kind == Kind::software) {
            options.set("Quality", "crf", text.c_str());
        } else if (candidate.kind == Kind::vaapi) {
            options.set("Quality", "rc_mode", "CQP");
            context->global_quality = int(std::lround(factor));
        } else {
            options.set("Quality", "cq", text.c_str());
        }
    } else {
        context->bit_rate = p.averageBitRate;
    }

    if (p.dataRateLimitSeconds > 0) {
        const double maximumRate = p.dataRateLimitBytes * 8 / p.dataRateLimitSeconds;
        if (std::isfinite(maximumRate) && maximumRate >= double(p.averageBitRate) && p.dataRateLimitBytes * 8 <= double(INT32_MAX)) {
            context->rc_max_rate = std::int64_t(maximumRate);
            context->rc_buffer_size = int(p.dataRateLimitBytes * 8);
        } else {
            rejected.push_back({"DataRateLimits", AVERROR(EINVAL)});
        }
    }
    if (p.constantBitRate > 0) {
        // Held over one second, the window the size arithmetic assumes.
        context->rc_max_rate = p.constantBitRate;
        context->rc_buffer_size = int(std::min<std::int64_t>(p.constantBitRate, INT32_MAX));
    }

    if (p.maxKeyFrameInterval > 0)
        context->gop_size = p.maxKeyFrameInterval;
    else
        rejected.push_back({"MaxKeyFrameInterval", AVERROR(EINVAL)});
    // A forced keyframe must be one a clip can start on.
    if (candidate.kind != Kind::vaapi)
        options.set("MaxKeyFrameIntervalDuration", "forced-idr", "1");

    if (candidate.kind == Kind::nvenc)
        options.set("ProfileLevel", "profile", h264 ? "high" : "main");
    else
        context->profile = h264 ? FF_PROFILE_H264_HIGH : FF_PROFILE_HEVC_MAIN;

    // libyuv converts with BT.601 video-range coefficients; say so, or
    // players assume BT.709 for HD pictures and shift the colours.
    context->colorspace = AVCOL_SPC_SMPTE170M;
    context->color_range = AVCOL_RANGE_MPEG;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_IEC61966_2_1;
    // MP4 keeps the parameter sets out of band.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

struct OpenedEncoder
{
    LibavHandles::Codec context;
    LibavHandles::Buffer device;
    std::vector<RejectedProperty> rejected;
};

std::expected<OpenedEncoder, int> openCandidate(const Candidate &candidate, const CompressionSessionConfiguration &configuration)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(candidate.name);
    if (!codec)
        return std::unexpected(AVERROR_ENCODER_NOT_FOUND);
    OpenedEncoder opened;
    if (candidate.kind == Kind::vaapi) {
        AVBufferRef *device = nullptr;
        if (const int status = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0); status < 0)
            return std::unexpected(status);
        opened.device.reset(device);
    }
    opened.context.reset(avcodec_alloc_context3(codec));
    if (!opened.context)
        return std::unexpected(AVERROR(ENOMEM));
    AVCodecContext *context = opened.context.get();
    context->width = configuration.width;
    context->height = configuration.height;
    Options options;
    applyProperties(configuration, candidate, context, options, opened.rejected);

    if (candidate.kind == Kind::vaapi) {
        LibavHandles::Buffer frames(av_hwframe_ctx_alloc(opened.device.get()));
        if (!frames)
            return std::unexpected(AVERROR(ENOMEM));
        auto *framesContext = reinterpret_cast<AVHWFramesContext *>(frames->data);
        framesContext->format = AV_PIX_FMT_VAAPI;
        framesContext->sw_format = AV_PIX_FMT_NV12;
        framesContext->width = configuration.width;
        framesContext->height = configuration.height;
        framesContext->initial_pool_size = 20;
        if (const int status = av_hwframe_ctx_init(frames.get()); status < 0)
            return std::unexpected(status);
        context->hw_frames_ctx = av_buffer_ref(frames.get());
        if (!context->hw_frames_ctx)
            return std::unexpected(AVERROR(ENOMEM));
        context->pix_fmt = AV_PIX_FMT_VAAPI;
    } else {
        context->pix_fmt = candidate.planarInput ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    }

    if (const int status = options.open(context, codec, opened.rejected); status < 0)
        return std::unexpected(status);
    return opened;
}

// ---- the session ----

class LibavCompressionSession final : public CompressionSession
{
public:
    LibavCompressionSession(const CompressionSessionConfiguration &configuration, OutputHandler handler, const Candidate &candidate,
        OpenedEncoder opened, std::optional<VideoFormatDescription> format)
        : m_configuration(configuration)
        , m_rate(configuration.properties.expectedFrameRate)
        , m_ticks(configuration.properties.realTime ? m_rate : offlineTicksPerSecond)
        , m_handler(std::move(handler))
        , m_candidate(candidate)
        , m_rejected(std::move(opened.rejected))
        , m_format(std::move(format))
        , m_pool(configuration.width, configuration.height, PixelFormat::nv12)
        , m_context(std::move(opened.context))
        , m_device(std::move(opened.device))
        , m_packet(av_packet_alloc())
        , m_queue(std::make_unique<SerialQueue>("app.kelvane.encoder.output"))
    { }

    ~LibavCompressionSession() override
    {
        invalidate();
        m_queue.reset(); // runs what is queued, then joins
    }

    bool isHardwareAccelerated() const override { return m_candidate.kind != Kind::software; }
    std::string encoderName() const override { return m_candidate.name; }
    std::vector<RejectedProperty> rejectedProperties() const override { return m_rejected; }
    std::optional<VideoFormatDescription> formatDescription() const override { return m_format; }

    int encode(const PixelBuffer &picture, MediaTime presentationTime, MediaTime duration) override
    {
        if (!presentationTime.isNumeric() || !duration.isNumeric() || duration <= MediaTime::zero() || duration > maximumFrameDuration)
            return AVERROR(EINVAL);
        {
            std::unique_lock lock(m_mutex);
            // The output thread itself must never wait for its own work.
            if (!m_queue->isCurrent())
                m_room.wait(lock, [this] { return m_invalidated || m_pending < maximumPending; });
            if (m_invalidated)
                return invalidSessionStatus;
            ++m_pending;
        }
        std::optional<PixelBuffer> converted = prepare(picture);
        if (!converted) {
            releasePending();
            return AVERROR(EINVAL);
        }
        m_queue->async(
            [this, frame = std::move(*converted), timing = EncodedSample::Timing {presentationTime, presentationTime, duration}] {
                releasePending();
                encodeOnOutputThread(frame, timing);
            });
        return 0;
    }

    void invalidate() override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_invalidated)
                return;
            m_invalidated = true;
        }
        m_room.notify_all();
        auto finish = [this] {
            if (!m_context)
                return;
            send(nullptr);
            m_context.reset();
        };
        if (m_queue->isCurrent())
            m_queue->async(finish);
        else
            m_queue->sync(finish);
    }

private:
    struct Pending
    {
        std::int64_t pts;
        EncodedSample::Timing timing;
    };

    void releasePending()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_pending;
        }
        m_room.notify_one();
    }

    // The picture in the encoder's size and format: passed through when it
    // already is, else converted into a pooled NV12 buffer. Caller's thread.
    std::optional<PixelBuffer> prepare(const PixelBuffer &picture)
    {
        if (picture.format() == PixelFormat::nv12 && picture.width() == m_configuration.width && picture.height() == m_configuration.height)
            return picture;
        auto converted = m_pool.makeBuffer();
        if (!converted || !PixelTransfer::transfer(picture, *converted))
            return std::nullopt;
        return converted;
    }

    // Output thread from here on.

    void encodeOnOutputThread(const PixelBuffer &picture, const EncodedSample::Timing &timing)
    {
        if (!m_context)
            return;
        LibavHandles::Frame frame(av_frame_alloc());
        if (!frame || av_frame_ref(frame.get(), picture.frame()) < 0) {
            m_handler(AVERROR(ENOMEM), std::nullopt);
            return;
        }
        const auto pts
            = m_configuration.properties.realTime ? std::optional(ptsFor(timing.presentationTime)) : offlinePtsFor(timing.presentationTime);
        if (!pts) {
            // Left out, so that every frame written keeps its own time.
            m_handler(0, std::nullopt);
            return;
        }
        frame->pts = *pts;
        const std::int64_t index = m_nextIndex++;
        if (needsKeyframe(index, timing.presentationTime)) {
            frame->pict_type = AV_PICTURE_TYPE_I;
            m_lastKeyframeIndex = index;
            m_lastKeyframeTime = timing.presentationTime;
        }
        m_timings.push_back({frame->pts, timing});
        if (m_device || m_candidate.planarInput) {
            LibavHandles::Frame converted(av_frame_alloc());
            int status = !converted ? AVERROR(ENOMEM) : m_device ? upload(*frame, *converted) : toPlanar(*frame, *converted);
            if (status >= 0)
                status = av_frame_copy_props(converted.get(), frame.get());
            if (status < 0) {
                m_timings.pop_back();
                m_handler(status, std::nullopt);
                return;
            }
            frame = std::move(converted);
        }
        send(frame.get());
    }

    // The NV12 picture as planar 4:2:0, for encoders that take nothing else.
    int toPlanar(const AVFrame &picture, AVFrame &planar)
    {
        planar.format = AV_PIX_FMT_YUV420P;
        planar.width = picture.width;
        planar.height = picture.height;
        if (const int status = av_frame_get_buffer(&planar, 0); status < 0)
            return status;
        m_planarScaler.reset(sws_getCachedContext(m_planarScaler.release(), picture.width, picture.height, AV_PIX_FMT_NV12, picture.width,
            picture.height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
        if (!m_planarScaler)
            return AVERROR(EINVAL);
        const int rows = sws_scale(m_planarScaler.get(), picture.data, picture.linesize, 0, picture.height, planar.data, planar.linesize);
        return rows == picture.height ? 0 : AVERROR(EINVAL);
    }

    // In real time, pictures come stamped with their capture times, not evenly spaced
    // when the screen skips unchanged frames. Rate control must see those
    // times, not a count, or it spends only the bitrate of the frame times
    // that brought a picture. They are counted in frame times (the time
    // base is 1/rate): libx264 given a finer time base without lookahead
    // starves its pictures (26 dB instead of 41 at 30 pictures a second).
    // Always increasing: two pictures in one frame time take the next, and
    // a timeline that steps back goes on from the last.
    std::int64_t ptsFor(MediaTime time)
    {
        const int rate = m_rate;
        if (!m_origin.isNumeric() || (m_lastTime.isNumeric() && time < m_lastTime))
            m_origin = time - MediaTime(m_lastPts + 1, rate);
        m_lastTime = time;
        const std::int64_t pts = std::max((time - m_origin).toTicks(1, rate, m_lastPts + 1), m_lastPts + 1);
        return m_lastPts = pts;
    }

    // Offline the pictures come from a file, each at its own time, and
    // the time base is fine enough to keep every one of them there, however
    // unevenly they come: a track's variable frame times stay as they were.
    // A picture that does not come after the last by at least a tick (no
    // file's track has one) cannot keep its time and is left out, so the
    // pts rise as the pictures' times do, which keeps the encoder's decode
    // times mappable back onto those times.
    std::optional<std::int64_t> offlinePtsFor(MediaTime time)
    {
        if (!m_origin.isNumeric())
            m_origin = time;
        const std::int64_t pts = (time - m_origin).toTicks(1, m_ticks, m_lastPts);
        if (pts <= m_lastPts)
            return std::nullopt;
        return m_lastPts = pts;
    }

    // The encoder's own interval counts frames; the capture timeline may
    // have gaps, so time is checked here as well. A timeline that steps back
    // starts over (the replay buffer clears), so it starts on a keyframe.
    bool needsKeyframe(std::int64_t index, MediaTime time) const
    {
        if (m_lastKeyframeIndex < 0 || time < m_lastKeyframeTime)
            return true;
        const auto &p = m_configuration.properties;
        if (p.maxKeyFrameInterval > 0 && index - m_lastKeyframeIndex >= p.maxKeyFrameInterval)
            return true;
        const MediaTime limit = MediaTime::fromSeconds(p.maxKeyFrameIntervalDuration, 1000);
        return limit.isNumeric() && limit > MediaTime::zero() && time - m_lastKeyframeTime >= limit;
    }

    // The picture in a frame of the device's pool.
    int upload(const AVFrame &software, AVFrame &hardware)
    {
        const int status = av_hwframe_get_buffer(m_context->hw_frames_ctx, &hardware, 0);
        return status < 0 ? status : av_hwframe_transfer_data(&hardware, &software, 0);
    }

    // Sends a frame (null: end of stream) and hands every packet that comes
    // out to the handler.
    void send(const AVFrame *frame)
    {
        int status = avcodec_send_frame(m_context.get(), frame);
        if (status < 0 && status != AVERROR_EOF) {
            if (frame)
                m_timings.pop_back();
            m_handler(status, std::nullopt);
            return;
        }
        while ((status = avcodec_receive_packet(m_context.get(), m_packet.get())) >= 0) {
            deliver(*m_packet);
            av_packet_unref(m_packet.get());
        }
        if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
            m_handler(status, std::nullopt);
    }

    void deliver(const AVPacket &packet)
    {
        // Each sample carries the time its picture came with. With frame
        // reordering the packets leave out of presentation order, so the
        // pictures' times stay until the decode times have passed them.
        const auto submitted = std::ranges::find(m_timings, packet.pts, &Pending::pts);
        EncodedSample::Timing timing;
        if (submitted != m_timings.end()) {
            timing = submitted->timing;
        } else {
            const MediaTime time = m_origin + MediaTime(packet.pts, m_ticks);
            timing = {time, time, packet.duration > 0 ? MediaTime(packet.duration, m_ticks) : MediaTime(1, m_rate)};
        }
        const std::int64_t decode = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        if (decode != packet.pts)
            timing.decodeTime = decodeTimeOf(decode);
        while (m_timings.size() >= 2 && m_timings[1].pts <= decode)
            m_timings.pop_front();
        if (auto sample = EncodedSample::fromPacket(&packet, timing, m_format, m_slabs))
            m_handler(0, std::move(sample));
        else
            m_handler(AVERROR(ENOMEM), std::nullopt);
    }

    // A decode time of the encoder's grid on the pictures' own timeline.
    // Encoders take their decode times from the presentation times they
    // were given (the first few shifted before the first picture), so the
    // mapping that keeps those times also keeps the decode times rising
    // and never after their presentation.
    MediaTime decodeTimeOf(std::int64_t dts) const
    {
        const auto after = std::ranges::lower_bound(m_timings, dts, {}, &Pending::pts);
        if (after != m_timings.end() && after->pts == dts)
            return after->timing.presentationTime;
        if (after == m_timings.begin()) {
            const MediaTime first = after == m_timings.end() ? m_origin : after->timing.presentationTime;
            const std::int64_t firstPts = after == m_timings.end() ? 0 : after->pts;
            return first - MediaTime(firstPts - dts, m_ticks);
        }
        const Pending &before = *(after - 1);
        if (after == m_timings.end())
            return before.timing.presentationTime + MediaTime(dts - before.pts, m_ticks);
        // Between two pictures: as far along as on the grid.
        const double share = double(dts - before.pts) / double(after->pts - before.pts);
        const MediaTime span = after->timing.presentationTime - before.timing.presentationTime;
        return before.timing.presentationTime + MediaTime::fromSeconds(span.seconds() * share, 90000);
    }

    // Constant after construction.
    const CompressionSessionConfiguration m_configuration;
    const int m_rate; // frames per second
    const int m_ticks; // ticks per second: the time base of pts
    const OutputHandler m_handler;
    const Candidate m_candidate;
    const std::vector<RejectedProperty> m_rejected;
    const std::optional<VideoFormatDescription> m_format;
    PixelBufferPool m_pool; // thread-safe

    // Output thread only (after construction).
    LibavHandles::Codec m_context;
    LibavHandles::Buffer m_device;
    LibavHandles::Scaler m_planarScaler;
    LibavHandles::Packet m_packet;
    // Payloads outlive the session in the replay buffer: packed, not one allocation each.
    PacketSlabs m_slabs;
    std::int64_t m_nextIndex = 0;
    MediaTime m_origin = MediaTime::invalid(); // the time of pts 0
    MediaTime m_lastTime = MediaTime::invalid();
    std::int64_t m_lastPts = -1;
    std::int64_t m_lastKeyframeIndex = -1;
    MediaTime m_lastKeyframeTime;
    std::deque<Pending> m_timings;

    std::mutex m_mutex;
    std::condition_variable m_room;
    bool m_invalidated = false; // guarded by m_mutex
    int m_pending = 0; // guarded by m_mutex

    // Last, so it stops (finishing queued work) before the members it uses go.
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace

std::expected<std::shared_ptr<CompressionSession>, int> makeLibavCompressionSession(
    const CompressionSessionConfiguration &configuration, CompressionSession::OutputHandler handler)
{
    if (!isValid(configuration))
        return std::unexpected(AVERROR(EINVAL));
    const std::span<const Candidate> candidates = configuration.codec == CompressionCodec::h264 ? std::span<const Candidate>(h264Candidates)
        : configuration.properties.realTime                                                     ? std::span<const Candidate>(hevcCandidates)
                                            : std::span<const Candidate>(offlineHevcCandidates);
    int lastStatus = AVERROR_ENCODER_NOT_FOUND;
    for (const Candidate &candidate : candidates) {
        std::expected<OpenedEncoder, int> opened;
        {
            // A missing GPU is the usual case: keep its complaints out of the log.
            const LibavLog::ProbeScope quiet;
            opened = openCandidate(candidate, configuration);
        }
        if (!opened) {
            lastStatus = opened.error();
            continue;
        }
        const LibavHandles::Parameters parameters(avcodec_parameters_alloc());
        std::optional<VideoFormatDescription> format;
        if (parameters && avcodec_parameters_from_context(parameters.get(), opened->context.get()) >= 0)
            format = VideoFormatDescription::fromCodecParameters(parameters.get());
        if (!format)
            return std::unexpected(AVERROR(ENOMEM));
        return std::make_shared<LibavCompressionSession>(
            configuration, std::move(handler), candidate, std::move(*opened), std::move(format));
    }
    return std::unexpected(lastStatus);
}
