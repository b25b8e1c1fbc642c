// Resident memory around player windows: the real shell (model, QML engine,
// window router) on the session's X display opens a player window on a
// 1080p60 clip, waits for its first picture, closes it, and does that 20
// times. Goal: after the windows are closed, resident memory is within 10 %
// of where it was. Reported against the process with its clips window up
// before any player window, and after the first player (its libraries and
// QML types are loaded once).
// Run it in scripts/test-env; it brings its own bus.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/window_router.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/editor/clip_editor_session.h"
#include "bench/bench_tools.h"
#include "tests/support/test_bus.h"
#include "tests/support/view_harness.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <unistd.h>

#include <cstdio>

namespace {

constexpr int windows = 20;
constexpr int waitMs = 60000;

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

// Opens a player window on `url`, waits for its first picture, closes it and
// waits until the router has let it go. False when a step did not happen.
bool openAndClose(WindowRouter &router, const QUrl &url)
{
    QPointer<QQuickView> view = router.openPlayer(url);
    if (!view || !QTest::qWaitForWindowExposed(view.data(), waitMs))
        return false;
    const auto loaded = [&] {
        auto *session = view && view->rootObject() ? view->rootObject()->findChild<ClipEditorSession *>() : nullptr;
        return session && session->hasLoadedClip() && !session->thumbnailsLoading();
    };
    const bool shown = QTest::qWaitFor(loaded, waitMs);
    QTest::qWait(300); // a few pictures drawn
    view->close();
    return QTest::qWaitFor([&] { return view.isNull(); }, waitMs) && shown;
}

} // namespace

int main(int argc, char **argv)
{
    if (!BenchTools::inTestSession("xcb", QStringLiteral("app.kelvane.*=false\nqt.multimedia.*=false")))
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    TestBus bus;
    if (!BenchTools::busStarted(bus.failure()))
        return 1;
    // As the program draws on X: OpenGL, so the video is uploaded as it is there.
    ViewHarness::softwareRenderer = false;
    QApplication app(argc, argv);
    ViewHarness views(bus.connect(), ModelHarness::Options {.makesClipsFolder = true});

    const QString path = QDir(views.modelHarness().clipsFolder).filePath(QStringLiteral("Bench clip.mp4"));
    if (!BenchTools::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                "20", "-c:v", "libx264", "-preset", "veryfast", "-g", "120", "-pix_fmt", "yuv420p", "-c:a", "aac", path})) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    ClipStore &clips = views.model().clips();
    bool listed = false;
    clips.refresh([&](ClipStore::RefreshOutcome) { listed = true; });
    if (!QTest::qWaitFor([&] { return listed && !clips.clips().empty(); }, waitMs)) {
        std::fprintf(stderr, "the clip was not listed\n");
        return 1;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    WindowRouter router(views.shell(), false);
    // The program always has a window of its own up (the panel or the clips
    // window): Qt Quick and the renderer are loaded before any player.
    QPointer<QQuickView> clipsWindow = router.open(QStringLiteral("clips"));
    if (!clipsWindow || !QTest::qWaitForWindowExposed(clipsWindow.data(), waitMs)) {
        std::fprintf(stderr, "the clips window did not show\n");
        return 1;
    }

    QTest::qWait(500);
    const double before = residentMiB();
    if (!openAndClose(router, url)) {
        std::fprintf(stderr, "the first player window did not show its clip\n");
        return 1;
    }
    QTest::qWait(1000);
    const double afterFirst = residentMiB();
    double peak = afterFirst;
    for (int i = 1; i < windows; ++i) {
        if (!openAndClose(router, url)) {
            std::fprintf(stderr, "player window %d did not show its clip\n", i + 1);
            return 1;
        }
        peak = std::max(peak, residentMiB());
    }
    QTest::qWait(1000);
    const double after = residentMiB();

    std::printf("player windows opened and closed: %d (1080p60 clip, first picture shown each time)\n", windows);
    std::printf("resident with the clips window up:   %7.1f MiB\n", before);
    std::printf("resident after the first one:       %7.1f MiB\n", afterFirst);
    std::printf("resident between windows, highest:  %7.1f MiB\n", peak);
    std::printf("resident after all %d were closed:  %7.1f MiB\n", windows, after);
    std::printf("growth against the clips window:    %+6.1f %% (goal within 10 %%)\n", 100.0 * (after - before) / before);
    std::printf("growth against after the first one: %+6.1f %%\n", 100.0 * (after - afterFirst) / afterFirst);
    return 0;
}
