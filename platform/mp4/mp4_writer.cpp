#include "platform/mp4/mp4_writer.h"

#include "platform/core/serial_queue.h"
#include "platform/files/file_system.h"
#include "platform/files/unfinished_file.h"
#include "platform/media/libav_handles.h"
#include "platform/mp4/file_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// How far one track may run ahead of another before it waits: short enough
// that the muxer's interleaving queue stays small, long enough that feeding
// does not ping-pong on every sample.
constexpr double interleavingWindow = 0.5;

// A segment's encoder starts this many frames early, so that its rate
// control and psychoacoustic state have settled where its kept packets begin
// (a cold encoder is off for about half a second); what it makes before that
// is dropped. libavcodec's aac gives a frame's packet once two more frames
// are in (it looks ahead to choose the window), so a segment also reads that
// far past its end.
constexpr int segmentFrames = Mp4Writer::audioSegmentFrames;
constexpr int primingFrames = 32;
constexpr int lookaheadFrames = 2;

// Audio whose timestamp lies this close to where the track already is joins
// on seamlessly; further away it is padded with silence or overlapped.
constexpr std::int64_t audioJoinTolerance = 480;

// A video timeline fine enough for every frame rate we record (30, 60, 120).
constexpr AVRational videoTimeBase {1, 90000};

constexpr std::int64_t noTime = std::numeric_limits<std::int64_t>::min();

QString libavText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Segment encoders at work at once: a few, leaving a core for the muxing.
int encoderWorkerCount()
{
    return std::clamp(int(std::thread::hardware_concurrency()) - 1, 2, 4);
}

// libavcodec's "aac" with these settings; null when it does not open.
LibavHandles::Codec openAacEncoder(const AacSettings &settings, bool globalHeader)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return nullptr;
    LibavHandles::Codec encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return nullptr;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = settings.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, settings.channelCount);
    encoder->bit_rate = settings.bitRate;
    encoder->time_base = AVRational {1, settings.sampleRate};
    if (globalHeader)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        return nullptr;
    return encoder;
}

int frameSizeOf(const AVCodecContext *encoder)
{
    return encoder->frame_size > 0 ? encoder->frame_size : 1024;
}

// One stretch of an audio track with the PCM its encoder reads. The worker
// that takes it has it alone until it is done; then the core's lock guards it.
struct AudioSegment
{
    std::int64_t inputStart = 0; // track position of the first sample in `planes`
    std::vector<std::vector<float>> planes; // one per channel
    // The packets kept: those whose time lies in [keepFrom, keepUntil), so
    // the decoded segments follow each other sample for sample.
    std::int64_t keepFrom = 0;
    std::int64_t keepUntil = 0;
    bool isLast = false; // flushed: its encoder's tail ends the track

    bool done = false;
    std::vector<LibavHandles::Packet> packets;
    std::size_t written = 0; // packets handed to the muxer
};

