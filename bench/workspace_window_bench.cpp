// The workspace window as the user meets it: the real model and the shell's
// QML engine, offscreen.
//
// - first frame: from asking the shell for the window until its first frame
//   is drawn (1320 x 850, its default size); target 400 ms.
// - page switch: a sidebar page chosen until the next frame shows it; for
//   orientation.
//
// Each figure is the median of a few runs. Needs a session bus and an X
// display for the model's services: run it in scripts/test-env.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "Kelvane/ui/workspace/workspace_shell.h"
#include "platform/core/notification_center.h"
#include "platform/core/user_defaults.h"
#include "tests/app/fake_capture_control.h"
#include "tests/app/fake_permissions.h"

#include "bench/bench_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// The model as the service graph builds it, over a fake capture engine.
struct Program
{
    Program()
        : defaults(root.filePath(QStringLiteral("settings.conf")))
    {
        const QString clips = root.filePath(QStringLiteral("Clips"));
        QDir().mkpath(clips);
        AppModel::Services services;
        services.settings = std::make_unique<SettingsStore>(defaults, std::make_unique<OutputFolderAccess>(defaults, clips));
        services.permissions = std::make_unique<PermissionsManager>(fakePermissionPlatform([] { return true; }));
        services.capture = std::make_unique<FakeCaptureControl>();
        services.notifications = std::make_unique<NotificationManager>();
        services.games = std::make_unique<GameDetector>(GameDetector::Sources::system(), &defaults, GameSessionOptions {}, workspace);
        services.hotkeys = std::make_unique<HotkeyManager>();
        services.metadata = std::make_unique<ClipMetadataStore>(root.filePath(QStringLiteral("Support")));
        model = std::make_unique<AppModel>(std::move(services));
        shell = std::make_unique<ShellContext>(*model);
    }

    QTemporaryDir root;
    UserDefaults defaults;
    NotificationCenter workspace;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ShellContext> shell; // goes before the model
};

// Milliseconds from `action` until the window's next frame is drawn.
double untilNextFrame(QQuickWindow &window, const std::function<void()> &action)
{
    bool drawn = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { drawn = true; });
    QElapsedTimer timer;
    timer.start();
    action();
    window.update();
    BenchTools::waitFor([&] { return drawn; }, 10'000);
    QObject::disconnect(connection);
    return drawn ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

void settle()
{
    BenchTools::waitFor([] { return false; }, 100);
}

} // namespace

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.*=false"));
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    Program program;

    constexpr int runs = 7;
    const QStringList titles = WorkspaceShell::pageTitles();
    std::vector<double> firstFrames;
    std::map<int, std::vector<double>> switches;
    for (int run = 0; run < runs; ++run) {
        bool drawn = false;
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QQuickView> view
            = program.shell->makeView(QStringLiteral("workspace"), QUrl(QString::fromLatin1(ShellViews::MacWorkspaceView)));
        QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] { drawn = true; });
        view->resize(1320, 850);
        view->show();
        BenchTools::waitFor([&] { return drawn; }, 10'000);
        firstFrames.push_back(drawn ? double(timer.nsecsElapsed()) / 1e6 : -1);
        settle();

        auto *shell = view->rootObject()->property("workspace").value<WorkspaceShell *>();
        // Each page from the one before it, then back to Capture.
        for (int index = 1; index <= int(titles.size()); ++index) {
            const int page = index % int(titles.size());
            switches[page].push_back(untilNextFrame(*view, [&] { shell->selectPageIndex(page); }));
            settle();
        }
        view.reset();
        settle();
    }

    const double firstFrame = BenchTools::median(firstFrames);
    std::printf("workspace window (median of %d runs)\n", runs);
    std::printf("  first frame:         %7.1f ms (target 400 ms) %s\n", firstFrame, firstFrame >= 0 && firstFrame <= 400 ? "ok" : "OVER");
    // The first window of a process also compiles the views' QML.
    std::printf("  first frame, cold:   %7.1f ms (target 400 ms) %s\n", firstFrames.front(),
        firstFrames.front() >= 0 && firstFrames.front() <= 400 ? "ok" : "OVER");
    for (auto &[page, times] : switches)
        std::printf("  switch to %-14s %7.1f ms\n", qPrintable(titles[page] + u':'), BenchTools::median(times));
    program.shell.reset();
    return 0;
}
