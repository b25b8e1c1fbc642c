#include "Kelvane/clips/clip_writer.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/audio_mixer.h"

#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>

// How one feeder ended: every sample taken, its own failure, or released
// because the other feeder failed and the writer stopped asking for data.
struct ClipWriter::FeedEnd
{
    std::optional<WriterError> error;
    bool released = false;
};

// One feeder's progress. Touched only on the writer's queue, so it needs no
// lock; `hasFinished` makes sure the waiting write is answered exactly once
// even when the input calls the pump again after it was finished.
template<typename Sample> struct ClipWriter::FeedState
{
    std::vector<Sample> frames;
    std::size_t index = 0;
    // Samples to give after `frames`, one per call, until it gives nothing.
    std::function<std::optional<Sample>()> tail;
    bool hasFinished = false;
    std::promise<FeedEnd> result;

    void finish(FeedEnd end)
    {
        if (std::exchange(hasFinished, true))
            return;
        result.set_value(std::move(end));
    }
};

// The two feeders of one write attempt. Made before either pump is
// registered, so a failing pump can always release the other one.
struct ClipWriter::Attempt
{
    std::shared_ptr<FeedState<EncodedSample>> video = std::make_shared<FeedState<EncodedSample>>();
    std::shared_ptr<FeedState<AudioSampleBuffer>> audio = std::make_shared<FeedState<AudioSampleBuffer>>();

    void releaseAll()
    {
        video->finish({std::nullopt, true});
        audio->finish({std::nullopt, true});
    }
};

namespace {

double seconds(MediaTime time)
{
    return time.seconds();
}

// Moves a time that exists; a time that overflows on the way is lost.
bool shift(MediaTime &time, MediaTime offset)
{
    if (!time.isValid())
        return true;
    time = time - offset;
    return time.isValid();
}

// A copy with the times moved onto the clip's timeline; the media data is shared.
std::optional<EncodedSample> retimed(const EncodedSample &sample, MediaTime offset)
{
    EncodedSample::Timing timing {sample.presentationTime(), sample.decodeTime(), sample.duration()};
    if (!shift(timing.presentationTime, offset) || !shift(timing.decodeTime, offset))
        return std::nullopt;
    return sample.withTiming(timing);
}

std::optional<AudioSampleBuffer> retimed(const AudioSampleBuffer &sample, MediaTime offset)
{
    MediaTime presentation = sample.presentationTime();
    if (!shift(presentation, offset))
        return std::nullopt;
    if (!sample.isDataReady())
        return AudioSampleBuffer::withoutData(sample.formatDescription(), sample.sampleCount(), presentation, sample.duration());
    std::vector<AudioSampleBuffer::Buffer> buffers;
    for (std::size_t index = 0; index < sample.bufferCount(); ++index)
        buffers.push_back(sample.buffer(index));
    return AudioSampleBuffer::make(sample.formatDescription(), buffers, sample.sampleCount(), presentation, sample.duration());
}

// Silent blocks from the end of `buffers` (or `start`, when there are none) up
// to `end`, made one at a time as the writer asks, so a long silence holds no
// more memory than one block.
std::function<std::optional<AudioSampleBuffer>()> silenceAfter(
    const std::vector<AudioSampleBuffer> &buffers, MediaTime start, MediaTime end)
{
    constexpr int rate = AudioSampleBuffer::normalizedSampleRate;
    const MediaTime from = buffers.empty() ? start : buffers.back().presentationTime() + buffers.back().duration();
    const std::int64_t total = (end - start).toTicks(1, rate, 0);
    const std::int64_t first = std::max<std::int64_t>((from - start).toTicks(1, rate, total), 0);
    return [start, position = first, total]() mutable -> std::optional<AudioSampleBuffer> {
        static const std::vector<float> zeros(AudioMixer::blockSize, 0.0f);
        if (position >= total)
            return std::nullopt;
        const auto count = std::size_t(std::min<std::int64_t>(AudioMixer::blockSize, total - position));
        const std::span<const float> silence(zeros.data(), count);
        auto block = AudioSampleBuffer::makeNormalized(silence, silence, start + MediaTime(position, rate));
        position += std::int64_t(count);
        return block;
    };
}

template<typename Frame> auto sampleBuffers(const std::vector<Frame> &frames)
{
    std::vector<std::remove_cvref_t<decltype(frames.front().sampleBuffer)>> buffers;
    buffers.reserve(frames.size());
    for (const Frame &frame : frames)
        buffers.push_back(frame.sampleBuffer);
    return buffers;
}

} // namespace