// Encodes a segment on an encoder of its own; runs without the core's lock.
// Returns early, with nothing wrong, once `stopped` is set.
QString encodeSegment(const AacSettings &settings, bool globalHeader, AudioSegment &segment, const std::atomic<bool> &stopped)
{
    const LibavHandles::Codec encoder = openAacEncoder(settings, globalHeader);
    const LibavHandles::Frame frame(av_frame_alloc());
    if (!encoder || !frame)
        return QStringLiteral("the audio encoder could not be opened");
    const int frameSize = frameSizeOf(encoder.get());
    const auto receive = [&]() -> QString {
        for (;;) {
            LibavHandles::Packet output(av_packet_alloc());
            if (!output)
                return QStringLiteral("out of memory for audio");
            const int received = avcodec_receive_packet(encoder.get(), output.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return {};
            if (received < 0)
                return QStringLiteral("audio could not be encoded: %1").arg(libavText(received));
            if (output->pts >= segment.keepFrom && output->pts < segment.keepUntil)
                segment.packets.push_back(std::move(output));
        }
    };

    const auto count = std::int64_t(segment.planes.front().size());
    for (std::int64_t offset = 0; offset < count; offset += frameSize) {
        if (stopped)
            return {};
        // Only the last segment can end on a shorter frame.
        const int size = int(std::min<std::int64_t>(frameSize, count - offset));
        av_frame_unref(frame.get());
        frame->nb_samples = size;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
            return QStringLiteral("out of memory for audio");
        for (std::size_t channel = 0; channel < segment.planes.size(); ++channel)
            std::memcpy(frame->data[channel], segment.planes[channel].data() + offset, std::size_t(size) * sizeof(float));
        frame->pts = segment.inputStart + offset;
        if (const int sent = avcodec_send_frame(encoder.get(), frame.get()); sent < 0)
            return QStringLiteral("audio could not be encoded: %1").arg(libavText(sent));
        if (QString problem = receive(); !problem.isEmpty())
            return problem;
    }
    // Only the last segment is flushed: the others' look-ahead frames belong
    // to the next segment (libavcodec notes them as left on closing).
    if (segment.isLast) {
        if (const int sent = avcodec_send_frame(encoder.get(), nullptr); sent < 0 && sent != AVERROR_EOF)
            return QStringLiteral("audio could not be encoded: %1").arg(libavText(sent));
        if (QString problem = receive(); !problem.isEmpty())
            return problem;
    }
    segment.planes = {};
    // A segment that does not fill its stretch would leave a hole in the track.
    const bool whole = segment.isLast
        || (!segment.packets.empty() && segment.packets.back()->pts == segment.keepUntil - frameSize
            && (segment.keepFrom == std::numeric_limits<std::int64_t>::min() || segment.packets.front()->pts == segment.keepFrom));
    return whole ? QString() : QStringLiteral("audio could not be encoded: a segment came out short");
}

struct Track
{
    bool isAudio = false;
    AVStream *stream = nullptr;

    // Feeding.
    SerialQueue *queue = nullptr;
    std::function<void()> block;
    bool callScheduled = false;
    bool finished = false;
    double appendedUntil = -std::numeric_limits<double>::infinity(); // seconds on the file's timeline

    // Video.
    std::optional<VideoFormatDescription> format;
    std::int64_t lastDecodeTime = noTime; // stream ticks

    // Audio: PCM collects in the FIFO (under the lock) and is cut into
    // segments that the writer's workers encode side by side; later appends
    // mux the packets of finished segments in order, never further than the
    // interleaving window ahead of the other tracks.
    AacSettings settings;
    bool globalHeader = false;
    LibavHandles::Codec encoder; // gives the stream its parameters; segments open their own
    LibavHandles::AudioFifo fifo;
    std::int64_t fifoStart = 0; // track position of the FIFO's first sample
    std::int64_t endSample = std::numeric_limits<std::int64_t>::max();
    std::int64_t nextSample = 0; // track position of the next sample entering the FIFO
    std::int64_t segmentStart = 0; // where the next segment's kept stretch begins
    bool lastSegmentCut = false;
    int segmentsEncoding = 0; // cut and not yet done
    std::deque<std::shared_ptr<AudioSegment>> segments; // cut and not yet muxed whole, in order
    double encodedUntil = -std::numeric_limits<double>::infinity(); // seconds encoded from the start without a hole

    int frameSize() const { return frameSizeOf(encoder.get()); }
    double segmentSeconds() const { return double(segmentFrames) * frameSize() / settings.sampleRate; }
    // How far the track has gone into the file: audio counts what is encoded.
    double progress() const { return isAudio ? encodedUntil : appendedUntil; }
};

} // namespace

struct Mp4Writer::Core : std::enable_shared_from_this<Core>
{
    mutable std::mutex mutex;

    QString path; // the final name, given once the file is complete
    QString unfinishedPath; // the hidden name it is written under
    bool nameTaken = false; // the final name was taken while the file was written
    QByteArray encodedPath;
    dev_t device = 0;
    ino_t inode = 0;
    bool fileRemoved = false;

    // Released in reverse order: tracks and muxer before the I/O, the I/O before the descriptor.
    Mp4FileIo::Descriptor file;
    Mp4FileIo::Context io;
    LibavHandles::Output format;
    LibavHandles::Packet packet;
    std::vector<Track> tracks;

    bool fastStart = false;
    std::vector<MetadataItem> metadata;
    Status status = Status::unknown;
    QString error;
    int fileError = 0; // errno of a failed write to the file
    bool finishing = false; // the last segments are cut; no more appends
    QString encoderError; // an encoder worker's failure, reported by the next append

    // The segment encoders (the writer's own queues) and the segments
    // waiting for one, oldest first.
    std::vector<SerialQueue *> workers;
    std::vector<bool> workerBusy;
    std::deque<std::pair<std::size_t, std::shared_ptr<AudioSegment>>> waitingSegments;
    std::atomic<bool> stopEncoding = false; // set when writing ends otherwise than by finishing

