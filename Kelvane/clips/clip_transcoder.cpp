/*
 * Transcodes a range of one video track, with any number of audio tracks, into a new MP4 file.
 * run() opens the readers, the encoder and the writer, then lets the writer pull data on the
 * serial queue. Pictures go through the compression session, whose callback appends the encoded
 * samples; audio blocks are appended directly, mixed first when there are several tracks.
 * Meanwhile the calling thread reports progress and watches for a stop or a failure. Once each
 * pipe has ended, it finishes the file or cancels it, according to what Job recorded.
 */
#include "Kelvane/clips/clip_transcoder.h"

#include "platform/core/serial_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace ClipTranscoder {

namespace {

using namespace std::chrono_literals;

// The longest the waiting thread sleeps: neither written samples nor a writer failing by itself
// signals the condition variable.
constexpr auto pollInterval = 200ms;
constexpr int sampleRate = AudioSampleBuffer::normalizedSampleRate;
// Mixed audio goes out in blocks of 0.1 s.
constexpr std::int64_t mixBlockSamples = 4800;

// Ends one pipe exactly once, whichever way reaches the end first.
class Latch final
{
public:
    // True only for the first caller.
    bool fire()
    {
        std::lock_guard lock(m_lock);
        return !std::exchange(m_hasFired, true);
    }

private:
    std::mutex m_lock;
    bool m_hasFired = false;
};

// The audio of the output: one track's blocks as they come, or several
// tracks summed at full volume on one timeline.
class AudioSource final
{
public:
    explicit AudioSource(std::vector<Mp4TrackReader> readers)
    {
        for (auto &reader : readers)
            m_inputs.push_back(Input {std::move(reader), {}, {}, 0, false, false});
    }

    // next() gives none both at the end and after a read error; this tells the two apart. In a
    // mix, a failed track just stops adding samples, so the error is noticed only when the other
    // tracks have run out too.
    bool failed() const
    {
        return std::ranges::any_of(m_inputs, [](const Input &input) { return input.reader.status() == Mp4TrackReader::Status::failed; });
    }

    std::optional<AudioSampleBuffer> next()
    {
        // A lone track skips the mixer, so its blocks keep their own sizes and times.
        if (m_inputs.size() == 1)
            return m_inputs.front().reader.nextAudio();
        return nextMixed();
    }

private:
    // One track's decoded samples waiting to be mixed. left[i] and right[i] belong to sample
    // position start + i, and every change to the buffers must keep that true.
    struct Input
    {
        Mp4TrackReader reader;
        std::vector<float> left;
        std::vector<float> right;
        std::int64_t start = 0; // sample position of left[0]
        bool started = false;
        bool done = false;

        std::int64_t end() const { return start + std::int64_t(left.size()); }

        // Reads until the samples reach `until` or the track ends.
        void fill(std::int64_t until)
        {
            // Until the first block arrives, end() is 0 and means nothing, so `!started` forces a
            // read. That is how fill(0) finds out where a track begins.
            while (!done && (!started || end() < until)) {
                auto block = reader.nextAudio();
                if (!block) {
                    done = true;
                    break;
                }
                const std::int64_t position = block->presentationTime().toTicks(1, sampleRate, 0);
                const auto l = block->floats(0);
                const auto r = block->floats(1);
                if (!started) {
                    start = position;
                    started = true;
                }
                // A gap is silence; an overlap keeps what came first.
                if (position > end()) {
                    // The size counts from `start`: with samples 0 to 999 held and a block at
                    // 1200, growing to 1200 adds 200 zeros.
                    left.resize(std::size_t(position - start), 0.0f);
                    right.resize(std::size_t(position - start), 0.0f);
                }
                // With end() at 1000, a block of 1024 samples at 900 loses its first 100 and adds
                // 924. A block lying wholly before end() adds nothing.
                const std::size_t skip
                    = std::size_t(std::min<std::int64_t>(std::max<std::int64_t>(end() - position, 0), std::int64_t(l.size())));
                left.insert(left.end(), l.begin() + std::ptrdiff_t(skip), l.end());
                right.insert(right.end(), r.begin() + std::ptrdiff_t(skip), r.end());
            }
        }

        // Drops the samples before `position`.
        void consume(std::int64_t position)
        {
            // The clamp covers a track that starts after `position` (nothing dropped) and one that
            // ended before it (all dropped). `start` moves by what was really dropped, not to
            // `position`.
            const std::int64_t count = std::clamp<std::int64_t>(position - start, 0, std::int64_t(left.size()));
            left.erase(left.begin(), left.begin() + std::ptrdiff_t(count));
            right.erase(right.begin(), right.begin() + std::ptrdiff_t(count));
            start += count;
        }
    };

