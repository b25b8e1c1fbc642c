// Game detection costs:
// - one detection pass of the detector over 300 running applications and
//   100 session windows, timed as the main thread's processor time (the
//   classification and the window read run on utility threads), with the
//   wall time of the whole pass as a counter;
// - the platform reads the application source makes off the main thread:
//   the /proc table of 300 processes, and the X client list with 100 windows
//   (needs a display: run under scripts/test-env);
// - one catalogue scan that walks 8,000 entries.
#include "Kelvane/games/game_catalog_scanner.h"
#include "Kelvane/games/game_detector.h"
#include "platform/applications/process_table.h"
#include "platform/core/notification_center.h"
#include "platform/core/utility_work.h"
#include "platform/screen/shareable_content.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Builds made-up applications, process folders, X windows and game folders, then times the
// detection code over them. The files and windows are made before each timed loop, so their cost
// stays out of the figures. The detection pass gives GameDetector replacement sources for
// applications and windows and drives it through the main thread's event loop, so main creates the
// QCoreApplication before any benchmark runs. Files lie in temporary folders that vanish with
// their owner, while the X benchmark has to take its property off the root window itself.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// Counts only the processor time of the calling thread, so both readings of an interval must be
// taken on the same thread. Time spent asleep or on other threads does not show.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// 300 applications as the desktop shows them: 100 with windows (30 of them
// games, some found through a desktop entry on disk), 200 background ones
// with desktop entries; and 100 GeForce NOW and Wine windows.
struct Desktop
{
    // Removes its files when the Desktop is destroyed. The applications keep paths into it, so a
    // Desktop has to outlive every pass that reads them.
    QTemporaryDir folder;
    std::vector<GameApplication> apps;
    std::vector<GameSessionWindow> windows;

    Desktop()
    {
        for (int i = 0; i < 300; ++i) {
            GameApplication app;
            app.processIdentifier = 1000 + i;
            app.name = QStringLiteral("Application %1").arg(i);
            app.bundleIdentifier = QStringLiteral("org.example.App%1").arg(i);
            app.isRegular = i < 100;
            if (i % 10 == 0)
                app.bundleIdentifier = QStringLiteral("com.valvesoftware.steam.app.%1").arg(i + 1);
            // Picks 1, 6, 11, 16 and so on, 60 in all. The odd ones get the Game category and the
            // even ones Utility: App11 is listed as a game, App16 is not. None of them has a Steam
            // identifier, since those go to multiples of 10.
            if (i % 5 == 1) {
                const QString entry = folder.filePath(QStringLiteral("applications/org.example.App%1.desktop").arg(i));
                writeFile(
                    entry, "[Desktop Entry]\nType=Application\nName=App\nCategories=" + QByteArray(i % 2 ? "Game;" : "Utility;") + "\n");
                app.bundleURL = entry;
            }
            app.executableURL = QStringLiteral("/usr/lib/app%1/app").arg(i);
            apps.push_back(app);
        }
        for (int i = 0; i < 100; ++i) {
            const bool wine = i % 2;
            // Process 1000 + i is that of application i, so each window belongs to one of the 100
            // regular applications. Odd windows are whisky sessions without an identifier, even
            // ones GeForce NOW.
            windows.push_back(GameSessionWindow {wine ? GameSessionKind::whisky : GameSessionKind::geforceNow, uint32_t(5000 + i),
                pid_t(1000 + (i % 100)), wine ? QString() : QStringLiteral("com.nvidia.gfnpc.streamer"),
                QStringLiteral("Game title %1 - GeForce NOW").arg(i), 800.0 + i, 600, 0, true, false});
        }
    }
};

