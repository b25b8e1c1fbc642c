/*
 * Runs screen and system audio capture into a real replay buffer for a fixed time, then judges
 * from the buffer's own statistics whether both kept arriving and stayed there. Frames pass from
 * the screen stream through the encoder into the buffer; sound passes through a callback that
 * counts, converts and appends it. The sound comes either from a separate stream started before
 * the video, or from one started and queued with the picture. The sources are stopped before the
 * final statistics are read, and the verdict on these gives the closing text and the exit status.
 */
#include "Kelvane/diagnostics/pipeline_test.h"

#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/capture_error.h"
#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/shareable_content_provider.h"
#include "Kelvane/capture/stream_output.h"
#include "Kelvane/capture/system_audio_stream.h"
#include "Kelvane/capture/video_encoder.h"
#include "Kelvane/diagnostics/diagnostic_mode.h"
#include "platform/core/serial_queue.h"
#include "platform/screen/screen_stream.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace PipelineTest {

namespace {

// The text for discarded audio in verdict() names this window as 60 seconds, so change both
// together.
constexpr double replayWindowSeconds = 60;
// Given to the buffer only; the encoder works with encoderBitrate, less than a third of this.
constexpr std::int64_t assumedBitrate = 12'000'000;
constexpr int frameWidth = 1280;
constexpr int frameHeight = 720;
constexpr int framesPerSecond = 60;
constexpr std::int64_t encoderBitrate = 3'594'240;

// A count read and raised from several threads.
class Counter
{
public:
    void increment()
    {
        std::lock_guard guard(m_lock);
        ++m_count;
    }
    std::int64_t count() const
    {
        std::lock_guard guard(m_lock);
        return m_count;
    }

private:
    // Mutable so that count() can lock it while staying const.
    mutable std::mutex m_lock;
    std::int64_t m_count = 0;
};

using AudioCallback = std::function<void(const AudioSampleBuffer &)>;

// What startVideo() started; destroyed in the order that stops deliveries
// before their queues go.
struct Video
{
    // Members are destroyed from the last to the first: sound, stream and encoder go before the
    // two queues, so keep the queues on top. They are held by pointer so that their addresses
    // survive moving a Video, which the sound callback relies on.
    std::unique_ptr<SerialQueue> videoQueue;
    std::unique_ptr<SerialQueue> audioQueue;
    std::shared_ptr<VideoEncoder> encoder;
    std::unique_ptr<ScreenStream> stream;
    // Single-stream mode: the screen's sound, started and stopped with the picture.
    std::unique_ptr<SystemAudioStream> sound;
};

// Blocks until the stream reports its outcome, so the promise captured by reference outlives the
// callback's use of it. It must not be called on a thread the callback needs.
std::expected<void, AudioError> startAndWait(SystemAudioStream &stream)
{
    std::promise<std::expected<void, AudioError>> started;
    stream.start(true, [&](std::expected<void, AudioError> result) { started.set_value(result); });
    return started.get_future().get();
}

// Returns only after the stream has confirmed the stop, so the caller may then take down what its
// callback uses.
void stopAndWait(SystemAudioStream &stream)
{
    std::promise<void> stopped;
    stream.stop([&] { stopped.set_value(); });
    stopped.get_future().wait();
}

// Starts the screen stream of the first display into the encoder and the
// buffer. X11 has no stream that carries picture and sound together: with
// an audio callback, the sound of the default output is started with the
// picture and delivered on "pipeline-test.audio", as one stream's outputs would be.
std::expected<Video, QString> startVideo(const std::shared_ptr<ReplayBuffer> &buffer, const AudioCallback &capturingAudio)
{
    auto content = ShareableContent::current(true);
    if (!content)
        return std::unexpected(content.error().description());
    if (content->displays.empty())
        return std::unexpected(CaptureError::noDisplaysAvailable().errorDescription());
    auto filter = ShareableContentProvider::filter(CaptureTarget::display(content->displays.front().id), *content);
    if (!filter)
        return std::unexpected(filter.error().errorDescription());

    Video video;
    video.videoQueue = std::make_unique<SerialQueue>("pipeline-test.video");
    const EncoderConfiguration configuration {frameWidth, frameHeight, framesPerSecond, VideoCodec::hevc, encoderBitrate};
    // The callback holds a share of the buffer. An encoder error is printed among the rows and
    // does not end the run.
    auto encoder = VideoEncoder::make(
        configuration, [buffer](const BufferedVideoFrame &frame) { buffer->append(frame); },
        [](const VideoEncoder::EncoderError &error) {
            DiagnosticMode::printLine(QStringLiteral("  !! encoder error: ") + error.description());
        });
    if (!encoder)
        return std::unexpected(encoder.error().description());
    video.encoder = std::move(*encoder);

    ScreenStreamConfiguration stream;
    stream.width = frameWidth;
    stream.height = frameHeight;
    stream.framesPerSecond = framesPerSecond;
    stream.pixelFormat = PixelFormat::nv12;
    stream.queueDepth = 6;
    // Every frame is given the same length, 1/60 of a second, whatever the real gap to the next
    // one.
    const MediaTime frameDuration(1, framesPerSecond);
    // The output shares ownership of the encoder, so frames still under way find it alive. A stop
    // of the stream is not printed; it shows only as a video count that no longer grows.
    auto output = std::make_shared<StreamOutput>(
        [encoder = video.encoder, frameDuration](const PixelBuffer &frame, MediaTime time) { encoder->encode(frame, time, frameDuration); },
        [](std::optional<ScreenError>) {});
    video.stream = std::make_unique<ScreenStream>(filter->filter, stream);
    video.stream->addStreamOutput(output, *video.videoQueue);

    if (capturingAudio) {
        video.audioQueue = std::make_unique<SerialQueue>("pipeline-test.audio");
        // The callback takes the queue's own address, not a reference to the local `video`, which
        // is moved out on return.
        SerialQueue *audioQueue = video.audioQueue.get();
        video.sound = std::make_unique<SystemAudioStream>(
            [audioQueue, capturingAudio](
                const AudioSampleBuffer &samples) { audioQueue->async([capturingAudio, samples] { capturingAudio(samples); }); },
            [](std::optional<AudioError>) {});
        // The sound starts before the picture. If it fails, returning destroys everything made so
        // far, with no capture started yet.
        if (auto started = startAndWait(*video.sound); !started)
            return std::unexpected(started.error().description());
    }
    // The sound may be running by now, so it is stopped and waited for before the return destroys
    // its queue.
    if (auto started = video.stream->startCapture(); !started) {
        if (video.sound)
            stopAndWait(*video.sound);
        return std::unexpected(started.error().description());
    }
    return video;
}

// Delivered buffers are either rejected or passed on to the replay buffer: with 1,000 delivered
// and 3 rejected, 997 were appended. The casts match %lld whatever type std::int64_t is on the
// platform.
void printRow(int second, const ReplayBuffer::Statistics &statistics, std::int64_t delivered, std::int64_t rejected)
{
    DiagnosticMode::printLine(QString::asprintf("%5d  %6lld  %9lld  %8lld  %7lld  %8lld", second, (long long)statistics.frameCount,
        (long long)delivered, (long long)statistics.audioFrameCount, (long long)statistics.audioDroppedCount, (long long)rejected));
}

bool run(bool singleStream)
{
    DiagnosticMode::printLine(std::string_view("Ombrix pipeline test\n"));
    DiagnosticMode::printLine(QStringLiteral("Play some audio. Watching the replay buffer for %1 seconds.\n").arg(runSeconds));

    const auto buffer = std::make_shared<ReplayBuffer>(replayWindowSeconds, assumedBitrate);
    const auto delivered = std::make_shared<Counter>();
    const auto rejected = std::make_shared<Counter>();
    // Counts before converting, so a buffer that cannot be converted still shows as delivered. The
    // shares captured by value keep the buffer and both counters alive for every copy of the
    // callback.
    const AudioCallback audioCallback = [buffer, delivered, rejected](const AudioSampleBuffer &samples) {
        delivered->increment();
        if (auto frame = BufferedAudioFrame::make(samples, MicrophoneChannelMode::stereo))
            buffer->append(*frame);
        else
            rejected->increment();
    };

    std::optional<Video> video;
    std::unique_ptr<SystemAudioStream> separateAudio;
    if (singleStream) {
        DiagnosticMode::printLine(std::string_view("Mode: ONE stream carrying video and audio\n"));
        auto started = startVideo(buffer, audioCallback);
        // A failed start is printed and the rows still run; with no frames in the buffer the
        // verdict cannot be a pass.
        if (started)
            video = std::move(*started);
        else
            DiagnosticMode::printLine(QStringLiteral("Could not start video: ") + started.error());
    } else {
        DiagnosticMode::printLine(std::string_view("Mode: TWO streams, audio separate from video\n"));
        separateAudio = std::make_unique<SystemAudioStream>(audioCallback, [](std::optional<AudioError> error) {
            DiagnosticMode::printLine(
                QStringLiteral("  !! audio stream stopped: ") + (error ? error->description() : QStringLiteral("no error")));
        });
        // Without sound there is nothing to judge in this mode, so the run ends here, before any
        // video is started.
        if (auto started = startAndWait(*separateAudio); !started) {
            DiagnosticMode::printLine(QStringLiteral("Could not start audio: ") + started.error().description());
            return false;
        }
        // The empty callback makes startVideo() leave out its own sound stream, as the separate
        // one already feeds the buffer.
        auto started = startVideo(buffer, {});
        if (started)
            video = std::move(*started);
        else
            DiagnosticMode::printLine(QStringLiteral("Could not start video: ") + started.error());
    }

    DiagnosticMode::printLine(std::string_view("second  video  delivered  inBuffer  dropped  rejected"));
    // Each wake time is the previous one plus a second, so the time spent printing does not add up
    // over the run.
    auto wake = std::chrono::steady_clock::now();
    for (int second = 1; second <= runSeconds; ++second) {
        wake += std::chrono::seconds(1);
        std::this_thread::sleep_until(wake);
        printRow(second, buffer->statistics(), delivered->count(), rejected->count());
    }

    if (separateAudio)
        stopAndWait(*separateAudio);
    // The encoder is shut down last, after the stream that feeds it has been told to stop.
    if (video) {
        if (video->sound)
            stopAndWait(*video->sound);
        video->stream->stopCapture();
        video->encoder->invalidate();
    }

    const ReplayBuffer::Statistics statistics = buffer->statistics();
    DiagnosticMode::printLine(std::string_view(""));
    DiagnosticMode::printLine(
        QStringLiteral("Video frames  : %1 over %2s").arg(statistics.frameCount).arg(statistics.bufferedSeconds, 0, 'f', 1));
    DiagnosticMode::printLine(
        QStringLiteral("Audio buffers : %1 covering %2s").arg(statistics.audioFrameCount).arg(statistics.audioSeconds, 0, 'f', 2));
    DiagnosticMode::printLine(QStringLiteral("Audio dropped : %1").arg(statistics.audioDroppedCount));
    DiagnosticMode::printLine(std::string_view(""));
    // A count of zero means silence only if a sound stream was really running. When the
    // single-stream start failed, this stays false and the verdict does not blame silence.
    const bool listened = separateAudio || (video && video->sound);
    const Verdict result
        = verdict(statistics.frameCount, statistics.audioFrameCount, statistics.audioDroppedCount, listened && delivered->count() == 0);
    DiagnosticMode::printLine(result.text);
    return result.passed;
}

} // namespace

