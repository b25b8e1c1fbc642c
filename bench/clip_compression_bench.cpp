// Background compression and trimmed export, each beside ffmpeg doing the
// same work in the same run:
//
// - a 60 s, 1920x1080, 60 fps, 20 Mbit/s clip compressed to 10 MB and to
//   quality 70 (HEVC, the default codec), against
//   ffmpeg -i clip -vf scale=W:H -c:v libx265 -b:v B [-maxrate B -bufsize B]
//          -g 120 -c:a aac -b:a 160k out.mp4
//   at the same picture size W x H and video bitrate B the compressor
//   chose (target: at most 1.1 x ffmpeg's time);
// - the compressed size against the target across clips of different
//   kinds (static, noisy, short, long): every output must fit;
// - a trimmed export of 10 s out of the 60 s clip, against
//   ffmpeg -ss 20 -t 10 -i clip -c:v libx264 -crf 12 -c:a aac -b:a 256k.
//
// Sources are made once with ffmpeg and kept in
// $TMPDIR/ombrix-compression-bench (about 200 MB).
#include "Kelvane/capture/encode_plan.h"
#include "Kelvane/clips/clip_compressor.h"
#include "Kelvane/clips/clip_export_service.h"
#include "platform/mp4/mp4_reader.h"

#include "bench/bench_tools.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>