    std::optional<AudioSampleBuffer> nextMixed()
    {
        if (!m_started) {
            // The mix starts where the earliest track does.
            for (Input &input : m_inputs)
                input.fill(0);
            // Tracks that gave no samples are left out, so their default start of 0 cannot pull
            // the beginning of the mix forward.
            std::optional<std::int64_t> first;
            for (const Input &input : m_inputs) {
                if (input.started)
                    first = first ? std::min(*first, input.start) : input.start;
            }
            m_position = first.value_or(0);
            m_started = true;
        }
        // Each call covers one block, cut short where the longest track ends: from 9600 with the
        // last samples ending at 12000, `until` drops from 14400 to 12000. The next call finds
        // nothing past 12000 and ends the mix. A track that begins later still counts, so a
        // stretch between two tracks comes out as silence and does not end the audio.
        std::int64_t until = m_position + mixBlockSamples;
        std::int64_t available = m_position;
        for (Input &input : m_inputs) {
            input.fill(until);
            if (input.started)
                available = std::max(available, input.end());
        }
        until = std::min(until, available);
        if (until <= m_position)
            return std::nullopt;

        const auto count = std::size_t(until - m_position);
        std::vector<float> left(count, 0.0f);
        std::vector<float> right(count, 0.0f);
        for (Input &input : m_inputs) {
            // Only the part of the block this track covers is added; the two subtractions turn a
            // timeline position into an index in the block and in the track's buffer.
            for (std::int64_t at = std::max(m_position, input.start); at < std::min(until, input.end()); ++at) {
                left[std::size_t(at - m_position)] += input.left[std::size_t(at - input.start)];
                right[std::size_t(at - m_position)] += input.right[std::size_t(at - input.start)];
            }
            input.consume(until);
        }
        // Summing can pass full scale; clip rather than let it wrap in the encoder.
        for (std::size_t i = 0; i < count; ++i) {
            left[i] = std::clamp(left[i], -1.0f, 1.0f);
            right[i] = std::clamp(right[i], -1.0f, 1.0f);
        }
        auto block = AudioSampleBuffer::makeNormalized(left, right, MediaTime(m_position, sampleRate));
        m_position = until;
        return block;
    }

    std::vector<Input> m_inputs;
    std::int64_t m_position = 0;
    bool m_started = false;
};

// One transcoding. Pipe state is touched only on the queue; what the
// waiting thread reads is guarded by `mutex` or atomic.
struct Job
{
    explicit Job(SerialQueue &queue)
        : queue(queue)
    { }

    SerialQueue &queue;
    std::unique_ptr<Mp4Writer> writer;
    Mp4Writer::Input *videoInput = nullptr;
    Mp4Writer::Input *audioInput = nullptr;
    // Its callback calls encoded(), so the session must not outlive this job.
    std::shared_ptr<CompressionSession> session;
    std::optional<Mp4TrackReader> video;
    std::optional<AudioSource> audio;

    // Queue only.
    bool stopped = false;
    // A pipe can be ended by its own pump or by stop(); the latches keep `openPipes` from being
    // counted down twice.
    Latch videoLatch;
    Latch audioLatch;

    std::mutex mutex;
    std::condition_variable changed;
    int openPipes = 0; // guarded by mutex
    bool readFailed = false; // guarded by mutex
    int encoderStatus = 0; // guarded by mutex
    // Where the last appended video sample ends; written on the session's output thread and read
    // by the waiting thread for progress.
    std::atomic<double> writtenSeconds = 0;

    // Run as the last step of ending a pipe, because run() leaves its loop as soon as the count is
    // 0.
    void pipeEnded()
    {
        {
            std::lock_guard lock(mutex);
            --openPipes;
        }
        changed.notify_all();
    }

    void noteReadFailure()
    {
        std::lock_guard lock(mutex);
        readFailed = true;
    }

    // Reached from the queue when encode() refuses a picture, or from the output thread. The first
    // status is kept, so later errors do not hide the one that started it.
    void noteEncoderFailure(int status)
    {
        {
            std::lock_guard lock(mutex);
            if (encoderStatus == 0)
                encoderStatus = status;
        }
        // Nothing more can be written; the pipes see the writer stop.
        writer->cancelWriting();
        changed.notify_all();
    }