bool isSingleStream(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--single-stream"));
}

// The order of the tests matters. Enough audio with at least one video frame passes, even if some
// audio was dropped; enough audio without video fails. Below the threshold, no delivery at all is
// reported first, then a stall when nothing was dropped, and otherwise trimming: 1 dropped buffer
// is enough for that last text.
Verdict verdict(std::int64_t videoFrameCount, std::int64_t audioFrameCount, std::int64_t audioDroppedCount, bool nothingDelivered)
{
    if (audioFrameCount >= passThreshold && videoFrameCount > 0)
        return {true, QStringLiteral("The buffer is retaining audio correctly.")};
    if (audioFrameCount >= passThreshold)
        return {false, QStringLiteral("The buffer is retaining audio, but no video frames reached it.")};
    // Not a stall: the server had only silence to give, which the audio test
    // reports in these words.
    if (nothingDelivered)
        return {false, PlatformTexts::noAudioAtAll.shown()};
    if (audioDroppedCount < 1)
        return {false,
            QStringLiteral("Audio stopped arriving.\n\nNothing was trimmed, so the buffers were simply never delivered \u2014\n"
                           "the audio stream stalls when run alongside the rest of the pipeline.")};
    return {false,
        QStringLiteral("The buffer is discarding audio.\n\n%1 buffers were trimmed away despite a 60-second\n"
                       "retention window and a %2-second run. The trim is comparing audio\nagainst the video timeline incorrectly.")
            .arg(audioDroppedCount)
            .arg(runSeconds)};
}

void runAndExit(std::span<char *const> arguments)
{
    // Converted from the local encoding, since isSingleStream() takes Qt strings; the flag may
    // stand anywhere among the arguments.
    QStringList words;
    for (const char *argument : arguments)
        words << QString::fromLocal8Bit(argument);
    const bool singleStream = isSingleStream(words);
    DiagnosticMode::runAndExit(DiagnosticMode::Output::unbuffered, [singleStream] { return run(singleStream) ? 0 : 1; });
}

} // namespace PipelineTest
