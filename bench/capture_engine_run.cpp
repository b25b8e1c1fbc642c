// Runs the capture engine on the display for a while and reports, as one
// JSON line, the process's CPU time and resident memory beside what the
// buffer holds. Driven by capture_vs_ffmpeg.py; needs an X server (and a
// sound server for --audio). --output writes the buffered H.264 stream as a
// raw Annex B file (libx264's packets and parameter sets already are), for
// the quality comparison.
//   capture_engine_run [--seconds N] [--warmup N] [--fps 30|60|120] [--codec h264|hevc] [--audio] [--output FILE]
#include "Kelvane/capture/capture_engine.h"
#include "platform/core/process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <string>

namespace {

// User plus system time of the whole process, all threads included: 1.25 s of user and 0.50 s of
// system time give 1.75.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// statm counts in pages and its second field is the resident set, so 25,600 pages of 4,096 bytes
// make 104,857,600. If the file cannot be read the result is 0.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Bytes of encoded video and of PCM the buffer holds.
std::pair<std::int64_t, std::int64_t> heldBytes(const ReplaySnapshot &snapshot)
{
    // Only the sample data is added up. System audio and microphone share one sum, and whatever
    // the buffer needs around the samples is not in it.
    std::int64_t video = 0, pcm = 0;
    for (const auto &frame : snapshot.video)
        video += std::int64_t(frame.sampleBuffer.totalSampleSize());
    for (const auto &frame : snapshot.audio)
        pcm += std::int64_t(frame.sampleBuffer.totalSampleSize());
    for (const auto &frame : snapshot.microphone)
        pcm += std::int64_t(frame.sampleBuffer.totalSampleSize());
    return {video, pcm};
}

// The parameter sets go out once, ahead of the first frame, because a decoder needs them before it
// can read a picture. They are taken from the first frame's format description.
bool writeAnnexB(const ReplaySnapshot &snapshot, const QString &path)
{
    std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
    const auto put = [&](std::span<const std::byte> bytes) {
        file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    };
    if (!snapshot.video.empty() && snapshot.video.front().sampleBuffer.formatDescription())
        put(snapshot.video.front().sampleBuffer.formatDescription()->extradata());
    for (const auto &frame : snapshot.video)
        put(frame.sampleBuffer.data());
    // A stream keeps its failed state, so this one test also covers a file that did not open and
    // any earlier write that failed.
    return bool(file.flush());
}

} // namespace

int main(int argc, char **argv)
{
    ProcessMemory::avoidHugePages(); // as the program does
    QCoreApplication app(argc, argv);
    // With these defaults the buffer length comes to 30 s, or 30 + 5 + 10 = 45 s when an output
    // file is named. Either way it is held between 15 and 600.
    int seconds = 30, warmup = 5;
    QString output;
    CaptureSettings settings;
    settings.resolution = VideoResolution::native;
    settings.frameRate = FrameRate::fps60;
    settings.codec = VideoCodec::h264;
    settings.capturesSystemAudio = false;
    settings.captureMode = CaptureMode::entireDisplay;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // value() gives an empty string past the end, so looking ahead from the last argument
        // stays within bounds.
        const QString next = arguments.value(i + 1);
        // The comma keeps both steps in one branch: take the value, then move i past it so the
        // loop does not read it as an option.
        if (a == QLatin1String("--seconds"))
            seconds = next.toInt(), ++i;
        else if (a == QLatin1String("--warmup"))
            warmup = next.toInt(), ++i;
        else if (a == QLatin1String("--fps"))
            settings.frameRate = FrameRate(next.toInt()), ++i;
        else if (a == QLatin1String("--codec"))
            settings.codec = next == QLatin1String("hevc") ? VideoCodec::hevc : VideoCodec::h264, ++i;
        else if (a == QLatin1String("--audio"))
            settings.capturesSystemAudio = true;
        else if (a == QLatin1String("--output"))
            output = next, ++i;
    }
    // With an output file the buffer keeps the whole run, from the first packet.
    settings.duration.rawValue = std::clamp(output.isEmpty() ? seconds : seconds + warmup + 10, 15, 600);

    // The nested callbacks capture this and the variables below by reference. They have to live in
    // main's own scope, which lasts until app.exec() returns.
    CaptureEngine engine;
    double cpuAtStart = 0;
    qint64 startedAt = 0;
    QElapsedTimer wall;
    engine.start(settings, CaptureTarget::display(), [&] {
        // The callback also runs when the start failed, so the state decides which it was.
        if (engine.state() != CaptureEngine::State::running()) {
            std::fprintf(stderr, "capture did not start: %s\n", qPrintable(engine.state().reason));
            app.exit(1);
            return;
        }
        // The warm-up keeps start-up work out of the figures: CPU time and wall clock both begin
        // only after it.
        QTimer::singleShot(warmup * 1000, [&] {
            cpuAtStart = cpuSeconds();
            wall.start();
            startedAt = 1;
            QTimer::singleShot(seconds * 1000, [&] {
                // Both clocks are read before the snapshot is taken and the file written, so that
                // work is not charged to the capture.
                const double cpu = cpuSeconds() - cpuAtStart;
                const double elapsed = double(wall.nsecsElapsed()) / 1e9;
                const ReplayBuffer::Statistics statistics = engine.bufferStatistics();
                const std::optional<ReplaySnapshot> snapshot = engine.snapshot();
                const auto [video, pcm] = heldBytes(*snapshot);
                if (!output.isEmpty() && !writeAnnexB(*snapshot, output))
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
                const EncoderConfiguration configuration = *engine.activeConfiguration();
                // cpuPerSecond is the share of one core: 3.6 CPU seconds over 30 s give 0.12.
                // framesPerSecond divides by the seconds buffered, not the wall time, with 0
                // standing in for an empty buffer. The casts to long long match the %lld
                // conversions.
                std::printf("{\"cpuSeconds\": %.3f, \"wallSeconds\": %.3f, \"cpuPerSecond\": %.4f, \"frameCount\": %lld, "
                            "\"bufferedSeconds\": %.3f, \"framesPerSecond\": %.2f, \"audioFrameCount\": %lld, \"residentBytes\": %ld, "
                            "\"encodedBytes\": %lld, \"pcmBytes\": %lld, \"width\": %d, \"height\": %d, \"bitrate\": %lld}\n",
                    cpu, elapsed, cpu / elapsed, (long long)statistics.frameCount, statistics.bufferedSeconds,
                    statistics.bufferedSeconds > 0 ? double(statistics.frameCount) / statistics.bufferedSeconds : 0.0,
                    (long long)statistics.audioFrameCount, residentBytes(), (long long)video, (long long)pcm, configuration.width,
                    configuration.height, (long long)configuration.bitrate);
                // Output into a pipe is held back by stdio, so the line is pushed out before the
                // engine is stopped.
                std::fflush(stdout);
                // The loop ends from the stop callback, so it is still running while the engine
                // shuts down.
                engine.stop([&] { app.exit(0); });
            });
        });
    });
    return app.exec();
}
