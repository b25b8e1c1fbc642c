// The workspace's library page over a large library, as the user meets it:
// the real model (its clip store has listed 10,000 clips of a folder, a
// fifth of them favourites) and the shell's QML engine, offscreen.
//
// - first frame: from asking the shell for a window showing the page until
//   its first frame is drawn (1100 x 760); target 300 ms. The page makes
//   cards only for the rows it shows: the count of cards made is printed
//   beside the cards that fit.
// - search keystroke: one character added to the search text, the sections
//   and rows made again, until the next frame; printed for reference.
//
// Each figure is the median of a few runs. Needs a session bus and an X
// display for the model's services: run it in scripts/test-env.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "Kelvane/ui/workspace/library_page_model.h"
#include "platform/core/notification_center.h"
#include "platform/core/user_defaults.h"
#include "tests/app/fake_capture_control.h"
#include "tests/app/fake_permissions.h"

#include "bench/bench_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int clipCount = 10000;
constexpr QSize windowSize(1100, 760);

// The page as a workspace window holds it: inside the product's appearance.
const QByteArray hostQml = R"(import QtQuick
import Ombrix.Views
Item {
    id: root
    required property AppModel appModel
    required property ShellContext shell
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel
        MacLibraryWorkspaceView {
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    }
}
)";

// 10,000 names for one small real clip: hard links, so the folder costs
// the disk one file.
bool makeFolder(const QString &folder)
{
    const QString original = BenchTools::folder(QStringLiteral("ombrix-library-page.mp4"));
    if (!QFile::exists(original)
        && !BenchTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=1", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
            "aac", "-shortest", original}))
        return false;
    QDir().mkpath(folder);
    const QDateTime start(QDate(2025, 3, 9), QTime(21, 0));
    for (int i = 0; i < clipCount; ++i) {
        const QString name = Clip::filename(start.addSecs(i), QStringLiteral("Game %1").arg(i % 30));
        std::error_code error;
        std::filesystem::create_hard_link(
            QFile::encodeName(original).toStdString(), QFile::encodeName(QDir(folder).filePath(name)).toStdString(), error);
        if (error)
            return false;
    }
    return true;
}

// The model as the service graph builds it, over a fake capture engine.
struct Library
{
    Library()
        : defaults(root.filePath(QStringLiteral("settings.conf")))
        , clipsFolder(root.filePath(QStringLiteral("Clips")))
    {
        if (!makeFolder(clipsFolder))
            return;
        AppModel::Services services;
        services.settings = std::make_unique<SettingsStore>(defaults, std::make_unique<OutputFolderAccess>(defaults, clipsFolder));
        services.permissions = std::make_unique<PermissionsManager>(fakePermissionPlatform([] { return true; }));
        services.capture = std::make_unique<FakeCaptureControl>();
        services.notifications = std::make_unique<NotificationManager>();
        services.games = std::make_unique<GameDetector>(GameDetector::Sources::system(), &defaults, GameSessionOptions {}, workspace);
        services.hotkeys = std::make_unique<HotkeyManager>();
        services.metadata = std::make_unique<ClipMetadataStore>(root.filePath(QStringLiteral("Support")));
        model = std::make_unique<AppModel>(std::move(services));

        bool listed = false;
        model->clips().refresh([&](ClipStore::RefreshOutcome) { listed = true; });
        BenchTools::waitFor([&] { return listed; }, 600'000);
        const QList<Clip> &clips = model->clips().clips();
        for (qsizetype i = 0; i < clips.size(); i += 5)
            model->metadata().toggleFavorite(clips[i].url);
        shell = std::make_unique<ShellContext>(*model);

        QFile host(root.filePath(QStringLiteral("LibraryPageHost.qml")));
        if (host.open(QIODevice::WriteOnly))
            host.write(hostQml);
        hostUrl = QUrl::fromLocalFile(host.fileName());
    }

    bool ready() const { return model && model->clips().clips().size() == clipCount; }

    QTemporaryDir root;
    UserDefaults defaults;
    QString clipsFolder;
    NotificationCenter workspace;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ShellContext> shell; // goes before the model
    QUrl hostUrl;
};

int countCards(QQuickItem *item)
{
    if (!item)
        return 0;
    int count = item->objectName() == QLatin1String("clipCard") ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        count += countCards(child);
    return count;
}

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

} // namespace

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.*=false"));
    av_log_set_level(AV_LOG_FATAL);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    Library library;
    if (!library.ready()) {
        std::fprintf(stderr, "The library of %d clips could not be made\n", clipCount);
        return 1;
    }

    constexpr int runs = 5;
    std::vector<double> firstFrames;
    std::vector<double> keystrokes;
    int cardsMade = 0;
    int cardsShown = 0;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<QQuickView> view;
        bool drawn = false;
        QElapsedTimer timer;
        timer.start();
        view = library.shell->makeView(QStringLiteral("workspace"), library.hostUrl);
        QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] { drawn = true; });
        view->resize(windowSize);
        view->show();
        BenchTools::waitFor([&] { return drawn; }, 10'000);
        firstFrames.push_back(drawn ? double(timer.nsecsElapsed()) / 1e6 : -1);
        if (!view->rootObject()) {
            std::fprintf(stderr, "The page did not load\n");
            return 1;
        }
        cardsMade = countCards(view->rootObject());

        auto *page = view->rootObject()->findChild<LibraryPageModel *>(QStringLiteral("libraryPageModel"));
        // Rows of cards that reach into the window below the page's heading
        // and toolbar (about 200 px) and the favourites' eyebrow.
        const double cardHeight = page->cardWidth() * 9 / 16 + 100;
        cardsShown = int((windowSize.height() - 230) / (cardHeight + page->spacing()) + 1) * page->columns();

        // "Game 1" then "Game 12": each keystroke re-sections the whole library.
        page->setSearch(QStringLiteral("Game 1"));
        BenchTools::waitFor([] { return false; }, 100);
        keystrokes.push_back(untilNextFrame(*view, [&] { page->setSearch(QStringLiteral("Game 12")); }));
        view.reset();
        BenchTools::waitFor([] { return false; }, 100);
    }

    const double firstFrame = BenchTools::median(firstFrames);
    std::printf("library page over %d clips (median of %d runs)\n", clipCount, runs);
    std::printf("  first frame:       %7.1f ms (target 300 ms) %s\n", firstFrame, firstFrame >= 0 && firstFrame <= 300 ? "ok" : "OVER");
    std::printf("  clip cards made:   %7d (about %d fit in the window)\n", cardsMade, cardsShown);
    std::printf("  search keystroke:  %7.1f ms to the next frame\n", BenchTools::median(keystrokes));
    library.shell.reset();
    return 0;
}