QString ClipWriter::WriterError::description() const
{
    switch (kind) {
    case Kind::writeFailed:
        return QStringLiteral("The clip could not be saved: ") + message;
    case Kind::emptySnapshot:
        return QStringLiteral("There was nothing in the replay buffer yet.");
    case Kind::noKeyframe:
        return QStringLiteral("The replay buffer is still filling up. Try again in a moment.");
    case Kind::unsupportedFormat:
        return QStringLiteral("The captured video format could not be written to MP4.");
    case Kind::fileNotCreated:
        return message;
    case Kind::destinationExists:
        return QStringLiteral("The clip could not be saved: a file with its name appeared meanwhile");
    case Kind::fileWriteFailed:
        if (isDiskFull())
            return QStringLiteral("Not enough disk space to save a clip.");
        return QStringLiteral("The clip could not be saved: ") + message;
    }
    return message;
}

bool ClipWriter::WriterError::isDiskFull() const
{
    return (kind == Kind::fileWriteFailed || kind == Kind::fileNotCreated) && (errorNumber == ENOSPC || errorNumber == EDQUOT);
}

ClipWriter::ClipWriter() = default;

std::expected<void, ClipWriter::WriterError> ClipWriter::write(const ReplaySnapshot &snapshot, const QString &path)
{
    const bool includeAudio = !snapshot.audio.empty() || !snapshot.microphone.empty() || snapshot.systemAudioRun.has_value();
    auto result = performWrite(snapshot, path, includeAudio);
    // A taken name is no audio failure: the caller chooses another one. Nor
    // is a file that cannot be created or written: without audio it would
    // fail the same way.
    if (result || !includeAudio)
        return result;
    using enum WriterError::Kind;
    if (const WriterError::Kind kind = result.error().kind; kind == destinationExists || kind == fileNotCreated || kind == fileWriteFailed)
        return result;
    qCInfo(Log::storage) << "Falling back to a video-only clip after audio failure";
    // The failed attempt has already removed the file it created, and only
    // that: whatever else may be at the path is never touched.
    return performWrite(snapshot, path, false);
}