void BM_DetectionPass(benchmark::State &state)
{
    Desktop desktop;
    std::size_t pass = 0;
    const auto windows = desktop.windows;
    GameDetector::Sources sources {
        [&] {
            // A different active application each pass, so every pass publishes.
            std::vector<GameApplication> apps = desktop.apps;
            // Moves through applications 0, 10, 20 up to 90 and then starts again; pass 11 marks
            // application 10. The list is a fresh copy on each pass, so exactly one application is
            // active.
            apps[(pass++ * 10) % 100].isActive = true;
            return QtFuture::makeReadyFuture(apps);
        },
        GameDetector::Sources::system().scanner,
        [windows](GameSessionOptions options) {
            // The window list is captured by value because the work runs on another thread and
            // must not depend on this function's locals.
            return UtilityWork::run([options, windows] {
                return GameSessionProvider::read(
                    options, [] { return true; }, [windows](const GameSessionOptions &) { return std::optional(windows); });
            });
        },
    };
    std::vector<GameSessionRule> rules;
    // The rules carry the odd numbers 1 to 39, which are whisky windows in the desktop. For i = 3
    // the title is that of window 7, apart from the case of its letters.
    for (int i = 0; i < 20; ++i)
        rules.push_back({QUuid::createUuid(), GameSessionKind::whisky, QStringLiteral("game title %1 - geforce now").arg(i * 2 + 1),
            QStringLiteral("Game")});
    NotificationCenter workspace;
    // Declared after the desktop, the pass counter and the notification center, so it is destroyed
    // before them; the application source holds references to the first two.
    GameDetector detector(sources, nullptr, {true, true, false, rules}, workspace);

    double wall = 0;
    for (auto _ : state) {
        const double startWall = wallSeconds();
        const double start = threadSeconds();
        const QFuture<void> done = detector.refresh();
        // Blocks until an event reaches this thread instead of spinning. A busy loop would add its
        // own processor time to the figure.
        while (!done.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(threadSeconds() - start);
        wall += wallSeconds() - startWall;
    }
    // The mean per pass: 0.5 s over 100 iterations gives 5 ms.
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000 / double(state.iterations()));
    state.counters["games"] = double(detector.detectedGames().size());
}
// Manual time makes the benchmark report the values given to SetIterationTime and not its own
// clock.
BENCHMARK(BM_DetectionPass)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessTable300(benchmark::State &state)
{
    QTemporaryDir proc;
    // Process numbers 2 to 301. Each stat line names 1 as the parent, which has no folder here.
    for (int pid = 2; pid < 302; ++pid) {
        const QString base = proc.filePath(QString::number(pid)) + u'/';
        writeFile(base + QStringLiteral("stat"), QByteArray::number(pid) + " (program) S 1 1 1 0 -1\n");
        writeFile(base + QStringLiteral("comm"), "program\n");
        writeFile(base + QStringLiteral("cgroup"),
            "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.App" + QByteArray::number(pid)
                + "-1.scope\n");
        writeFile(base + QStringLiteral("environ"), QByteArray("HOME=/home/u\0LANG=C.UTF-8\0PATH=/usr/bin:/bin\0", 44).repeated(20));
        // The length is given because the text holds zero bytes, at the first of which QByteArray
        // would otherwise stop: 17 bytes for the path and its zero, 7 for the flag and its zero.
        writeFile(base + QStringLiteral("cmdline"), QByteArray("/usr/bin/program\0--flag\0", 24));
        // Comes after the writes because writeFile creates the folder and link does not. The
        // target need not exist for the link to be made.
        QFile::link(QStringLiteral("/usr/bin/program"), base + QStringLiteral("exe"));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessTable::userProcesses(proc.path()));
}
BENCHMARK(BM_ProcessTable300)->Unit(benchmark::kMillisecond);

