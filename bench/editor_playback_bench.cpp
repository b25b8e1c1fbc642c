// The quick editor's playback on a 60 s 1080p60 H.264 clip with 2 s between
// keyframes: load to the first picture, exact seeks, how far past the
// selection's end playback stops, and the timeline strip. Prints figures;
// run in scripts/test-env (Qt Multimedia's ffmpeg backend, a sound server).
// An existing clip may be named as the argument (scripts/test-env gives each
// run a fresh temporary folder, so a made one does not last).
#include "Kelvane/clips/clip_thumbnail_service.h"
#include "bench/bench_tools.h"
#include "platform/playback/checked_media_file.h"
#include "platform/playback/qt_media_player.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVideoFrame>
#include <QVideoSink>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr int waitMs = 30000;
constexpr double frameUs = 1000000.0 / 60;

double percentile(std::vector<double> values, double fraction)
{
    std::ranges::sort(values);
    return values.empty() ? -1 : values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

QString makeClip()
{
    const QString folder = BenchTools::folder(QStringLiteral("ombrix-editor-playback-bench"));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/clip-1080p60-60s.mp4");
    if (QFileInfo::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part.mp4");
    if (!BenchTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-t", "60", "-c:v", "libx264", "-preset", "veryfast",
            "-g", "120", "-pix_fmt", "yuv420p", partial})
        || !QFile::rename(partial, path))
        return {};
    return path;
}

// Seeks and reports how long until the picture showed; -1 when it did not land.
double timedSeek(QtMediaPlayer &player, qint64 targetMs)
{
    std::optional<bool> finished;
    QElapsedTimer timer;
    timer.start();
    player.seek(targetMs, [&](bool value) { finished = value; });
    BenchTools::waitFor([&] { return finished.has_value(); }, waitMs);
    return finished.value_or(false) ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : makeClip();
    if (path.isEmpty()) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    // Load: the check (with the picture times) and the first picture shown.
    std::vector<double> checks;
    std::vector<double> loads;
    for (int run = 0; run < 7; ++run) {
        QtMediaPlayer player;
        QElapsedTimer timer;
        timer.start();
        CheckedMediaFile checked = CheckedMediaFile::open(path);
        checks.push_back(double(timer.nsecsElapsed()) / 1e6);
        player.setSource(std::move(checked.file), std::move(checked.videoFrameStartsUs));
        BenchTools::waitFor([&] { return player.shownFrame().isValid(); }, waitMs);
        if (!player.shownFrame().isValid()) {
            std::fprintf(stderr, "no first picture\n");
            return 1;
        }
        loads.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("check (with picture times): median %.1f ms\n", BenchTools::median(checks));
    std::printf("load to first picture:      median %.1f ms\n", BenchTools::median(loads));

    QtMediaPlayer player;
    CheckedMediaFile checked = CheckedMediaFile::open(path);
    player.setSource(std::move(checked.file), std::move(checked.videoFrameStartsUs));
    BenchTools::waitFor([&] { return player.shownFrame().isValid(); }, waitMs);

    std::mt19937 random(21);
    std::uniform_int_distribution<qint64> anywhere(0, 59999);
    std::vector<double> seeks;
    int failed = 0;
    for (int run = 0; run < 40; ++run) {
        const double ms = timedSeek(player, anywhere(random));
        if (ms < 0)
            ++failed;
        else
            seeks.push_back(ms);
    }
    std::printf("exact seek (40 random):     median %.1f ms, p95 %.1f ms, max %.1f ms, failed %d\n", BenchTools::median(seeks),
        percentile(seeks, 0.95), percentile(seeks, 1.0), failed);

    // Selection end: play 1 s up to a random end, compare the picture shown
    // when the end was reported with the one that contains the end time,
    // and count the pictures Qt presented past it before it paused.
    std::vector<double> late;
    std::vector<double> overrun;
    std::uniform_int_distribution<qint64> ends(2000, 58000);
    for (int run = 0; run < 8; ++run) {
        const qint64 endMs = ends(random);
        if (timedSeek(player, endMs - 1000) < 0)
            continue;
        qint64 furthestUs = 0;
        QObject::connect(
            player.findChild<QVideoSink *>(), &QVideoSink::videoFrameChanged, &player,
            [&](const QVideoFrame &frame) { furthestUs = std::max(furthestUs, frame.startTime()); }, Qt::DirectConnection);
        bool ended = false;
        const auto connection = QObject::connect(&player, &MediaPlayer::endReached, [&] { ended = true; });
        player.setForwardEndTime(endMs);
        player.play();
        BenchTools::waitFor([&] { return ended; }, waitMs);
        BenchTools::waitFor([] { return false; }, 200);
        QObject::disconnect(connection);
        QObject::disconnect(player.findChild<QVideoSink *>(), &QVideoSink::videoFrameChanged, &player, nullptr);
        const double endFrame = std::floor(double(endMs) * 1000 / frameUs);
        late.push_back(std::round(double(player.shownFrame().startTime()) / frameUs) - endFrame);
        overrun.push_back(std::round(double(furthestUs) / frameUs) - endFrame);
        player.setForwardEndTime(std::nullopt);
    }
    std::printf(
        "selection end (8 runs):     shown picture off by median %.0f, max %.0f frames; Qt presented past it median %.0f, max %.0f\n",
        BenchTools::median(late), percentile(late, 1.0), BenchTools::median(overrun), percentile(overrun, 1.0));

    // Playback's cost: CPU time of the whole process over 10 s of free
    // playback, in cores (decoding, conversion, the frames' hop and their
    // forwarding; no window draws them here).
    {
        timedSeek(player, 5000);
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer wall;
        wall.start();
        player.play();
        BenchTools::waitFor([] { return false; }, 10000);
        player.pause();
        rusage after {};
        getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
        std::printf("playback CPU (10 s, 1080p60): %.2f cores\n", cpu / (double(wall.nsecsElapsed()) / 1e9));
    }

    std::vector<double> strips;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto strip = ClipThumbnailService::generate(path, 60, 12);
        strips.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!strip || strip->size() != 12)
            std::fprintf(stderr, "strip incomplete\n");
    }
    std::printf("12 thumbnails:              median %.0f ms\n", BenchTools::median(strips));
    return 0;
}
