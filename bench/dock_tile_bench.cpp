// A theme change as the icon helper meets it: the application's real
// DockIconPublisher posts an appearance on the session bus, and the real
// KelvaneDockTile program (a child process with a home of its own) decodes
// it, caches it, draws the icon and writes every PNG (16 to 512 px) into
// its icon theme folder.
//
// - themeChangeToPngsOnDisk: wall time from publish() until every PNG of the
//   helper is a new file (QSaveFile renames a new inode into place). Each
//   iteration switches between two presets with different icon colours.
//   Target: at most 0.5 s.
//
// Needs a session bus: run it in scripts/test-env.
#include "Kelvane/app/dock_icon_publisher.h"
#include "KelvaneDockTile/icon_theme_tile.h"
#include "tests/support/build_tree.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

namespace {

ino_t inode(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Runs the event loop until `done` holds or `seconds` pass.
bool waitFor(const std::function<bool()> &done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

void themeChangeToPngsOnDisk(benchmark::State &state)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    QDir().mkpath(data);
    QDir().mkpath(config);
    const IconThemeTile tile(data + QStringLiteral("/icons/hicolor"), QStringLiteral("app.kelvane.Kelvane"));

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(BuildTree::built(QStringLiteral(OMBRIX_DOCK_TILE_PATH)), {});

    const auto sizes = IconThemeTile::pixelSizes();
    const auto identities = [&] {
        std::map<int, ino_t> result;
        for (const int pixels : sizes)
            result[pixels] = inode(tile.filePath(pixels));
        return result;
    };
    const auto allNew = [&](const std::map<int, ino_t> &before) {
        for (const int pixels : sizes) {
            const ino_t now = inode(tile.filePath(pixels));
            if (now == 0 || now == before.at(pixels))
                return false;
        }
        return true;
    };

    DockIconPublisher publisher(QDBusConnection::sessionBus());
    // The helper's first drawing, before anything was published.
    std::map<int, ino_t> none;
    for (const int pixels : sizes)
        none[pixels] = 0;
    if (!helper.waitForStarted(10000) || !waitFor([&] { return allNew(none); }, 20)) {
        state.SkipWithError("the helper drew nothing (is there a session bus?)");
        return;
    }

    // As at the application's start: the default appearance, which the
    // helper already shows (cached, not drawn).
    publisher.publish(AppearanceSettings {});

    const AppearanceSettings appearances[] = {
        {.themeName = QStringLiteral("Ember")},
        {.themeName = QStringLiteral("Glacier"), .logoTreatment = LogoTreatment::contrastRing},
    };
    int turn = 0;
    for (auto _ : state) {
        const auto before = identities();
        const auto start = std::chrono::steady_clock::now();
        publisher.publish(appearances[turn++ % 2]);
        if (!waitFor([&] { return allNew(before); }, 10)) {
            state.SkipWithError("the helper did not redraw within 10 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    helper.terminate();
    helper.waitForFinished(5000);
}

BENCHMARK(themeChangeToPngsOnDisk)->Iterations(20)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.*=false"));
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