namespace {

// Given to the compressor as the source rate for every clip, including the long one that is made
// at 8 Mbit/s.
constexpr std::int64_t captureBitrate = 20'000'000;

QString folder()
{
    return BenchTools::folder(QStringLiteral("ombrix-compression-bench"));
}

// A clip as the capture pipeline writes them: H.264 without B-frames, a
// keyframe every 2 s, at the capture bitrate, with a stereo AAC track.
QString source(const QString &name, const QString &picture, int seconds, const QString &bitrate)
{
    QDir().mkpath(folder());
    // The name alone decides whether a clip is reused, so a changed picture, length or bitrate
    // needs a new name or the old file deleted.
    const QString path = folder() + u'/' + name + QStringLiteral(".mp4");
    if (QFile::exists(path))
        return path;
    std::fprintf(stderr, "Making %s once...\n", qPrintable(name));
    // ffmpeg writes under a temporary name, so a run killed halfway leaves nothing that the exists
    // check above would accept. The name still ends in .mp4 because ffmpeg picks the container
    // from the extension.
    const QString part = path + QStringLiteral(".part.mp4");
    // Both lavfi inputs are endless, so -t is what ends the file. -g counts frames: 120 is 2 s at
    // 60 fps, but 4 s for the 30 fps clip.
    BenchTools::ffmpeg({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000"), "-t",
        QString::number(seconds), "-c:v", "libx264", "-preset", "superfast", "-b:v", bitrate, "-maxrate", bitrate, "-bufsize", bitrate,
        "-bf", "0", "-g", "120", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-b:a", "160k", part});
    QFile::rename(part, path);
    return path;
}

QString mainClip()
{
    // Noise that changes from frame to frame keeps the encoders from getting by on motion
    // prediction alone.
    return source(QStringLiteral("main-1080p60-60s"), QStringLiteral("testsrc2=size=1920x1080:rate=60,noise=alls=12:allf=t"), 60,
        QStringLiteral("20M"));
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of the last successful run, by key. The benchmarks fill both maps and ratio() reads them
// once all have finished.
std::map<std::string, double> timings;
std::map<std::string, double> cpuTimes;

// Encoding passes the compressor ran, from its "Compressing to" log lines.
std::atomic<int> passes = 0;

// User plus system time in seconds, as a running total, so callers subtract two readings.
// RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN counts a child only after it has
// ended and been waited for.
double cpuSeconds(int who)
{
    struct rusage usage
    {
    };
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

CompressionSettings targetSize(int megabytes)
{
    return {.mode = CompressionMode::targetSize, .targetMegabytes = megabytes, .codec = VideoCodec::hevc, .keepsOriginal = true};
}

CompressionSettings quality(int percent)
{
    return {.mode = CompressionMode::quality, .qualityPercent = percent, .codec = VideoCodec::hevc, .keepsOriginal = true};
}

// Compresses a copy of the clip; the result is removed afterwards.
void compressWithOurs(benchmark::State &state, const QString &clip, const CompressionSettings &settings, const std::string &key)
{
    ClipCompressor compressor;
    const QString copy = folder() + QStringLiteral("/work.mp4");
    for (auto _ : state) {
        // The reported time is the manual one set below, whose clock starts after the copy. The
        // pause keeps the copying out of the library's own timer as well.
        state.PauseTiming();
        // QFile::copy() refuses to overwrite, so a copy left by a run that ended early has to go
        // first.
        QFile::remove(copy);
        QFile::copy(clip, copy);
        state.ResumeTiming();
        // Cleared right before the call so that the counter holds the passes of this iteration
        // only.
        passes = 0;
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const auto result = compressor.compress(copy, settings, captureBitrate);
        const double seconds = secondsSince(start);
        cpuTimes[key] = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        state.counters["passes"] = passes.load();
        state.counters["cpu_s"] = cpuTimes[key];
        // Returning before the timing is stored leaves the key out of timings, and ratio() then
        // drops the comparison.
        if (!result) {
            state.SkipWithError(result.error().description().toUtf8().constData());
            return;
        }
        state.SetIterationTime(seconds);
        timings[key] = seconds;
        state.counters["MB"] = double(result->byteCount) / 1e6;
        // A megabyte is 1e6 bytes here: 9,500,000 bytes against a 10 MB target gives 0.95, and
        // anything above 1 misses the target.
        if (settings.hasSizeTarget())
            state.counters["of_target"] = double(result->byteCount) / (settings.targetMegabytes * 1e6);
        QFile::remove(result->url);
    }
    QFile::remove(copy);
}

// What the compressor chooses for the clip: the picture size and bitrate.
struct Choice
{
    EncodePlan plan;
    std::int64_t bitrate = 0;
};

// Repeats the compressor's decision from the clip's duration, picture size and frame rate. The
// settings and source bitrate must be the ones compressWithOurs() uses, or the two encoders would
// be doing different work.
Choice choiceFor(const QString &clip, const CompressionSettings &settings)
{
    const auto reader = Mp4Reader::open(clip);
    const auto video = reader->tracks(Mp4Reader::TrackType::video).front();
    const std::int64_t bitrate = settings.targetBitrate(reader->duration(), captureBitrate, true);
    return {EncodePlan::fitting(bitrate, video.naturalSize.width(), video.naturalSize.height(), video.frameRate), bitrate};
}

void compressWithFfmpeg(benchmark::State &state, const QString &clip, const CompressionSettings &settings, const std::string &key)
{
    // Worked out before the loop, so opening the clip is not charged to ffmpeg.
    const Choice choice = choiceFor(clip, settings);
    const QString rate = QString::number(choice.bitrate);
    // x265 prints its own log whatever ffmpeg's log level is, hence the extra parameter. With
    // +faststart ffmpeg moves the index to the front after encoding, and that step is part of its
    // measured time.
    QStringList arguments {"-i", clip, "-vf", QStringLiteral("scale=%1:%2:flags=bilinear").arg(choice.plan.width).arg(choice.plan.height),
        "-c:v", "libx265", "-b:v", rate, "-g", "120", "-x265-params", "log-level=warning", "-c:a", "aac", "-b:a", "160k", "-ar", "48000",
        "-ac", "2", "-movflags", "+faststart"};
    // A buffer equal to the rate holds one second of video: at 1,200,000 bit/s it is 1,200,000
    // bits. This keeps ffmpeg close to the rate throughout; without a size target it only has to
    // meet the average.
    if (settings.hasSizeTarget())
        arguments += {"-maxrate", rate, "-bufsize", rate};
    const QString output = folder() + QStringLiteral("/ffmpeg.mp4");
    for (auto _ : state) {
        QFile::remove(output);
        // Earlier ffmpeg runs are already in this total, so only the difference belongs to this
        // one.
        const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        if (!BenchTools::ffmpeg(arguments + QStringList {output})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double seconds = secondsSince(start);
        cpuTimes[key] = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        state.counters["cpu_s"] = cpuTimes[key];
        state.SetIterationTime(seconds);
        timings[key] = seconds;
        state.counters["MB"] = double(QFileInfo(output).size()) / 1e6;
        state.counters["width"] = choice.plan.width;
        // The rate asked for, not the one measured in the output.
        state.counters["kbps"] = double(choice.bitrate) / 1000;
    }
    QFile::remove(output);
}

void compress10MB(benchmark::State &state)
{
    // The key must match the one main() passes to ratio() letter for letter, otherwise the summary
    // line silently disappears.
    compressWithOurs(state, mainClip(), targetSize(10), "ours 10 MB");
}
void ffmpeg10MB(benchmark::State &state)
{
    compressWithFfmpeg(state, mainClip(), targetSize(10), "ffmpeg 10 MB");
}
void compressQuality70(benchmark::State &state)
{
    compressWithOurs(state, mainClip(), quality(70), "ours quality 70");
}
void ffmpegQuality70(benchmark::State &state)
{
    compressWithFfmpeg(state, mainClip(), quality(70), "ffmpeg quality 70");
}

// Every kind of clip fits its target.
void compressKinds(benchmark::State &state)
{
    struct Kind
    {
        const char *name;
        QString clip;
        int megabytes;
    };
    // Built before the loop, because this benchmark uses the library's timer and making missing
    // sources would count. The budgets differ in tightness: 10 MB over 30 s and 1 MB over 3 s both
    // allow about 2.7 Mbit/s for video and audio together, 25 MB over 300 s only about 0.67
    // Mbit/s.
    const Kind kinds[] = {
        {"static", source("static-1080p60-30s", "color=c=0x336699:size=1920x1080:rate=60", 30, "20M"), 10},
        {"noisy", source("noisy-1080p60-30s", "testsrc2=size=1920x1080:rate=60,noise=alls=60:allf=t", 30, "20M"), 10},
        {"short", source("short-1080p60-3s", "testsrc2=size=1920x1080:rate=60,noise=alls=12:allf=t", 3, "20M"), 1},
        {"long", source("long-720p30-300s", "testsrc2=size=1280x720:rate=30,noise=alls=12:allf=t", 300, "8M"), 25},
    };
    ClipCompressor compressor;
    for (auto _ : state) {
        for (const Kind &kind : kinds) {
            const QString copy = folder() + QStringLiteral("/kind.mp4");
            QFile::remove(copy);
            QFile::copy(kind.clip, copy);
            const auto result = compressor.compress(copy, targetSize(kind.megabytes), captureBitrate);
            // One failure ends the whole benchmark, so the kinds after it are not tried.
            if (!result) {
                state.SkipWithError(result.error().description().toUtf8().constData());
                return;
            }
            const double share = double(result->byteCount) / (kind.megabytes * 1e6);
            state.counters[std::string(kind.name) + "_of_target"] = share;
            // A share above 1 is marked OVER in the output but does not fail the benchmark.
            std::fprintf(stderr, "%-6s %3d MB target: %.2f MB (%.0f %% of it)%s\n", kind.name, kind.megabytes,
                double(result->byteCount) / 1e6, share * 100, share <= 1 ? "" : "  OVER");
            QFile::remove(result->url);
            QFile::remove(copy);
        }
    }
}

void exportTenSeconds(benchmark::State &state)
{
    ClipExportService service;
    const QString output = folder() + QStringLiteral("/export.mp4");
    for (auto _ : state) {
        QFile::remove(output);
        const auto start = std::chrono::steady_clock::now();
        // The range is start and end in seconds, so {20, 30} is the same 10 s that ffmpeg gets as
        // -ss 20 -t 10. mainClip() runs inside the timed span but costs only a file check, since
        // main() has already made the clip.
        const auto exported = service.exportClip(QUrl::fromLocalFile(mainClip()), {20, 30}, QUrl::fromLocalFile(output), {});
        const double seconds = secondsSince(start);
        if (!exported) {
            state.SkipWithError(exported.error().description().toUtf8().constData());
            return;
        }
        state.SetIterationTime(seconds);
        timings["ours export"] = seconds;
        state.counters["MB"] = double(QFileInfo(output).size()) / 1e6;
    }
    QFile::remove(output);
}

void ffmpegExportTenSeconds(benchmark::State &state)
{
    const QString output = folder() + QStringLiteral("/ffmpeg-export.mp4");
    for (auto _ : state) {
        QFile::remove(output);
        const auto start = std::chrono::steady_clock::now();
        // Placed before -i, -ss seeks in the input instead of decoding and discarding the first 20
        // s, and -t limits how much is read.
        if (!BenchTools::ffmpeg({"-ss", "20", "-t", "10", "-i", mainClip(), "-c:v", "libx264", "-crf", "12", "-x264-params", "log=1",
                "-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart", output})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        timings["ffmpeg export"] = seconds;
        state.counters["MB"] = double(QFileInfo(output).size()) / 1e6;
    }
    QFile::remove(output);
}

// UseManualTime() reports what the loop passes to SetIterationTime(), so each successful iteration
// has to call it. One iteration is fixed because a single run is already long.
BENCHMARK(compress10MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ffmpeg10MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(compressQuality70)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ffmpegQuality70)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(exportTenSeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ffmpegExportTenSeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(compressKinds)->Iterations(1)->Unit(benchmark::kSecond);

void ratio(const char *what, const std::string &ours, const std::string &theirs, const char *target)
{
    // Either side may be absent after a failure or a --benchmark_filter. Checking first also
    // matters because operator[] below would insert a zero.
    if (!timings.contains(ours) || !timings.contains(theirs))
        return;
    // For example, 33 s against 30 s prints 1.10. The target is only text appended to the line;
    // nothing compares it with the result.
    std::printf("%-22s ours %7.2f s, ffmpeg %7.2f s: %.2f x ffmpeg's time%s", what, timings[ours], timings[theirs],
        timings[ours] / timings[theirs], target);
    // The export benchmarks record no CPU time, so their line ends without this part.
    if (cpuTimes.contains(ours) && cpuTimes.contains(theirs))
        std::printf("; CPU ours %.0f s, ffmpeg %.0f s", cpuTimes[ours], cpuTimes[theirs]);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Later rules win, so the second one turns a single category's info messages back on. Messages
    // of disabled categories never reach the handler below, which needs them to count passes.
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.*=false\napp.kelvane.Kelvane.Storage.info=true"));
    // Replaces Qt's own output: a message that is not counted is dropped, warnings included. Qt
    // calls the handler on whichever thread logs, which is why passes is atomic.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.startsWith(QStringLiteral("Compressing to ")))
            ++passes;
    });
    // Affects only the libav libraries inside this process; the ffmpeg program has its own log
    // level.
    av_log_set_level(AV_LOG_ERROR);
    // Makes the clip up front so that its encoding cannot fall into a timed section.
    mainClip();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n");
    ratio("compress to 10 MB", "ours 10 MB", "ffmpeg 10 MB", " (target <= 1.1)");
    ratio("compress to quality 70", "ours quality 70", "ffmpeg quality 70", " (target <= 1.1)");
    ratio("export 10 s of 60 s", "ours export", "ffmpeg export", "");
    return 0;
}