    // Encoded samples arrive on the session's output thread.
    void encoded(int status, std::optional<EncodedSample> sample)
    {
        if (status < 0) {
            noteEncoderFailure(status);
            return;
        }
        // Progress moves only for samples the writer accepted.
        if (sample && videoInput->append(*sample))
            writtenSeconds = (sample->presentationTime() + sample->duration()).seconds();
    }

    void finishVideo()
    {
        if (!videoLatch.fire())
            return;
        // The encoder gives out the pictures it still holds before the track ends.
        session->invalidate();
        videoInput->markAsFinished();
        pipeEnded();
    }

    void finishAudio()
    {
        if (!audioLatch.fire())
            return;
        audioInput->markAsFinished();
        pipeEnded();
    }

    // Feeds pictures for as long as the writer has room, then returns; the writer calls again when
    // it wants more. The output is not appended here but in encoded().
    void pumpVideo()
    {
        // A call may still arrive after stop() has invalidated the session.
        if (stopped)
            return;
        while (videoInput->isReadyForMoreMediaData()) {
            auto picture = video->nextPicture();
            if (!picture) {
                if (video->status() == Mp4TrackReader::Status::failed)
                    noteReadFailure();
                finishVideo();
                return;
            }
            if (const int status = session->encode(picture->pixels, picture->presentationTime, picture->duration); status < 0) {
                noteEncoderFailure(status);
                finishVideo();
                return;
            }
        }
    }

    void pumpAudio()
    {
        if (stopped)
            return;
        while (audioInput->isReadyForMoreMediaData()) {
            auto block = audio->next();
            if (!block) {
                if (audio->failed())
                    noteReadFailure();
                finishAudio();
                return;
            }
            // No failure is noted here: the writer refused the block, and run() learns the reason
            // from the writer itself.
            if (!audioInput->append(*block)) {
                finishAudio();
                return;
            }
        }
    }

    // Ends whatever pipe is still open; the writer will not ask again.
    void stop()
    {
        // Set first, so that later pump calls do nothing. Runs on the queue like the pumps, and
        // the latches make it harmless for a pipe that has already ended.
        stopped = true;
        finishVideo();
        if (audioInput)
            finishAudio();
    }
};

Error failure(Error::Kind kind, QString message = {})
{
    return Error {kind, std::move(message)};
}

} // namespace

