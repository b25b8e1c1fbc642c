#include "platform/mp4/mp4_writer.h"

#include "platform/core/serial_queue.h"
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
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How far one track may run ahead of another before it waits: short enough
// that the muxer's interleaving queue stays small, long enough that feeding
// does not ping-pong on every sample.
constexpr double interleavingWindow = 0.5;

// Unencoded audio an input may hold before it waits for its encoder.
constexpr int audioBacklog = 48000;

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

    // Audio: PCM collects in the FIFO (under the lock); a worker of the
    // track's own encodes whole frames from it, and the next append muxes
    // them, so AAC encoding runs beside the muxing instead of before it.
    SerialQueue *encoding = nullptr;
    bool encodeScheduled = false;
    std::vector<LibavHandles::Packet> encodedPackets; // waiting to be muxed by the next append
    double encodedUntil = -std::numeric_limits<double>::infinity(); // seconds handed through the encoder
    AacSettings settings;
    LibavHandles::Codec encoder;
    LibavHandles::AudioFifo fifo;
    LibavHandles::Frame frame;
    std::int64_t endSample = std::numeric_limits<std::int64_t>::max();
    std::int64_t nextSample = 0; // track position of the next sample entering the FIFO
    std::int64_t encodedSamples = 0; // samples handed to the encoder

    int frameSize() const { return encoder->frame_size > 0 ? encoder->frame_size : 1024; }
    // How far the track has gone into the file: audio counts what is encoded.
    double progress() const { return isAudio ? encodedUntil : appendedUntil; }
};

} // namespace

struct Mp4Writer::Core : std::enable_shared_from_this<Core>
{
    mutable std::mutex mutex;

    QString path;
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
    bool finishing = false; // encoders drained for the last time
    QString encoderError; // an encoder worker's failure, reported by the next append