    bool isReady(const Track &track) const;
    void wakeReadyTracks();
    void runBlock(std::size_t index);
    bool fail(const QString &reason);
    void stopFeeding();
    void discardFile();
    QString writePacket(AVPacket *packet, const QString &what);
    int maxSegmentsEncoding() const { return int(workers.size()) + 1; }
    bool cutSegments(std::size_t index, bool toTheEnd);
    void dispatch(std::size_t index, std::shared_ptr<AudioSegment> segment);
    void runWorker(std::size_t worker);
    void segmentDone(std::size_t index, AudioSegment &segment, const QString &problem);
    bool writeEncodedAudio(bool all);
    bool beginAppend(const Track &track, bool audio);
    bool writeSilence(Track &track, std::int64_t count);
    bool appendVideo(Track &track, const EncodedSample &sample);
    bool appendAudio(Track &track, const AudioSampleBuffer &buffer);

    static int openForFastStart(AVFormatContext *context, AVIOContext **io, const char *url, int flags, AVDictionary **options);
    static int closeFastStartReader(AVFormatContext *context, AVIOContext *io);
};

// libavformat reopens the output for reading to move the index to the front;
// it gets a reader on our own descriptor, never a path lookup.
int Mp4Writer::Core::openForFastStart(AVFormatContext *context, AVIOContext **io, const char *url, int flags, AVDictionary **)
{
    auto *core = static_cast<Core *>(context->opaque);
    if (!core || flags != AVIO_FLAG_READ || !url || core->encodedPath != url)
        return AVERROR(EPERM);
    Mp4FileIo::Context reader = Mp4FileIo::makeReader(core->file.get());
    if (!reader)
        return AVERROR(ENOMEM);
    *io = reader.release();
    return 0;
}

int Mp4Writer::Core::closeFastStartReader(AVFormatContext *, AVIOContext *io)
{
    Mp4FileIo::ContextDeleter()(io);
    return 0;
}

// ---- Core ----

bool Mp4Writer::Core::isReady(const Track &track) const
{
    if (status != Status::writing || track.finished || finishing)
        return false;
    // A failed encoder is reported to whoever appends next.
    if (!encoderError.isEmpty())
        return true;
    if (track.isAudio && track.segmentsEncoding >= maxSegmentsEncoding())
        return false;
    // Audio runs ahead by whole segments, so that several encode at once;
    // what it muxes still keeps to the window.
    const double window = track.isAudio ? interleavingWindow + (maxSegmentsEncoding() + 1) * track.segmentSeconds() : interleavingWindow;
    // A finished audio track still holds the others back until its packets
    // are encoded: its PCM is all in long before, and without them the
    // muxer would write seconds of video with no audio beside it.
    return std::ranges::all_of(tracks, [&](const Track &other) {
        return &other == &track || (other.finished && !other.isAudio) || track.appendedUntil <= other.progress() + window;
    });
}

void Mp4Writer::Core::wakeReadyTracks()
{
    for (std::size_t index = 0; index < tracks.size(); ++index) {
        Track &track = tracks[index];
        if (!track.block || track.callScheduled || !isReady(track))
            continue;
        track.callScheduled = true;
        track.queue->async([core = shared_from_this(), index] { core->runBlock(index); });
    }
}

void Mp4Writer::Core::runBlock(std::size_t index)
{
    std::function<void()> block;
    {
        std::lock_guard lock(mutex);
        Track &track = tracks[index];
        track.callScheduled = false;
        if (!track.block)
            return;
        block = track.block;
    }
    block();
}

bool Mp4Writer::Core::fail(const QString &reason)
{
    if (status == Status::writing || status == Status::unknown) {
        status = Status::failed;
        error = reason;
        // Our byte writer keeps the errno of a write the file refused.
        if (io && io->error < 0)
            fileError = AVUNERROR(io->error);
    }
    stopEncoding = true;
    stopFeeding();
    return false;
}

void Mp4Writer::Core::stopFeeding()
{
    for (Track &track : tracks) {
        track.finished = true;
        track.block = nullptr;
    }
}

