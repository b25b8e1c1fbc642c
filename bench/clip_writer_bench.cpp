// Saving a replay: the clip writer on a 60 s, 1920x1080, 60 fps, ~20 Mbit/s
// H.264 snapshot with 60 s of system audio, timed from write() to a closed,
// fsync'd file, beside ffmpeg on the same packets and PCM in the same run:
//
//   ffmpeg -i same-packets.mkv -c:v copy -c:a aac out.mp4   (+ fsync of out.mp4)
//
// and a 600 s snapshot (the 60 s of packets ten times over, 600 s of PCM) as
// a multiple of real time. Peak memory of a write is the rise of the
// process's resident high-water mark during it (the snapshot itself is
// already resident); ffmpeg's is its own peak resident size.
//
// The source media are made once with ffmpeg and kept in
// $TMPDIR/ombrix-clip-writer-bench (about 160 MB).
#include "Kelvane/clips/clip_writer.h"
#include "tests/support/media_samples.h"

#include "bench/bench_tools.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int sampleRate = 48000;
constexpr int audioBlockFrames = 480; // 10 ms, as the capture delivers it
constexpr int sourceSeconds = 60;

QString folder()
{
    return BenchTools::folder(QStringLiteral("ombrix-clip-writer-bench"));
}

// One channel of the test programme: two tones and a little noise, so the
// AAC encoder has real work.
float sample(std::int64_t k)
{
    const double t = double(k) / sampleRate;
    const auto noise = float((k * 1103515245 + 12345) % 65536) / 65536.0f - 0.5f;
    return float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3150 * t)) + 0.02f * noise;
}

struct Media
{
    std::vector<EncodedSample> video; // 60 s
    QString mkv; // the same packets and PCM for ffmpeg
};

const Media &media()
{
    static const Media made = [] {
        QDir().mkpath(folder());
        const QString video = folder() + "/video60.mp4";
        const QString pcm = folder() + "/pcm60.f32";
        const QString mkv = folder() + "/same-packets.mkv";
        if (!QFile::exists(video)) {
            std::fprintf(stderr, "Encoding the 60 s source once (about half a minute)...\n");
            BenchTools::ffmpeg(
                {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1920x1080:rate=60:duration=%1,noise=alls=12:allf=t").arg(sourceSeconds),
                    "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "20M", "-bf", "0", "-g", "120",
                    "-pix_fmt", "yuv420p", video + ".part.mp4"});
            QFile::rename(video + ".part.mp4", video);
        }
        if (!QFile::exists(mkv)) {
            QFile raw(pcm);
            raw.open(QIODevice::WriteOnly);
            std::vector<float> interleaved;
            for (std::int64_t k = 0; k < std::int64_t(sourceSeconds) * sampleRate; ++k) {
                interleaved.push_back(sample(k));
                interleaved.push_back(sample(k));
            }
            raw.write(reinterpret_cast<const char *>(interleaved.data()), qint64(interleaved.size() * sizeof(float)));
            raw.close();
            BenchTools::ffmpeg(
                {"-i", video, "-f", "f32le", "-ar", "48000", "-ac", "2", "-i", pcm, "-map", "0:v", "-map", "1:a", "-c", "copy", mkv});
        }
        return Media {MediaSamples::loadVideo(video), mkv};
    }();
    return made;
}

// `loops` × 60 s: the packets again with later times, and PCM throughout.
ReplaySnapshot snapshot(int loops)
{
    ReplaySnapshot result;
    for (int loop = 0; loop < loops; ++loop) {
        for (const EncodedSample &sample : MediaSamples::shifted(media().video, MediaTime(std::int64_t(loop) * sourceSeconds, 1)))
            result.video.push_back(*BufferedVideoFrame::make(sample));
    }
    const std::int64_t frames = std::int64_t(loops) * sourceSeconds * sampleRate;
    for (const AudioSampleBuffer &block : MediaSamples::tone(
             MediaTime::zero(), frames, [](std::int64_t k) { return sample(k % (std::int64_t(sourceSeconds) * sampleRate)); },
             audioBlockFrames))
        result.audio.push_back(*BufferedAudioFrame::make(block, MicrophoneChannelMode::stereo));
    return result;
}

std::int64_t statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Starts the resident high-water mark again from the current size.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool fsyncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

struct Figures
{
    double seconds = 0;
    double peakMiB = 0;
};
Figures ours60, ffmpeg60, ours600;

void writeClip(benchmark::State &state, int loops, Figures &figures)
{
    const ReplaySnapshot source = snapshot(loops);
    ClipWriter writer;
    const QString path = folder() + "/ours.mp4";
    double total = 0;
    double peak = 0;
    for (auto _ : state) {
        QFile::remove(path);
        const std::int64_t before = statusKiB("VmRSS:");
        resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        const auto written = writer.write(source, path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!written) {
            state.SkipWithError(written.error().description().toUtf8().constData());
            return;
        }
        peak = std::max(peak, double(statusKiB("VmHWM:") - before) / 1024.0);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    QFile::remove(path);
    figures = {total / double(state.iterations()), peak};
    state.counters["peak_extra_MiB"] = peak;
    state.counters["x_realtime"] = double(loops * sourceSeconds) / figures.seconds;
}

void clipWriter60s(benchmark::State &state)
{
    writeClip(state, 1, ours60);
}

void clipWriter600s(benchmark::State &state)
{
    writeClip(state, 10, ours600);
}

void ffmpegCopyAac60s(benchmark::State &state)
{
    const QByteArray input = QFile::encodeName(media().mkv);
    const QByteArray output = QFile::encodeName(folder() + "/ffmpeg.mp4");
    std::vector<const char *> arguments {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", input.constData(), "-c:v",
        "copy", "-c:a", "aac", output.constData(), nullptr};
    double total = 0;
    double peak = 0;
    for (auto _ : state) {
        QFile::remove(QString::fromUtf8(output));
        const auto start = std::chrono::steady_clock::now();
        pid_t child = 0;
        if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, const_cast<char *const *>(arguments.data()), environ) != 0) {
            state.SkipWithError("ffmpeg did not start");
            return;
        }
        int status = 0;
        struct rusage usage
        {
        };
        wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fsyncFile(QString::fromUtf8(output))) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        peak = std::max(peak, double(usage.ru_maxrss) / 1024.0);
    }
    QFile::remove(QString::fromUtf8(output));
    ffmpeg60 = {total / double(state.iterations()), peak};
    state.counters["peak_MiB"] = peak;
    state.counters["x_realtime"] = sourceSeconds / ffmpeg60.seconds;
}

BENCHMARK(clipWriter60s)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ffmpegCopyAac60s)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(clipWriter600s)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The writer's log lines and libavformat's notes would drown the table.
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.*=false"));
    av_log_set_level(AV_LOG_ERROR);
    media();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (ours60.seconds > 0 && ffmpeg60.seconds > 0)
        std::printf("\n60 s clip: clip writer %.3f s (peak +%.0f MiB), ffmpeg %.3f s (peak %.0f MiB): %.2f x ffmpeg's time (goal <= 0.8)\n",
            ours60.seconds, ours60.peakMiB, ffmpeg60.seconds, ffmpeg60.peakMiB, ours60.seconds / ffmpeg60.seconds);
    if (ours600.seconds > 0)
        std::printf("600 s clip: clip writer %.3f s (peak +%.0f MiB): %.0f x real time (goal >= 60)\n", ours600.seconds, ours600.peakMiB,
            600.0 / ours600.seconds);
    return 0;
}
