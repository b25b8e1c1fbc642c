// The tray panel as the user meets it: a tray host's click (the
// StatusNotifierItem's Activate call over a real bus) until the panel's
// first frame is on the screen. The real model with twenty clips, the
// shell's engine and the real panel view; the tray host is a test watcher.
//
// - first click: as in the program, the panel's view was made a second
//   after start, so the click shows it and draws its first frame; with
//   --cold nothing was made ahead and the click makes the view too;
// - later clicks: the kept view is shown again (the panel hidden between).
// Target: 100 ms. Run it in scripts/test-env (X display and PulseAudio);
// it brings its own bus.
#include "Kelvane/app/menu_bar_extra.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/clips/clip.h"
#include "Kelvane/clips/clip_store.h"
#include "tests/app/model_harness.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/test_bus.h"

#include "bench/bench_tools.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int clipCount = 20;
constexpr int clicks = 15;

bool makeClips(const QString &folder)
{
    const QString original = BenchTools::folder(QStringLiteral("ombrix-tray-panel.mp4"));
    if (!QFile::exists(original)
        && !BenchTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
            "aac", "-shortest", original}))
        return false;
    QDir().mkpath(folder);
    const QDateTime start(QDate(2025, 3, 9), QTime(21, 0));
    for (int i = 0; i < clipCount; ++i) {
        std::error_code error;
        std::filesystem::copy_file(QFile::encodeName(original).toStdString(),
            QFile::encodeName(QDir(folder).filePath(Clip::filename(start.addSecs(i * 60), QStringLiteral("Game %1").arg(i % 3))))
                .toStdString(),
            error);
        if (error)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    av_log_set_level(AV_LOG_FATAL);
    if (!BenchTools::inTestSession("xcb"))
        return 1;
    // The tray asks the session bus once per process: ours, with a watcher on it.
    TestBus bus;
    if (!BenchTools::busStarted(bus.failure()))
        return 1;
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QApplication app(argc, argv);
    StatusNotifierWatcher watcher(bus);
    if (!watcher.start() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "Qt does not take the watcher for a tray\n");
        return 1;
    }

    const QDBusConnection connection = bus.connect();
    auto harness = std::make_unique<ModelHarness>(connection, ModelHarness::Options {.makesClipsFolder = true, .granted = true});
    if (!makeClips(harness->clipsFolder)) {
        std::fprintf(stderr, "The clips could not be made\n");
        return 1;
    }
    bool listed = false;
    harness->model->clips().refresh([&](ClipStore::RefreshOutcome) { listed = true; });
    BenchTools::waitFor([&] { return listed; }, 60'000);

    auto shell = std::make_unique<ShellContext>(*harness->model);
    int swaps = 0;
    double makeMs = 0;
    QQuickView *panel = nullptr;
    auto extra = std::make_unique<MenuBarExtra>(
        *harness->model,
        [&] {
            QElapsedTimer made;
            made.start();
            auto view = shell->makeView(QStringLiteral("menubar"), QUrl(QString::fromLatin1(ShellViews::MenuBarPanel)));
            panel = view.get();
            makeMs = double(made.nsecsElapsed()) / 1e6;
            QObject::connect(
                view.get(), &QQuickWindow::frameSwapped, view.get(), [&swaps] { ++swaps; }, Qt::DirectConnection);
            return view;
        },
        [] { return false; });
    extra->start();
    BenchTools::waitFor([&] { return watcher.items().size() == 1; }, 10'000);
    if (watcher.items().size() != 1) {
        std::fprintf(stderr, "The tray item did not register\n");
        return 1;
    }
    const StatusNotifierWatcher::Item item = watcher.items().front();
    const bool cold = app.arguments().contains(QStringLiteral("--cold"));
    if (!cold) {
        extra->preparePanel();
        BenchTools::waitFor([] { return false; }, 1000);
    }

    // From the host's click to the panel's next frame on the screen.
    auto click = [&]() -> double {
        const int before = swaps;
        QDBusMessage call = QDBusMessage::createMethodCall(
            item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        call << 400 << 10;
        QElapsedTimer timer;
        timer.start();
        connection.asyncCall(call);
        BenchTools::waitFor([&] { return panel && panel->isVisible() && swaps > before; }, 10'000);
        return panel && swaps > before ? double(timer.nsecsElapsed()) / 1e6 : -1;
    };

    const double first = click();
    std::vector<double> later;
    for (int i = 0; i < clicks; ++i) {
        extra->hidePanel();
        BenchTools::waitFor([] { return false; }, 150);
        later.push_back(click());
    }
    const char *api = "software";
    if (panel && panel->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL)
        api = "OpenGL";
    const double again = BenchTools::median(later);
    std::printf("tray click to the panel's first frame (%d clips, %s renderer)\n", clipCount, api);
    if (cold)
        std::printf("  first click, view made on it: %7.1f ms (target 100 ms) %s, of which making the view %.1f ms\n", first,
            first >= 0 && first <= 100 ? "ok" : "OVER", makeMs);
    else
        std::printf("  first click, view made ahead: %7.1f ms (target 100 ms) %s (making it took %.1f ms after start)\n", first,
            first >= 0 && first <= 100 ? "ok" : "OVER", makeMs);
    std::printf("  later clicks (median of %d):  %7.1f ms (target 100 ms) %s, slowest %.1f ms\n", clicks, again,
        again >= 0 && again <= 100 ? "ok" : "OVER", *std::ranges::max_element(later));
    extra.reset();
    shell.reset();
    harness.reset();
    return 0;
}