void Mp4Writer::Core::discardFile()
{
    if (fileRemoved)
        return;
    fileRemoved = true;
    file.close();
    // Remove only what we created: the path may have been replaced meanwhile.
    struct stat info
    {
    };
    if (::lstat(encodedPath.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device && info.st_ino == inode)
        ::unlink(encodedPath.constData());
}

QString Mp4Writer::Core::writePacket(AVPacket *output, const QString &what)
{
    // Takes over the packet's reference and blanks it.
    const int result = av_interleaved_write_frame(format.get(), output);
    return result < 0 ? QStringLiteral("%1: %2").arg(what, libavText(result)) : QString();
}

// Cuts the PCM gathered into segments for the workers: each segment whose
// stretch and look-ahead are in, and with `toTheEnd` the rest as the last.
bool Mp4Writer::Core::cutSegments(std::size_t index, bool toTheEnd)
{
    Track &track = tracks[index];
    const std::int64_t frame = track.frameSize();
    while (!track.lastSegmentCut) {
        const std::int64_t end = track.segmentStart + segmentFrames * frame;
        const bool isLast = track.nextSample < end + lookaheadFrames * frame;
        if (isLast && !toTheEnd)
            return true;
        auto segment = std::make_shared<AudioSegment>();
        segment->inputStart = std::max<std::int64_t>(track.segmentStart - primingFrames * frame, 0);
        const std::int64_t inputEnd = isLast ? track.nextSample : end + lookaheadFrames * frame;
        // The first segment keeps the encoder's priming packet, as one encoder would.
        segment->keepFrom = track.segmentStart == 0 ? std::numeric_limits<std::int64_t>::min() : track.segmentStart;
        segment->keepUntil = isLast ? std::numeric_limits<std::int64_t>::max() : end;
        segment->isLast = isLast;
        const auto count = int(inputEnd - segment->inputStart);
        std::vector<void *> planes;
        segment->planes.resize(std::size_t(track.settings.channelCount));
        for (std::vector<float> &plane : segment->planes) {
            plane.resize(std::size_t(count));
            planes.push_back(plane.data());
        }
        if (count > 0 && av_audio_fifo_peek_at(track.fifo.get(), planes.data(), count, int(segment->inputStart - track.fifoStart)) != count)
            return fail(QStringLiteral("audio could not be read back"));
        // The next segment's priming lies before this one's end.
        const std::int64_t kept = isLast ? inputEnd : end - primingFrames * frame;
        av_audio_fifo_drain(track.fifo.get(), int(kept - track.fifoStart));
        track.fifoStart = kept;
        track.segmentStart = end;
        track.lastSegmentCut = isLast;
        dispatch(index, std::move(segment));
    }
    return true;
}

void Mp4Writer::Core::dispatch(std::size_t index, std::shared_ptr<AudioSegment> segment)
{
    Track &track = tracks[index];
    ++track.segmentsEncoding;
    track.segments.push_back(segment);
    waitingSegments.emplace_back(index, std::move(segment));
    const auto idle = std::ranges::find(workerBusy, false);
    if (idle == workerBusy.end())
        return; // a busy worker takes it next
    *idle = true;
    const auto worker = std::size_t(idle - workerBusy.begin());
    // The writer drains its workers before the core can go away.
    workers[worker]->async([this, worker] { runWorker(worker); });
}

// A worker takes the oldest waiting segment until none is left.
void Mp4Writer::Core::runWorker(std::size_t worker)
{
    for (;;) {
        std::size_t index = 0;
        std::shared_ptr<AudioSegment> segment;
        AacSettings settings;
        bool globalHeader = false;
        {
            std::lock_guard lock(mutex);
            if (waitingSegments.empty() || stopEncoding) {
                workerBusy[worker] = false;
                return;
            }
            std::tie(index, segment) = std::move(waitingSegments.front());
            waitingSegments.pop_front();
            settings = tracks[index].settings;
            globalHeader = tracks[index].globalHeader;
        }
        const QString problem = encodeSegment(settings, globalHeader, *segment, stopEncoding);
        std::lock_guard lock(mutex);
        segmentDone(index, *segment, problem);
    }
}

void Mp4Writer::Core::segmentDone(std::size_t index, AudioSegment &segment, const QString &problem)
{
    Track &track = tracks[index];
    segment.done = true;
    --track.segmentsEncoding;
    if (status != Status::writing)
        return;
    if (!problem.isEmpty() && encoderError.isEmpty()) {
        encoderError = problem;
        stopEncoding = true;
    }
    // Encoded up to the first segment still at work.
    for (const auto &each : track.segments) {
        if (!each->done)
            break;
        const bool open = each->keepUntil == std::numeric_limits<std::int64_t>::max();
        track.encodedUntil = std::max(
            track.encodedUntil, open ? std::numeric_limits<double>::infinity() : double(each->keepUntil) / track.settings.sampleRate);
    }
    wakeReadyTracks();
}

// Muxes the packets of finished segments in order: up to the interleaving
// window ahead of the other tracks, or with `all` everything.
bool Mp4Writer::Core::writeEncodedAudio(bool all)
{
    for (Track &track : tracks) {
        if (!track.isAudio)
            continue;
        double limit = std::numeric_limits<double>::infinity();
        for (const Track &other : tracks) {
            if (!all && &other != &track && !other.finished)
                limit = std::min(limit, other.appendedUntil + interleavingWindow);
        }
        while (!track.segments.empty() && track.segments.front()->done) {
            AudioSegment &segment = *track.segments.front();
            for (; segment.written < segment.packets.size(); ++segment.written) {
                AVPacket *output = segment.packets[segment.written].get();
                if (double(output->pts) / track.settings.sampleRate > limit)
                    break;
                av_packet_rescale_ts(output, track.encoder->time_base, track.stream->time_base);
                output->stream_index = track.stream->index;
                if (const QString problem = writePacket(output, QStringLiteral("audio could not be written")); !problem.isEmpty())
                    return fail(problem);
            }
            if (segment.written < segment.packets.size())
                break;
            track.segments.pop_front();
        }
    }
    return true;
}

// Whether a sample of this kind may be appended to the track now; muxes the
// audio the encoders have finished first.
bool Mp4Writer::Core::beginAppend(const Track &track, bool audio)
{
    if (status != Status::writing || track.finished)
        return false;
    if (!encoderError.isEmpty())
        return fail(encoderError);
    if (track.isAudio != audio)
        return fail(audio ? QStringLiteral("an audio sample was given to the video track")
                          : QStringLiteral("a video sample was given to the audio track"));
    return writeEncodedAudio(false);
}

bool Mp4Writer::Core::writeSilence(Track &track, std::int64_t count)
{
    static const std::array<float, 4096> zeros {};
    std::vector<void *> planes(std::size_t(track.settings.channelCount), const_cast<float *>(zeros.data()));
    while (count > 0) {
        const int chunk = int(std::min<std::int64_t>(count, std::int64_t(zeros.size())));
        if (av_audio_fifo_write(track.fifo.get(), planes.data(), chunk) != chunk)
            return fail(QStringLiteral("out of memory for audio"));
        count -= chunk;
        track.nextSample += chunk;
    }
    return true;
}

bool Mp4Writer::Core::appendVideo(Track &track, const EncodedSample &sample)
{
    if (!sample.isDataReady())
        return fail(QStringLiteral("a video sample had no data"));
    if (!sample.formatDescription() || !(*sample.formatDescription() == *track.format))
        return fail(QStringLiteral("a video sample had another format"));

    const AVRational timeBase = track.stream->time_base;
    const MediaTime presentation = sample.presentationTime();
    const MediaTime decode = sample.decodeTime().isNumeric() ? sample.decodeTime() : presentation;
    const MediaTime duration = sample.duration().isNumeric() ? sample.duration() : MediaTime::zero();
    const std::int64_t pts = presentation.toTicks(timeBase.num, timeBase.den, noTime);
    const std::int64_t dts = decode.toTicks(timeBase.num, timeBase.den, noTime);
    if (pts == noTime || dts == noTime)
        return fail(QStringLiteral("a video sample had no usable time"));
    if (dts <= track.lastDecodeTime)
        return fail(QStringLiteral("video timestamps went backwards"));

    if (sample.referencePacket(packet.get()) < 0)
        return fail(QStringLiteral("out of memory for video"));
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = duration.toTicks(timeBase.num, timeBase.den, 0);
    packet->stream_index = track.stream->index;
    packet->pos = -1;
    if (const QString problem = writePacket(packet.get(), QStringLiteral("video could not be written")); !problem.isEmpty())
        return fail(problem);

    track.lastDecodeTime = dts;
    track.appendedUntil = (presentation + duration).seconds();
    return true;
}

bool Mp4Writer::Core::appendAudio(Track &track, const AudioSampleBuffer &buffer)
{
    const int channels = track.settings.channelCount;
    const auto &description = buffer.formatDescription();
    const bool usable = buffer.isDataReady() && description && description->formatID == AudioStreamDescription::FormatID::linearPCM
        && description->isFloat && description->bitsPerChannel == 32 && !description->isBigEndian
        && (description->isNonInterleaved || channels == 1) && int(description->channelsPerFrame) == channels
        && (description->sampleRate == 0 || description->sampleRate == track.settings.sampleRate)
        && buffer.bufferCount() == std::size_t(channels);
    if (!usable)
        return fail(QStringLiteral("an audio sample was not in the track's format"));
    const std::int64_t count = buffer.sampleCount();
    std::vector<const float *> planes;
    for (int channel = 0; channel < channels; ++channel) {
        const auto samples = buffer.floats(std::size_t(channel));
        if (std::int64_t(samples.size()) < count)
            return fail(QStringLiteral("an audio sample was shorter than it said"));
        planes.push_back(samples.data());
    }
    const std::int64_t position = buffer.presentationTime().toTicks(1, track.settings.sampleRate, noTime);
    if (position == noTime)
        return fail(QStringLiteral("an audio sample had no usable time"));

    // Samples land at their own time: a gap becomes silence, an overlap is
    // skipped, and nothing outside [0, end) is kept.
    std::int64_t skip = 0;
    const std::int64_t drift = position - track.nextSample;
    if (drift > audioJoinTolerance) {
        if (!writeSilence(track, std::min(drift, std::max<std::int64_t>(track.endSample - track.nextSample, 0))))
            return false;
    } else if (drift < -audioJoinTolerance) {
        skip = std::min(-drift, count);
    }
    const std::int64_t take = std::min(count - skip, std::max<std::int64_t>(track.endSample - track.nextSample, 0));
    if (take > 0) {
        std::vector<void *> from;
        for (const float *plane : planes)
            from.push_back(const_cast<float *>(plane + skip));
        if (av_audio_fifo_write(track.fifo.get(), from.data(), int(take)) != int(take))
            return fail(QStringLiteral("out of memory for audio"));
        track.nextSample += take;
    }
    track.appendedUntil = double(track.nextSample) / track.settings.sampleRate;
    return true;
}

// ---- Mp4Writer ----

Mp4Writer::Mp4Writer(std::shared_ptr<Core> core)
    : m_core(std::move(core))
{ }

Mp4Writer::~Mp4Writer()
{
    cancelWriting();
    // Joins the encoder workers while the core they point at still exists.
    m_encoders.clear();
}

void Mp4Writer::drainEncoders()
{
    for (const auto &encoder : m_encoders)
        encoder->sync([] {});
}

std::expected<std::unique_ptr<Mp4Writer>, Mp4Writer::CreateError> Mp4Writer::create(const QString &path)
{
    auto core = std::make_shared<Core>();
    core->path = path;
    const QString name = path.section(u'/', -1);
    const auto failure = [&name](int error, const QString &reason) {
        return std::unexpected(CreateError {error, QStringLiteral("The file \u201c%1\u201d could not be created: %2.").arg(name, reason)});
    };

    // A taken name is told now, as before; it is taken for good only when
    // the finished file is moved there without replacing anything.
    if (FileSystem::exists(path))
        return failure(EEXIST, systemText(EEXIST));
    // Written under a hidden name, so a write cut short (a crash, a power
    // loss) never leaves a broken clip under a final name, and nobody reads
    // the file half-written. A hidden path is a caller's own temporary name
    // already, written as it is. Read access too: moving the index to the
    // front reads the media back.
    if (name.startsWith(u'.')) {
        core->encodedPath = QFile::encodeName(path);
        core->file = Mp4FileIo::Descriptor(::open(core->encodedPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!core->file.isValid()) {
            const int error = errno;
            return failure(error, systemText(error));
        }
    } else {
        auto unfinished = UnfinishedFile::create(path);
        if (!unfinished) {
            const int error = unfinished.error();
            return failure(error, systemText(error));
        }
        core->unfinishedPath = unfinished->path;
        core->encodedPath = QFile::encodeName(unfinished->path);
        core->file = Mp4FileIo::Descriptor(unfinished->fd);
    }
    struct stat info
    {
    };
    if (::fstat(core->file.get(), &info) != 0) {
        const int error = errno;
        core->discardFile();
        return failure(error, systemText(error));
    }
    core->device = info.st_dev;
    core->inode = info.st_ino;

    AVFormatContext *context = nullptr;
    core->io = Mp4FileIo::makeWriter(core->file.get());
    core->packet.reset(av_packet_alloc());
    if (core->io && core->packet)
        avformat_alloc_output_context2(&context, nullptr, "mp4", core->encodedPath.constData());
    if (!context) {
        core->discardFile();
        return failure(ENOMEM, QStringLiteral("out of memory"));
    }
    core->format.reset(context);
    context->pb = core->io.get();
    context->opaque = core.get();
    context->io_open = Core::openForFastStart;
    context->io_close2 = Core::closeFastStartReader;
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(core)));
}