std::expected<void, ClipWriter::WriterError> ClipWriter::performWrite(
    const ReplaySnapshot &snapshot, const QString &path, bool includeAudio)
{
    if (snapshot.video.empty())
        return std::unexpected(WriterError::of(WriterError::Kind::emptySnapshot));
    auto usable = usableFrames(snapshot.video);
    if (!usable)
        return std::unexpected(usable.error());
    const MediaTime videoStart = usable->frames.front().presentationTime;
    const MediaTime videoEnd = usable->frames.back().presentationTime + usable->frames.back().duration;
    const MediaTime videoLength = videoEnd - videoStart;

    auto created = Mp4Writer::create(path);
    if (!created) {
        if (created.error().errorNumber == EEXIST)
            return std::unexpected(WriterError::of(WriterError::Kind::destinationExists));
        return std::unexpected(WriterError {WriterError::Kind::fileNotCreated, created.error().description, created.error().errorNumber});
    }
    Mp4Writer &writer = **created;
    // The file's own failure, whatever step it surfaced in (a refused
    // frame, the start, the finish).
    const auto fileFailure = [&writer]() -> std::optional<WriterError> {
        const int error = writer.fileError();
        if (!error)
            return std::nullopt;
        const QString reason = writer.errorDescription();
        qCWarning(Log::storage).noquote() << "Clip file could not be written:" << reason;
        return WriterError {WriterError::Kind::fileWriteFailed, reason, error};
    };
    // However the attempt ends, the writer goes only once no pump call can
    // still reach it or its inputs: a stopped writer wakes no pump, and the
    // barrier waits out one that is running or queued.
    const auto drained = qScopeGuard([&] {
        writer.cancelWriting();
        m_writerQueue.sync([] {});
    });
    writer.setOptimizedForNetworkUse(true);
    writer.setMetadata(metadata());
    Mp4Writer::Input *videoInput = writer.addVideoInput(usable->format);
    if (!videoInput)
        return std::unexpected(WriterError::of(WriterError::Kind::unsupportedFormat));

    // The audio track's zero, for the microphone too. Only audio over the
    // video's stretch is kept, so a clip never carries more audio than video.
    const MediaTime offset = audioOffset(snapshot.audio, videoStart, videoEnd);
    std::vector<BufferedAudioFrame> keptSystem;
    std::vector<BufferedAudioFrame> keptMicrophone;
    if (includeAudio) {
        keptSystem = overlapping(snapshot.audio, offset, offset + videoLength, "system audio");
        keptMicrophone = overlapping(snapshot.microphone, offset, offset + videoLength, "microphone");
    }

    // Mixed from the same origin the track is later fed with, for the
    // usable video's length: after an encoder restart that is shorter than the snapshot.
    std::vector<AudioSampleBuffer> audioBuffers;
    std::optional<std::vector<AudioSampleBuffer>> mixed;
    if (!keptSystem.empty() && !keptMicrophone.empty())
        mixed = AudioMixer::mix(keptSystem, keptMicrophone, offset, videoLength.seconds(), m_microphoneGain);
    if (mixed)
        audioBuffers = std::move(*mixed);
    else if (!keptSystem.empty())
        audioBuffers = sampleBuffers(keptSystem);
    else
        audioBuffers = sampleBuffers(keptMicrophone);

    // While the system-audio stream ran, the server sent nothing for an idle
    // output: that is silence, and the track still spans the whole video.
    const bool coversVideo = includeAudio && snapshot.systemAudioRanDuring(videoStart, videoEnd);
    Mp4Writer::Input *audioInput = nullptr;
    if (audioBuffers.empty() && coversVideo) {
        audioInput = writer.addAudioInput(AacSettings {}, videoLength);
        if (!audioInput)
            qCWarning(Log::storage) << "Writer rejected the audio track; clip will be silent";
    } else if (audioBuffers.empty()) {
        if (includeAudio)
            qCWarning(Log::storage) << "Audio was requested but no buffers reached the writer; clip will be silent";
    } else if (const auto settings = aacSettings(audioBuffers.front()); !settings) {
        qCWarning(Log::storage) << "Could not derive AAC settings from the captured audio; clip will be silent";
    } else {
        audioInput = writer.addAudioInput(*settings, videoLength);
        if (!audioInput)
            qCWarning(Log::storage) << "Writer rejected the audio track; clip will be silent";
    }

    const bool hasSystemAudio = !snapshot.audio.empty();
    const double audioStart = hasSystemAudio ? seconds(snapshot.audio.front().presentationTime) : -1;
    const double audioEnd = hasSystemAudio ? seconds(snapshot.audio.back().presentationTime + snapshot.audio.back().duration) : -1;
    qCInfo(Log::storage).noquote() << QString::asprintf(
        "Writing clip: video=%ld frames audioBuffered=%ld audioKept=%ld audioTrack=%s videoStart=%fs audioStart=%fs audioEnd=%fs",
        long(usable->frames.size()), long(snapshot.audio.size()), long(audioBuffers.size()), audioInput ? "true" : "false",
        seconds(videoStart), audioStart, audioEnd);

    if (!writer.startWriting()) {
        if (auto failure = fileFailure())
            return std::unexpected(*failure);
        const QString reason = writer.errorDescription();
        return std::unexpected(WriterError::writeFailed(reason.isEmpty() ? QStringLiteral("unknown error") : reason));
    }

    auto attempt = std::make_shared<Attempt>();
    attempt->video->frames = sampleBuffers(usable->frames);
    if (audioInput) {
        if (coversVideo)
            attempt->audio->tail = silenceAfter(audioBuffers, offset, offset + videoLength);
        attempt->audio->frames = std::move(audioBuffers);
    }
    auto videoFed = attempt->video->result.get_future();
    auto audioFed = attempt->audio->result.get_future();
    feed(videoInput, attempt->video, videoStart, attempt);
    if (audioInput)
        feed(audioInput, attempt->audio, offset, attempt);
    else
        m_writerQueue.sync([&] { attempt->audio->finish({}); });

    // A failing feeder has released the other one, so both answer. The
    // video's error wins when it failed, else the audio's.
    const FeedEnd videoFeeding = videoFed.get();
    const FeedEnd audioFeeding = audioFed.get();
    for (const FeedEnd &end : {videoFeeding, audioFeeding}) {
        if (end.error) {
            writer.cancelWriting();
            if (auto failure = fileFailure())
                return std::unexpected(*failure);
            return std::unexpected(*end.error);
        }
    }

    if (!writer.finishWriting() || writer.status() != Mp4Writer::Status::completed) {
        if (writer.lostItsName())
            return std::unexpected(WriterError::of(WriterError::Kind::destinationExists));
        if (auto failure = fileFailure())
            return std::unexpected(*failure);
        const QString reason = writer.errorDescription();
        return std::unexpected(WriterError::writeFailed(reason.isEmpty() ? QStringLiteral("the file did not finish writing") : reason));
    }
    return {};
}