void BM_ShareableContent100Windows(benchmark::State &state)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // released.
        xcb_disconnect(c);
        state.SkipWithError("no X display (run under scripts/test-env)");
        return;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Creates the atom if the server does not know it yet, and gives 0 when no reply comes. Each
    // call waits for the server, which does not matter before the timed loop.
    const auto atom = [&](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const uint32_t value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    };
    const uint32_t pidAtom = atom("_NET_WM_PID"), nameAtom = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING"),
                   clientList = atom("_NET_CLIENT_LIST");
    std::vector<uint32_t> windows;
    for (int i = 0; i < 100; ++i) {
        const uint32_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(i * 10), int16_t(i * 5), 640, 480, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const uint32_t pid = uint32_t(getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        const QByteArray title = "Window " + QByteArray::number(i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, nameAtom, utf8, 8, uint32_t(title.size()), title.constData());
        // WM_CLASS holds two strings, the instance and the class, each ended by a zero byte: 5 + 5
        // = 10.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 10, "game\0Game\0");
        xcb_map_window(c, window);
        windows.push_back(window);
    }
    // Written by the benchmark itself, so the list does not depend on a window manager. It follows
    // the loop because it names windows that have to exist.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, clientList, XCB_ATOM_WINDOW, 32, uint32_t(windows.size()), windows.data());
    // xcb buffers requests. Waiting for this reply sends them and shows that the server has
    // handled them, so the first timed read finds all 100 windows.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    for (auto _ : state)
        benchmark::DoNotOptimize(ShareableContent::current(false));

    // The property belongs to the root window and would outlast this connection, leaving a list of
    // windows that are gone. It is removed before they are destroyed.
    xcb_delete_property(c, screen->root, clientList);
    for (const uint32_t window : windows)
        xcb_destroy_window(c, window);
    // Makes the server carry out the clean-up before the connection closes, as requests still in
    // the buffer could be lost.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}
BENCHMARK(BM_ShareableContent100Windows)->Unit(benchmark::kMillisecond);

// 8,000 entries: 1,500 desktop entries in an application folder (one in
// five a game), a Steam library of 500 manifests, and a games folder of
// nested installs holding the rest.
void BM_CatalogScan8000(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString apps = folder.filePath(QStringLiteral("applications"));
    for (int i = 0; i < 1500; ++i) {
        writeFile(apps + QStringLiteral("/org.example.App%1.desktop").arg(i),
            "[Desktop Entry]\nType=Application\nName=App " + QByteArray::number(i)
                + "\nExec=app\nCategories=" + QByteArray(i % 5 ? "Utility;" : "Game;") + "\nName[de]=Anwendung\nComment=Something to do\n");
    }
    const QString library = folder.filePath(QStringLiteral("Steam/steamapps"));
    for (int i = 1; i <= 500; ++i)
        writeFile(library + QStringLiteral("/appmanifest_%1.acf").arg(i),
            "\"AppState\"\n{\n\t\"appid\"\t\t\"" + QByteArray::number(i) + "\"\n\t\"name\"\t\t\"Game " + QByteArray::number(i) + "\"\n}\n");
    const QString games = folder.filePath(QStringLiteral("Games"));
    int entries = 1500 + 500;
    // A full install adds 23 entries: its folder, 20 files, the data folder and a desktop entry.
    // From 2,000, 260 of them reach 7,980, and a last one with 18 files ends the loop.
    for (int g = 0; entries < 8000; ++g) {
        const QString install = games + QStringLiteral("/Game %1").arg(g);
        ++entries;
        for (int f = 0; f < 20 && entries < 7999; ++f, ++entries)
            writeFile(install + QStringLiteral("/data/file%1.bin").arg(f), "x");
        ++entries; // the data folder
        writeFile(install + QStringLiteral("/game.%1.desktop").arg(g), "[Desktop Entry]\nType=Application\nName=Installed\n");
        ++entries;
    }
    // The manifests lie one level below the Steam root given here, in steamapps.
    const std::vector<GameDiscoveryRoot> roots {{apps, false, 2}, {folder.filePath(QStringLiteral("Steam")), true, 4}, {games, true, 4}};
    std::size_t found = 0;
    for (auto _ : state) {
        const GameCatalogResult result = GameCatalogScanner::scan(roots, GameCatalogScanner::defaultEntryLimit);
        found = result.games.size();
        // Keeps the compiler from dropping work whose result is otherwise used only for its size.
        benchmark::DoNotOptimize(result);
    }
    state.counters["games"] = double(found);
}
BENCHMARK(BM_CatalogScan8000)->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of BENCHMARK_MAIN because the detection pass processes events, which needs
// an application object that lives until the benchmarks are done.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