void Mp4Writer::setOptimizedForNetworkUse(bool optimized)
{
    std::lock_guard lock(m_core->mutex);
    m_core->fastStart = optimized;
}

void Mp4Writer::setMetadata(std::vector<MetadataItem> items)
{
    std::lock_guard lock(m_core->mutex);
    m_core->metadata = std::move(items);
}

Mp4Writer::Input *Mp4Writer::addVideoInput(const VideoFormatDescription &format, int rotation)
{
    std::lock_guard lock(m_core->mutex);
    AVFormatContext *context = m_core->format.get();
    const AVCodecParameters *parameters = format.codecParameters();
    if (m_core->status != Status::unknown || !parameters || parameters->width <= 0 || parameters->height <= 0 || rotation % 90 != 0
        || rotation < 0 || rotation >= 360 || avformat_query_codec(context->oformat, parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return nullptr;
    AVStream *stream = avformat_new_stream(context, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
        return nullptr;
    // The source's container tag means nothing in ours. HEVC is tagged
    // 'hvc1' (parameter sets in the sample description), which players take
    // more widely than libavformat's default 'hev1'.
    stream->codecpar->codec_tag = parameters->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
    stream->time_base = videoTimeBase;
    if (rotation != 0) {
        // The track header's matrix. Setting takes the clockwise turn, while
        // reading (av_display_rotation_get) answers counter-clockwise.
        auto *matrix
            = reinterpret_cast<std::int32_t *>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        if (!matrix)
            return nullptr;
        av_display_rotation_set(matrix, double(rotation));
    }

    Track track;
    track.stream = stream;
    track.format = format;
    m_core->tracks.push_back(std::move(track));
    m_inputs.push_back(std::unique_ptr<Input>(new Input(m_core, int(m_core->tracks.size() - 1))));
    return m_inputs.back().get();
}

Mp4Writer::Input *Mp4Writer::addAudioInput(const AacSettings &settings, MediaTime end)
{
    std::lock_guard lock(m_core->mutex);
    AVFormatContext *context = m_core->format.get();
    if (m_core->status != Status::unknown || settings.sampleRate <= 0 || settings.channelCount < 1 || settings.bitRate <= 0)
        return nullptr;

    Track track;
    track.isAudio = true;
    track.settings = settings;
    track.globalHeader = context->oformat->flags & AVFMT_GLOBALHEADER;
    track.encoder = openAacEncoder(settings, track.globalHeader);
    if (!track.encoder)
        return nullptr;
    AVCodecContext *encoder = track.encoder.get();
    track.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channelCount, frameSizeOf(encoder) * 4));
    if (!track.fifo)
        return nullptr;

    AVStream *stream = avformat_new_stream(context, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
        return nullptr;
    stream->time_base = encoder->time_base;
    track.stream = stream;
    if (end.isNumeric())
        track.endSample = end.toTicks(1, settings.sampleRate, std::numeric_limits<std::int64_t>::max());
    // Workers shared by the audio tracks.
    while (m_encoders.size() < std::size_t(encoderWorkerCount())) {
        m_encoders.push_back(std::make_unique<SerialQueue>("app.kelvane.clip-writer.aac"));
        m_core->workers.push_back(m_encoders.back().get());
        m_core->workerBusy.push_back(false);
    }

    m_core->tracks.push_back(std::move(track));
    m_inputs.push_back(std::unique_ptr<Input>(new Input(m_core, int(m_core->tracks.size() - 1))));
    return m_inputs.back().get();
}

bool Mp4Writer::startWriting()
{
    std::lock_guard lock(m_core->mutex);
    Core &core = *m_core;
    if (core.status != Status::unknown)
        return false;
    if (core.tracks.empty())
        return core.fail(QStringLiteral("the clip has no tracks"));

    AVFormatContext *context = core.format.get();
    // The movie header's creation time is read from the metadata at the start.
    for (const MetadataItem &item : core.metadata) {
        if (item.key == MetadataKey::creationDate)
            av_dict_set(&context->metadata, "creation_time", item.value.toUtf8().constData(), 0);
    }
    AVDictionary *options = nullptr;
    // Metadata as QuickTime keys: the iTunes list would name libavformat as the encoding tool.
    av_dict_set(&options, "movflags", core.fastStart ? "+faststart+use_metadata_tags" : "+use_metadata_tags", 0);
    const int started = avformat_write_header(context, &options);
    av_dict_free(&options);
    if (started < 0)
        return core.fail(QStringLiteral("the file could not be started: %1").arg(libavText(started)));

    // The items are written with the index at the end, so the list set now is
    // the one kept: exactly ours, without the encoder name libavformat added.
    av_dict_free(&context->metadata);
    for (const MetadataItem &item : core.metadata) {
        const char *key = item.key == MetadataKey::software ? "com.apple.quicktime.software" : "com.apple.quicktime.creationdate";
        av_dict_set(&context->metadata, key, item.value.toUtf8().constData(), 0);
    }

    core.status = Status::writing;
    core.wakeReadyTracks();
    return true;
}

bool Mp4Writer::finishWriting()
{
    Core &core = *m_core;
    {
        std::lock_guard lock(core.mutex);
        if (core.status != Status::writing) {
            if (core.status != Status::completed)
                core.discardFile();
            return core.status == Status::completed;
        }
        core.finishing = true;
        // What is left of each audio track is its last segment.
        for (std::size_t index = 0; index < core.tracks.size() && core.status == Status::writing; ++index) {
            if (core.tracks[index].isAudio)
                core.cutSegments(index, true);
        }
    }
    // Every segment is encoded before the rest is muxed.
    drainEncoders();

    std::lock_guard lock(core.mutex);
    if (core.status != Status::writing) {
        core.discardFile();
        return false;
    }
    if (!core.encoderError.isEmpty())
        core.fail(core.encoderError);
    else
        core.writeEncodedAudio(true);
    if (core.status == Status::writing) {
        core.stopFeeding();
        const int trailer = av_write_trailer(core.format.get());
        avio_flush(core.io.get());
        if (trailer < 0)
            core.fail(QStringLiteral("the file could not be finished: %1").arg(libavText(trailer)));
        else if (core.io->error < 0)
            core.fail(QStringLiteral("the file could not be written: %1").arg(libavText(core.io->error)));
        else if (::fsync(core.file.get()) != 0) {
            const int error = errno;
            core.fail(QStringLiteral("the file could not be written: %1").arg(systemText(error)));
            core.fileError = error;
        } else if (const auto published = core.unfinishedPath.isEmpty()
                       ? std::expected<void, int> {}
                       : UnfinishedFile::publish(core.file.get(), core.unfinishedPath, core.path);
                   !published) {
            core.nameTaken = published.error() == EEXIST;
            core.fail(published.error() == EEXIST ? QStringLiteral("its name was taken meanwhile")
                                                  : QStringLiteral("the file could not be named: %1").arg(systemText(published.error())));
        } else if (core.file.close() != 0) {
            const int error = errno;
            // The complete file already has its name; a late error means it may not hold.
            core.encodedPath = QFile::encodeName(core.path);
            core.fail(QStringLiteral("the file could not be written: %1").arg(systemText(error)));
            core.fileError = error;
        }
    }
    if (core.status != Status::writing) {
        core.discardFile();
        return false;
    }
    core.status = Status::completed;
    return true;
}

void Mp4Writer::cancelWriting()
{
    {
        std::lock_guard lock(m_core->mutex);
        Core &core = *m_core;
        if (core.status == Status::completed)
            return;
        if (core.status != Status::failed)
            core.status = Status::cancelled;
        core.stopEncoding = true;
        core.stopFeeding();
        core.discardFile();
    }
    drainEncoders();
}

Mp4Writer::Status Mp4Writer::status() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->status;
}

QString Mp4Writer::errorDescription() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->status == Status::failed ? m_core->error : QString();
}