// Blocks until the file is finished or given up. The caller must not be on `queue`, since this
// thread waits for work that runs there. Errors before the pipes start return directly; after
// that, each exit goes through the loop so that no pump is left running.
std::expected<void, Error> run(const Request &request, SerialQueue &queue, const std::stop_token &stop, const Progress &progress)
{
    if (stop.stop_requested())
        return std::unexpected(failure(Error::Kind::cancelled));
    // Shared because the stop task posted to the queue below holds the job as well.
    auto job = std::make_shared<Job>(queue);

    // Video and audio tracks are opened with the same range, which keeps them on one timeline.
    auto video = Mp4TrackReader::open(request.source, request.video, request.range);
    if (!video)
        return std::unexpected(failure(Error::Kind::readFailed, Mp4Reader::description(video.error())));
    job->video = std::move(*video);
    if (!request.audio.empty()) {
        std::vector<Mp4TrackReader> readers;
        for (const auto &track : request.audio) {
            auto reader = Mp4TrackReader::open(request.source, track, request.range);
            if (!reader)
                return std::unexpected(failure(Error::Kind::readFailed, Mp4Reader::description(reader.error())));
            readers.push_back(std::move(*reader));
        }
        job->audio.emplace(std::move(readers));
    }

    // The callbacks take a plain pointer: the job owns the session and the writer, so a shared one
    // would keep it alive in a circle. It stays valid because run() holds the job until the pipes
    // have ended.
    Job *raw = job.get();
    auto session = makeLibavCompressionSession(
        request.encoder, [raw](int status, std::optional<EncodedSample> sample) { raw->encoded(status, std::move(sample)); });
    if (!session)
        return std::unexpected(failure(Error::Kind::encoderUnavailable));
    job->session = std::move(*session);

    // The writer needs the format to add its video track, so it is asked for before any picture is
    // encoded.
    const auto format = job->session->formatDescription();
    if (!format)
        return std::unexpected(failure(Error::Kind::encoderUnavailable));

    // The destination comes into play only now, after the source and the encoder have opened.
    auto writer = Mp4Writer::create(request.destination);
    if (!writer)
        return std::unexpected(failure(Error::Kind::cannotCreate, writer.error().description));
    job->writer = std::move(*writer);
    job->writer->setOptimizedForNetworkUse(request.optimizedForNetworkUse);
    job->videoInput = job->writer->addVideoInput(*format, request.video.rotation);
    if (!job->videoInput)
        return std::unexpected(failure(Error::Kind::encoderUnavailable));
    // An infinite duration means up to the end of the track: the audio then gets no end time, and
    // progress is measured against the track's own length.
    const bool bounded = std::isfinite(request.range.duration);
    const MediaTime end = bounded ? MediaTime::fromSeconds(request.range.duration, 90000) : MediaTime::invalid();
    if (job->audio) {
        job->audioInput = job->writer->addAudioInput(request.aac, end);
        if (!job->audioInput)
            return std::unexpected(failure(Error::Kind::writeFailed, QStringLiteral("the audio encoder could not be opened")));
    }
    if (!job->writer->startWriting())
        return std::unexpected(failure(Error::Kind::writeFailed, job->writer->errorDescription()));

    const double total = bounded ? request.range.duration : request.video.duration;
    // Set before the pumps can run, so a pipe that ends at once is counted down from the right
    // number.
    job->openPipes = job->audioInput ? 2 : 1;
    // The pipes start once both are registered, so neither runs ahead alone.
    queue.sync([&] {
        job->videoInput->requestMediaDataWhenReady(queue, [raw] { raw->pumpVideo(); });
        if (job->audioInput)
            job->audioInput->requestMediaDataWhenReady(queue, [raw] { raw->pumpAudio(); });
    });

    // This notifies without the mutex, so it can slip in just before the wait begins; the timed
    // wait then picks the stop up within one interval.
    std::stop_callback wake(stop, [raw] { raw->changed.notify_all(); });
    bool stopPosted = false;
    for (;;) {
        {
            std::unique_lock lock(job->mutex);
            // Once the pipes are told to stop, only their end is worth waking for.
            job->changed.wait_for(lock, pollInterval,
                [&] { return job->openPipes == 0 || (!stopPosted && (job->encoderStatus < 0 || stop.stop_requested())); });
            if (job->openPipes == 0)
                break;
        }
        // Called on this thread with the mutex released. With 3 of 12 s written it reports 0.25;
        // the clamp is for a last sample that ends past the total.
        if (progress && total > 0)
            progress(std::clamp(job->writtenSeconds.load() / total, 0.0, 1.0));
        // A writer that failed or stopped calls no pipe again: end them here.
        const auto status = job->writer->status();
        const bool giveUp = stop.stop_requested() || status == Mp4Writer::Status::failed || status == Mp4Writer::Status::cancelled;
        if (giveUp && !stopPosted) {
            if (stop.stop_requested())
                job->writer->cancelWriting();
            // Posted instead of called, as pipe state belongs to the queue. The loop then keeps
            // waiting until the pipes have really ended.
            queue.async([job] { job->stop(); });
            stopPosted = true;
        }
    }
    // The last pump call returns before anything it used goes away.
    queue.sync([] {});
    job->session.reset();

    bool readFailed = false;
    int encoderStatus = 0;
    {
        std::lock_guard lock(job->mutex);
        readFailed = job->readFailed;
        encoderStatus = job->encoderStatus;
    }
    // Checked before the errors, because cancelling can itself make the encoder or the writer
    // report one. The writer is cancelled here too, since a stop may arrive after the pipes ended,
    // when the loop had no chance to do it.
    if (stop.stop_requested()) {
        job->writer->cancelWriting();
        return std::unexpected(failure(Error::Kind::cancelled));
    }
    if (encoderStatus < 0) {
        job->writer->cancelWriting();
        return std::unexpected(
            failure(Error::Kind::writeFailed, QStringLiteral("the video could not be encoded (error %1)").arg(encoderStatus)));
    }
    if (readFailed) {
        job->writer->cancelWriting();
        return std::unexpected(failure(Error::Kind::readFailed));
    }
    // Refused appends set no flag, so they come to light here.
    if (!job->writer->finishWriting()) {
        const QString why = job->writer->errorDescription();
        return std::unexpected(failure(Error::Kind::writeFailed, why.isEmpty() ? QStringLiteral("did not finish") : why));
    }
    // Sent only once the file is complete, and even when the total length was unknown and nothing
    // was reported before.
    if (progress)
        progress(1.0);
    return {};
}

} // namespace ClipTranscoder
