// What the capture sources cost: a display captured at 1920x1080, 60 fps,
// delivered as NV12 for 10 s (CPU per second of capture, frames delivered
// against expected, interval jitter), system audio recorded for 10 s while
// a tone plays, and the picture conversion alone. The capture benchmarks
// need an X server and a sound server: run under scripts/test-env.
#include "Kelvane/capture/system_audio_stream.h"
#include "platform/core/serial_queue.h"
#include "platform/media/host_clock.h"
#include "platform/screen/frame_converter.h"
#include "platform/screen/screen_stream.h"
#include "platform/screen/shareable_content.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryFile>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts all threads of the process, so work done for the capture off the benchmark's own thread
// is included.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Notes when each frame is stamped and ignores its pixels, so the recorder adds next to nothing to
// the cost measured. The lock guards the list against calls from another thread.
class TimeRecorder final : public ScreenStreamOutput
{
public:
    void streamDidOutputFrame(const PixelBuffer &, MediaTime presentationTime) override
    {
        std::lock_guard lock(mutex);
        times.push_back(presentationTime.seconds());
    }
    void streamDidStop(const ScreenError &) override { }

    std::mutex mutex;
    std::vector<double> times;
};

void displayCapture1080p60(benchmark::State &state)
{
    const auto content = ShareableContent::current(true);
    // SkipWithError() only marks the run as failed; the function still has to return by itself.
    if (!content || content->displays.empty()) {
        state.SkipWithError("no X display (run under scripts/test-env)");
        return;
    }
    const ScreenDisplay &display = content->displays.front();
    constexpr double seconds = 10.0;
    for (auto _ : state) {
        SerialQueue queue("app.kelvane.capture.video");
        auto output = std::make_shared<TimeRecorder>();
        // The size asked for is fixed at 1920x1080, whatever size the first display has, to keep
        // results comparable.
        ScreenStream stream(ScreenContentFilter {ScreenContentFilter::Kind::display, display.id, 0, display.frame, 1.0},
            ScreenStreamConfiguration {1920, 1080, 60, PixelFormat::nv12, true, 6});
        stream.addStreamOutput(output, queue);
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        if (!stream.startCapture()) {
            state.SkipWithError("the stream did not start");
            return;
        }
        // This thread only sleeps while the frames are delivered through the queue.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stream.stopCapture();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = processCpuSeconds() - cpuBefore;

        std::vector<double> intervals;
        // Starts at 1 because n frames have n - 1 gaps between them; with no frame or a single one
        // the list stays empty. Times 1000 turns seconds into milliseconds.
        for (std::size_t i = 1; i < output->times.size(); ++i)
            intervals.push_back((output->times[i] - output->times[i - 1]) * 1000.0);
        double mean = 0;
        for (double interval : intervals)
            mean += interval;
        // The divisor is at least 1, so an empty list gives a mean of 0 and not 0 / 0.
        mean /= double(std::max<std::size_t>(1, intervals.size()));
        double variance = 0;
        for (double interval : intervals)
            variance += (interval - mean) * (interval - mean);
        const auto statistics = stream.statistics();
        // The share of one core: 1.5 CPU seconds over 10 s of wall time give 0.15.
        state.counters["cores"] = cpu / wall;
        state.counters["delivered"] = double(statistics.delivered);
        // Taken from the time measured, not the 10 s asked for: 10.02 s at 60 fps are 601.2, so
        // 601 frames.
        state.counters["expected"] = std::floor(wall * 60.0);
        state.counters["missed"] = double(statistics.missed);
        state.counters["dropped"] = double(statistics.dropped);
        state.counters["unchanged"] = double(statistics.unchanged);
        state.counters["interval_ms"] = mean;
        // The standard deviation of the gaps: 16, 17 and 18 ms have a mean of 17 and squared
        // differences adding up to 2, so the jitter is the root of 2 / 3, about 0.82 ms.
        state.counters["jitter_ms"] = std::sqrt(variance / double(std::max<std::size_t>(1, intervals.size())));
        state.counters["max_interval_ms"] = intervals.empty() ? 0.0 : *std::ranges::max_element(intervals);
    }
}
// One iteration, because each already lasts 10 s and the library would otherwise choose the count
// itself. Real time is used because the benchmark's thread mostly sleeps and its own CPU time
// would say little.
BENCHMARK(displayCapture1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void systemAudio10s(benchmark::State &state)
{
    for (auto _ : state) {
        // A tone for the whole run, played by the sound server's own tool.
        QTemporaryFile file;
        if (!file.open()) {
            state.SkipWithError("no temporary file");
            return;
        }
        // 12 s of mono sound at 48,000 samples a second, 576,000 in all. The 1.5 s lead and the 8
        // s measured use 9.5 s, which leaves 2.5 s for the stream to start before the tone runs
        // out.
        std::vector<float> tone(48000 * 12);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.3 * std::sin(2 * 3.14159265358979 * 440.0 * double(i) / 48000.0));
        file.write(reinterpret_cast<const char *>(tone.data()), qint64(tone.size() * sizeof(float)));
        // pacat opens the file by name, so the samples must have left this process's buffer before
        // it starts.
        file.flush();
        QProcess player;
        player.start(QStringLiteral("pacat"),
            {QStringLiteral("--raw"), QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                file.fileName()});
        if (!player.waitForStarted()) {
            state.SkipWithError("pacat did not start");
            return;
        }
        // waitForStarted() only says that the process runs; this gives it time to be heard.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));

        // Atomic because the blocks are counted while this thread sleeps, so from another one.
        std::atomic<std::int64_t> samples {0};
        std::atomic<int> buffers {0};
        SystemAudioStream stream(
            [&](const AudioSampleBuffer &block) {
                samples += block.sampleCount();
                ++buffers;
            },
            {});
        // The promise turns the callback into a wait, so measuring starts only once the stream has
        // reported how its start went.
        std::promise<bool> started;
        stream.start(true, [&](std::expected<void, AudioError> outcome) { started.set_value(outcome.has_value()); });
        if (!started.get_future().get()) {
            state.SkipWithError("no sound server (run under scripts/test-env)");
            return;
        }
        // Read after the start, which keeps connecting to the sound server out of the CPU figure.
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const double cpu = processCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        std::promise<void> stopped;
        stream.stop([&] { stopped.set_value(); });
        // The callbacks refer to locals of this loop, so the stop has to be complete before they
        // go out of scope.
        stopped.get_future().wait();
        player.kill();
        player.waitForFinished();
        state.counters["cores"] = cpu / wall;
        state.counters["buffers"] = double(buffers.load());
        // 384,000 samples counted give 8.0, the length of the sleep; a clearly lower figure means
        // that sound was missing.
        state.counters["seconds_of_audio"] = double(samples.load()) / 48000.0;
    }
}
BENCHMARK(systemAudio10s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Times the conversion alone, from one picture in memory. The source, pool and converter are made
// before the loop, so their set-up is not timed, while taking a buffer from the pool is.
void convert(benchmark::State &state, QSize output)
{
    const QSize source(1920, 1080);
    // Four bytes for each BGRA pixel: 1920 x 1080 x 4 = 8,294,400.
    std::vector<uint8_t> picture(std::size_t(source.width() * source.height() * 4));
    // The cast wraps at 256, so byte 37 holds 259 - 256 = 3. This gives a varied picture in place
    // of a flat one, the same on every run.
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 7);
    const BgraView view {picture.data(), source.width() * 4, source.width(), source.height()};
    PixelBufferPool pool(output.width(), output.height(), PixelFormat::nv12);
    FrameConverter converter;
    for (auto _ : state) {
        auto frame = pool.makeBuffer();
        converter.toNV12(view, frame->planeData(0), frame->bytesPerRow(0), frame->planeData(1), frame->bytesPerRow(1), output);
        // Makes the result count as used, so the compiler cannot drop the work.
        benchmark::DoNotOptimize(frame->planeData(0));
    }
}
// Source and output have the same size, which leaves the colour conversion by itself as the
// baseline for the scaled case.
void convert1080pToNV12(benchmark::State &state)
{
    convert(state, {1920, 1080});
}
// Shrinks by 1.5 in both directions (1920 / 1280 and 1080 / 720), so the picture keeps its shape.
void scale1080pTo720pNV12(benchmark::State &state)
{
    convert(state, {1280, 720});
}
BENCHMARK(convert1080pToNV12)->Unit(benchmark::kMillisecond);
BENCHMARK(scale1080pTo720pNV12)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main(), which has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