int Mp4Writer::fileError() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->status == Status::failed ? m_core->fileError : 0;
}

bool Mp4Writer::lostItsName() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->status == Status::failed && m_core->nameTaken;
}

// ---- Input ----

Mp4Writer::Input::Input(std::shared_ptr<Core> core, int index)
    : m_core(std::move(core))
    , m_index(index)
{ }

bool Mp4Writer::Input::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->isReady(m_core->tracks[std::size_t(m_index)]);
}

void Mp4Writer::Input::requestMediaDataWhenReady(SerialQueue &queue, std::function<void()> block)
{
    std::lock_guard lock(m_core->mutex);
    Track &track = m_core->tracks[std::size_t(m_index)];
    if (track.finished)
        return;
    track.queue = &queue;
    track.block = std::move(block);
    m_core->wakeReadyTracks();
}

bool Mp4Writer::Input::append(const EncodedSample &sample)
{
    std::lock_guard lock(m_core->mutex);
    Track &track = m_core->tracks[std::size_t(m_index)];
    if (!m_core->beginAppend(track, false) || !m_core->appendVideo(track, sample))
        return false;
    m_core->wakeReadyTracks();
    return true;
}

bool Mp4Writer::Input::append(const AudioSampleBuffer &buffer)
{
    std::lock_guard lock(m_core->mutex);
    Track &track = m_core->tracks[std::size_t(m_index)];
    if (!m_core->beginAppend(track, true) || !m_core->appendAudio(track, buffer) || !m_core->cutSegments(std::size_t(m_index), false))
        return false;
    m_core->wakeReadyTracks();
    return true;
}

void Mp4Writer::Input::markAsFinished()
{
    std::lock_guard lock(m_core->mutex);
    Track &track = m_core->tracks[std::size_t(m_index)];
    // The rest of the audio starts encoding while the other tracks go on.
    if (track.isAudio && !track.finished && m_core->status == Status::writing && !m_core->finishing)
        m_core->cutSegments(std::size_t(m_index), true);
    track.finished = true;
    track.block = nullptr;
    m_core->wakeReadyTracks();
}
