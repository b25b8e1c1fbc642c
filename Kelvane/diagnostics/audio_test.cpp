/*
 * Captures the system sound for a fixed time and judges from the number of buffers received
 * whether delivery kept going. The stream's callbacks add to one shared counter; the run empties
 * its per-second part for each printed row and keeps the totals for the verdict. With the video
 * flag, a screen stream whose frames are thrown away runs alongside, so that the sound is measured
 * under that load. The result becomes exit status 0 or 1.
 */
#include "Kelvane/diagnostics/audio_test.h"

#include "Kelvane/base/command_line.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/capture_error.h"
#include "Kelvane/capture/system_audio_stream.h"
#include "Kelvane/diagnostics/diagnostic_mode.h"
#include "platform/core/serial_queue.h"
#include "platform/screen/screen_stream.h"
#include "platform/screen/shareable_content.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace AudioTest {

namespace {

constexpr int runSeconds = 15;
// Only turns the sample total into seconds for the report: 720,000 samples read as 15.00s.
constexpr int sampleRate = 48000;
// Over 15 seconds this asks for an average of 40 buffers a second.
constexpr int passThreshold = 600;
constexpr int barLimit = 40;

// Shared by the audio stream's callbacks and the run; every field under `lock`.
struct BufferCounter
{
    std::mutex lock;
    // The slice fields cover the time since the last printed row; the totals are not reset.
    int sliceBuffers = 0;
    std::int64_t sliceSamples = 0;
    int totalBuffers = 0;
    std::int64_t totalSamples = 0;
    // Empty until the stop callback runs, which stores a text even when it gets no error.
    std::optional<QString> stopError;
};

// Lets the video stream deliver its frames somewhere.
class VideoSink final : public ScreenStreamOutput
{
public:
    void streamDidOutputFrame(const PixelBuffer &, MediaTime) override { }
    void streamDidStop(const ScreenError &) override { }
};

// Kept until the process ends, with the queue its frames go to.
std::shared_ptr<VideoSink> retainedSink;

struct CaptureFailure
{
    QString description;
};

// The sink is retained only once the capture has started; on each failure the caller gets a
// description to print.
std::expected<std::unique_ptr<ScreenStream>, CaptureFailure> startVideoStream(SerialQueue &queue)
{
    const auto content = ShareableContent::current(true);
    if (!content)
        return std::unexpected(CaptureFailure {content.error().description()});
    if (content->displays.empty())
        return std::unexpected(CaptureFailure {CaptureError::noDisplaysAvailable().errorDescription()});
    const ScreenDisplay &display = content->displays.front();
    auto stream
        = std::make_unique<ScreenStream>(ScreenContentFilter {ScreenContentFilter::Kind::display, display.id, 0, display.frame, 1.0},
            ScreenStreamConfiguration {1280, 720, 60, PixelFormat::nv12, true, 6});
    auto sink = std::make_shared<VideoSink>();
    stream->addStreamOutput(sink, queue);
    if (auto started = stream->startCapture(); !started)
        return std::unexpected(CaptureFailure {started.error().description()});
    retainedSink = sink;
    return stream;
}

bool run(bool withVideo)
{
    using DiagnosticMode::printLine;
    using namespace std::string_view_literals;

    printLine("Ombrix system audio test\n"sv);
    printLine("Play some audio now \u2014 music, a video, or the game."sv);
    if (withVideo)
        printLine("Running a concurrent video stream, as the app does."sv);
    printLine(QStringLiteral("Sampling for %1 seconds.\n").arg(runSeconds));

    // Lives to the end of the process, like the stream that feeds it.
    static SerialQueue videoQueue("audio-test.video");
    std::unique_ptr<ScreenStream> video;
    if (withVideo) {
        auto started = startVideoStream(videoQueue);
        // A failed video start is only reported: the audio is still measured, without the extra
        // load.
        if (started) {
            video = std::move(*started);
            printLine("Video stream started.\n"sv);
        } else {
            printLine(QStringLiteral("Could not start the video stream: ") + started.error().description + u'\n');
        }
    }

    // Both callbacks hold a share, so the counter lives as long as either of them.
    auto counter = std::make_shared<BufferCounter>();
    SystemAudioStream stream(
        [counter](const AudioSampleBuffer &buffer) {
            std::lock_guard guard(counter->lock);
            ++counter->sliceBuffers;
            ++counter->totalBuffers;
            counter->sliceSamples += buffer.sampleCount();
            counter->totalSamples += buffer.sampleCount();
        },
        [counter](std::optional<AudioError> error) {
            std::lock_guard guard(counter->lock);
            counter->stopError = error ? error->description() : QStringLiteral("no error given");
        });
    std::promise<std::expected<void, AudioError>> started;
    // The promise turns the callback into a blocking wait. Capturing it by reference works because
    // get() holds this frame until the outcome is set.
    stream.start(true, [&](std::expected<void, AudioError> outcome) { started.set_value(outcome); });
    if (const auto outcome = started.get_future().get(); !outcome) {
        printLine(QStringLiteral("Could not start the audio stream: ") + outcome.error().description());
        return false; // the video stream, if any, runs until the process ends
    }

    printLine("second  buffers  samples"sv);
    for (int second = 1; second <= runSeconds; ++second) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        int buffers = 0;
        std::int64_t samples = 0;
        {
            // Reading and zeroing under one lock puts each buffer in exactly one slice; printing
            // waits until the lock is released, so it does not hold up the callback.
            std::lock_guard guard(counter->lock);
            buffers = counter->sliceBuffers;
            samples = counter->sliceSamples;
            counter->sliceBuffers = 0;
            counter->sliceSamples = 0;
        }
        // One mark for two buffers, rounded down and capped: 1 buffer gives none, 50 give 25, 80
        // or more give 40.
        const QString bar(std::min(buffers / 2, barLimit), u'#');
        printLine(QString::asprintf("%5d   %6d   %6lld  ", second, buffers, static_cast<long long>(samples)) + bar);
    }