template<typename Sample>
void ClipWriter::feed(
    Mp4Writer::Input *input, const std::shared_ptr<FeedState<Sample>> &state, MediaTime offset, const std::shared_ptr<Attempt> &attempt)
{
    if (state->frames.empty() && !state->tail) {
        m_writerQueue.sync([&] {
            input->markAsFinished();
            state->finish({});
        });
        return;
    }

    // The pump: called on the writer's queue whenever the input is ready.
    input->requestMediaDataWhenReady(m_writerQueue, [input, state, offset, attempt] {
        auto fail = [&](const QString &message) {
            input->markAsFinished();
            state->finish({WriterError::writeFailed(message)});
            attempt->releaseAll();
        };
        // Released because the other feeder failed: the attempt is ending
        // and the writer is about to go, so feed nothing more.
        if (state->hasFinished || !input->isReadyForMoreMediaData())
            return;
        for (;;) {
            std::optional<Sample> sample;
            if (state->index < state->frames.size())
                sample = state->frames[state->index++];
            else if (state->tail)
                sample = state->tail();
            if (!sample) {
                input->markAsFinished();
                state->finish({});
                return;
            }
            const auto copy = retimed(*sample, offset);
            if (!copy)
                return fail(QStringLiteral("a frame could not be retimed"));
            if (!input->append(*copy))
                return fail(QStringLiteral("the writer rejected a frame"));
            if (!input->isReadyForMoreMediaData())
                return;
        }
    });
}

std::expected<ClipWriter::UsableFrames, ClipWriter::WriterError> ClipWriter::usableFrames(const std::vector<BufferedVideoFrame> &video)
{
    if (video.empty() || !video.back().sampleBuffer.formatDescription())
        return std::unexpected(WriterError::of(WriterError::Kind::emptySnapshot));
    const VideoFormatDescription &format = *video.back().sampleBuffer.formatDescription();

    // Walk back over the run of frames in the last frame's format; anything
    // before it comes from before an encoder restart.
    std::size_t runStart = video.size() - 1;
    while (runStart > 0) {
        const auto &earlier = video[runStart - 1].sampleBuffer.formatDescription();
        if (!earlier || !(*earlier == format))
            break;
        --runStart;
    }
    const auto keyframe = std::find_if(
        video.begin() + std::ptrdiff_t(runStart), video.end(), [](const BufferedVideoFrame &frame) { return frame.isKeyframe; });
    if (keyframe == video.end())
        return std::unexpected(WriterError::of(WriterError::Kind::noKeyframe));

    const auto kept = std::size_t(video.end() - keyframe);
    if (runStart > 0)
        qCInfo(Log::storage).noquote() << QString::asprintf("Clip truncated to %ld frames after an encoder restart", long(kept));
    return UsableFrames {std::vector<BufferedVideoFrame>(keyframe, video.end()), format};
}

MediaTime ClipWriter::audioOffset(const std::vector<BufferedAudioFrame> &audio, MediaTime videoStart, MediaTime videoEnd)
{
    if (audio.empty())
        return videoStart;
    const MediaTime audioStart = audio.front().presentationTime;
    const MediaTime audioEnd = audio.back().presentationTime + audio.back().duration;
    if (audioEnd > videoStart && audioStart < videoEnd)
        return videoStart;
    qCWarning(Log::storage).noquote() << QString::asprintf(
        "Audio and video are on different timelines (audio %fs\u2013%fs, video %fs\u2013%fs); aligning their starts", seconds(audioStart),
        seconds(audioEnd), seconds(videoStart), seconds(videoEnd));
    return audioStart;
}

std::vector<BufferedAudioFrame> ClipWriter::overlapping(
    const std::vector<BufferedAudioFrame> &audio, MediaTime start, MediaTime end, const char *label)
{
    if (audio.empty())
        return {};
    std::vector<BufferedAudioFrame> kept;
    kept.reserve(audio.size());
    std::ranges::copy_if(audio, std::back_inserter(kept),
        [&](const BufferedAudioFrame &frame) { return frame.presentationTime + frame.duration > start && frame.presentationTime < end; });
    if (!kept.empty())
        return kept;
    qCWarning(Log::storage).noquote() << QString::asprintf(
        "Every %s frame fell outside the clip's timeline (%ld buffers); keeping them all rather than writing a silent clip", label,
        long(audio.size()));
    return audio;
}

std::vector<Mp4Writer::MetadataItem> ClipWriter::metadata()
{
    return {
        {Mp4Writer::MetadataKey::software, QStringLiteral("Ombrix")},
        {Mp4Writer::MetadataKey::creationDate, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
}

std::optional<AacSettings> ClipWriter::aacSettings(const AudioSampleBuffer &first)
{
    const auto &description = first.formatDescription();
    if (!description)
        return std::nullopt;
    AacSettings settings;
    settings.sampleRate = description->sampleRate > 0 ? int(description->sampleRate) : 48000;
    settings.channelCount = std::max(int(description->channelsPerFrame), 1);
    // Above two channels the track needs the source's channel layout, which
    // our PCM blocks do not carry.
    if (settings.channelCount > 2)
        return std::nullopt;
    settings.bitRate = 160000;
    return settings;
}