    bool isReady(const Track &track) const;
    void wakeReadyTracks();
    void runBlock(std::size_t index);
    bool fail(const QString &reason);
    void stopFeeding();
    void discardFile();
    QString writePacket(AVPacket *packet, const QString &what);
    void scheduleEncoding(std::size_t index);
    void runEncoding(std::size_t index);
    QString takeFrame(Track &track, int count);
    QString encodeFrame(Track &track, const AVFrame *frame, std::vector<LibavHandles::Packet> &packets);
    QString writeAudioPackets(Track &track, std::vector<LibavHandles::Packet> &packets);
    QString flushAudio(Track &track);
    bool writeEncodedAudio();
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
    if (track.isAudio && av_audio_fifo_size(track.fifo.get()) >= audioBacklog)
        return false;
    return std::ranges::all_of(tracks, [&](const Track &other) {
        return &other == &track || other.finished || track.appendedUntil <= other.progress() + interleavingWindow;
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
    }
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

void Mp4Writer::Core::scheduleEncoding(std::size_t index)
{
    Track &track = tracks[index];
    if (track.encodeScheduled || !track.encoding || status != Status::writing || finishing
        || av_audio_fifo_size(track.fifo.get()) < track.frameSize())
        return;
    track.encodeScheduled = true;
    // The writer drains this queue before the core can go away.
    track.encoding->async([this, index] { runEncoding(index); });
}

void Mp4Writer::Core::runEncoding(std::size_t index)
{
    std::vector<LibavHandles::Packet> packets;
    for (;;) {
        Track *track = nullptr;
        {
            std::lock_guard lock(mutex);
            track = &tracks[index];
            if (status != Status::writing || finishing || !encoderError.isEmpty()
                || av_audio_fifo_size(track->fifo.get()) < track->frameSize()) {
                track->encodeScheduled = false;
                return;
            }
            encoderError = takeFrame(*track, track->frameSize());
            if (!encoderError.isEmpty()) {
                track->encodeScheduled = false;
                wakeReadyTracks();
                return;
            }
        }
        // The encoder and its frame belong to this worker alone meanwhile.
        const QString problem = encodeFrame(*track, track->frame.get(), packets);
        std::lock_guard lock(mutex);
        track->encodedUntil = double(track->encodedSamples) / track->settings.sampleRate;
        if (status != Status::writing || finishing) {
            track->encodeScheduled = false;
            return;
        }
        std::ranges::move(packets, std::back_inserter(track->encodedPackets));
        packets.clear();
        if (!problem.isEmpty()) {
            encoderError = problem;
            track->encodeScheduled = false;
        }
        wakeReadyTracks();
        if (!problem.isEmpty())
            return;
    }
}

QString Mp4Writer::Core::takeFrame(Track &track, int count)
{
    AVCodecContext *encoder = track.encoder.get();
    AVFrame *frame = track.frame.get();
    av_frame_unref(frame);
    frame->nb_samples = count;
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
        return QStringLiteral("out of memory for audio");
    if (av_audio_fifo_read(track.fifo.get(), reinterpret_cast<void **>(frame->data), count) != count)
        return QStringLiteral("audio could not be read back");
    frame->pts = track.encodedSamples;
    track.encodedSamples += count;
    return {};
}

QString Mp4Writer::Core::encodeFrame(Track &track, const AVFrame *frame, std::vector<LibavHandles::Packet> &packets)
{
    AVCodecContext *encoder = track.encoder.get();
    packets.clear();
    const int sent = avcodec_send_frame(encoder, frame);
    if (sent < 0 && !(frame == nullptr && sent == AVERROR_EOF))
        return QStringLiteral("audio could not be encoded: %1").arg(libavText(sent));
    for (;;) {
        LibavHandles::Packet output(av_packet_alloc());
        if (!output)
            return QStringLiteral("out of memory for audio");
        const int received = avcodec_receive_packet(encoder, output.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return {};
        if (received < 0)
            return QStringLiteral("audio could not be encoded: %1").arg(libavText(received));
        packets.push_back(std::move(output));
    }
}

QString Mp4Writer::Core::writeAudioPackets(Track &track, std::vector<LibavHandles::Packet> &packets)
{
    for (LibavHandles::Packet &output : packets) {
        av_packet_rescale_ts(output.get(), track.encoder->time_base, track.stream->time_base);
        output->stream_index = track.stream->index;
        if (QString problem = writePacket(output.get(), QStringLiteral("audio could not be written")); !problem.isEmpty())
            return problem;
    }
    packets.clear();
    return {};
}

bool Mp4Writer::Core::writeEncodedAudio()
{
    for (Track &track : tracks) {
        if (!track.isAudio || track.encodedPackets.empty())
            continue;
        if (const QString problem = writeAudioPackets(track, track.encodedPackets); !problem.isEmpty())
            return fail(problem);
    }
    return true;
}

// Whether a sample of this kind may be appended to the track now; muxes the
// audio the encoder has finished first.
bool Mp4Writer::Core::beginAppend(const Track &track, bool audio)
{
    if (status != Status::writing || track.finished)
        return false;
    if (!encoderError.isEmpty())
        return fail(encoderError);
    if (track.isAudio != audio)
        return fail(audio ? QStringLiteral("an audio sample was given to the video track")
                          : QStringLiteral("a video sample was given to the audio track"));
    return writeEncodedAudio();
}

// The rest of the FIFO (a last, shorter frame included) and what the encoder
// still holds. Only once the worker is drained.
QString Mp4Writer::Core::flushAudio(Track &track)
{
    std::vector<LibavHandles::Packet> packets;
    while (const int available = av_audio_fifo_size(track.fifo.get())) {
        QString problem = takeFrame(track, std::min(available, track.frameSize()));
        if (problem.isEmpty())
            problem = encodeFrame(track, track.frame.get(), packets);
        if (problem.isEmpty())
            problem = writeAudioPackets(track, packets);
        if (!problem.isEmpty())
            return problem;
    }
    QString problem = encodeFrame(track, nullptr, packets);
    return problem.isEmpty() ? writeAudioPackets(track, packets) : problem;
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
    if (!sample.isDataReady() || !sample.packet())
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

    if (av_packet_ref(packet.get(), sample.packet()) < 0)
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
    core->encodedPath = QFile::encodeName(path);
    const QString name = path.section(u'/', -1);
    const auto failure = [&name](int error, const QString &reason) {
        return std::unexpected(CreateError {error, QStringLiteral("The file \u201c%1\u201d could not be created: %2.").arg(name, reason)});
    };

    // Read access too: moving the index to the front reads the media back.
    core->file = Mp4FileIo::Descriptor(::open(core->encodedPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!core->file.isValid()) {
        const int error = errno;
        return failure(error, systemText(error));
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
    // The source's container tag means nothing in ours.
    stream->codecpar->codec_tag = 0;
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
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return nullptr;

    Track track;
    track.isAudio = true;
    track.settings = settings;
    track.encoder.reset(avcodec_alloc_context3(codec));
    track.frame.reset(av_frame_alloc());
    if (!track.encoder || !track.frame)
        return nullptr;
    AVCodecContext *encoder = track.encoder.get();
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = settings.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, settings.channelCount);
    encoder->bit_rate = settings.bitRate;
    encoder->time_base = AVRational {1, settings.sampleRate};
    if (context->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0)
        return nullptr;
    track.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channelCount, std::max(encoder->frame_size, 1024) * 4));
    if (!track.fifo)
        return nullptr;

    AVStream *stream = avformat_new_stream(context, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
        return nullptr;
    stream->time_base = encoder->time_base;
    track.stream = stream;
    if (end.isNumeric())
        track.endSample = end.toTicks(1, settings.sampleRate, std::numeric_limits<std::int64_t>::max());
    m_encoders.push_back(std::make_unique<SerialQueue>("app.kelvane.clip-writer.aac"));
    track.encoding = m_encoders.back().get();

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
        if (core.status == Status::writing) {
            core.finishing = true;
        } else {
            if (core.status != Status::completed)
                core.discardFile();
            return core.status == Status::completed;
        }
    }
    // The workers stop at `finishing`; what they leave is flushed here.
    drainEncoders();

    std::lock_guard lock(core.mutex);
    if (core.status != Status::writing) {
        core.discardFile();
        return false;
    }
    if (!core.encoderError.isEmpty())
        core.fail(core.encoderError);
    else
        core.writeEncodedAudio();
    for (Track &track : core.tracks) {
        if (core.status != Status::writing)
            break;
        if (!track.isAudio)
            continue;
        if (const QString problem = core.flushAudio(track); !problem.isEmpty())
            core.fail(problem);
    }
    if (core.status == Status::writing) {
        core.stopFeeding();
        const int trailer = av_write_trailer(core.format.get());
        avio_flush(core.io.get());
        if (trailer < 0)
            core.fail(QStringLiteral("the file could not be finished: %1").arg(libavText(trailer)));
        else if (core.io->error < 0)
            core.fail(QStringLiteral("the file could not be written: %1").arg(libavText(core.io->error)));
        else if (::fsync(core.file.get()) != 0 || core.file.close() != 0)
            core.fail(QStringLiteral("the file could not be written: %1").arg(systemText(errno)));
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
    if (!m_core->beginAppend(track, true) || !m_core->appendAudio(track, buffer))
        return false;
    m_core->scheduleEncoding(std::size_t(m_index));
    m_core->wakeReadyTracks();
    return true;
}

void Mp4Writer::Input::markAsFinished()
{
    std::lock_guard lock(m_core->mutex);
    Track &track = m_core->tracks[std::size_t(m_index)];
    track.finished = true;
    track.block = nullptr;
    m_core->wakeReadyTracks();
}