    std::promise<void> stopped;
    stream.stop([&] { stopped.set_value(); });
    stopped.get_future().wait();
    if (video)
        video->stopCapture();

    int totalBuffers = 0;
    std::int64_t totalSamples = 0;
    std::optional<QString> stopError;
    {
        // Read after the stop has completed, so the totals can exceed the sum of the rows by what
        // arrived after the last one.
        std::lock_guard guard(counter->lock);
        totalBuffers = counter->totalBuffers;
        totalSamples = counter->totalSamples;
        stopError = counter->stopError;
    }
    printLine(""sv);
    printLine(QStringLiteral("Total buffers : %1").arg(totalBuffers));
    printLine(QStringLiteral("Total samples : %1").arg(totalSamples));
    printLine(QString::asprintf("Audio captured: %.2fs of %ds", double(totalSamples) / sampleRate, runSeconds));
    if (stopError)
        printLine(QStringLiteral("\nStream stopped early: ") + *stopError);
    printLine(""sv);
    // Only the buffer count decides; an early stop is reported above but does not fail the run by
    // itself.
    if (totalBuffers >= passThreshold) {
        printLine("Audio delivery looks continuous."sv);
        return true;
    }
    printLine(totalBuffers > 0 ? PlatformTexts::audioStalled.shown() : PlatformTexts::noAudioAtAll.shown());
    return false;
}

} // namespace

void runAndExit(std::span<char *const> arguments)
{
    const bool withVideo = CommandLine::hasFlag(arguments, "--with-video");
    // Unbuffered, so that each row shows as soon as its second is over.
    DiagnosticMode::runAndExit(DiagnosticMode::Output::unbuffered, [withVideo] { return run(withVideo) ? 0 : 1; });
}

} // namespace AudioTest
