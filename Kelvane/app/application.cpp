#include "Kelvane/app/application.h"

#include "Kelvane/app/app_delegate.h"
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/game_overlay_panel.h"
#include "Kelvane/app/kelvane_app.h"
#include "Kelvane/app/menu_bar_extra.h"
#include "Kelvane/app/process_setup.h"
#include "Kelvane/app/quit_controller.h"
#include "Kelvane/app/release_updater.h"
#include "Kelvane/app/service_graph.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/app/single_instance.h"
#include "Kelvane/base/log.h"
#include "Kelvane/clips/clip_metadata_store.h"

#include <QApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <thread>

namespace {

// After the start-up work queued behind the first turn of the event loop.
constexpr int panelPrepareDelay = 1000;

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the loop quits on the main thread.
    [[maybe_unused]] auto written = write(g_signalPipe[1], &byte, 1);
}

// SIGTERM (a relaunched copy asking this one to go) and SIGINT take the one
// quit road, so shut-down work runs as for an ordinary quit.
void quitOnTerminationSignals(QApplication &app, std::function<void()> requestQuit)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        qCWarning(Log::app) << "Could not watch termination signals";
        return;
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [requestQuit = std::move(requestQuit)] {
        char byte;
        [[maybe_unused]] auto n = read(g_signalPipe[0], &byte, 1);
        qCInfo(Log::app) << "Termination requested";
        requestQuit();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The delegate's answer, as the quit road asks it.
bool permitsTermination()
{
    return AppDelegate::applicationShouldTerminate() == AppDelegate::TerminateReply::terminateNow;
}

} // namespace

void finishSaveBeforeQuit(AppModel &model, std::chrono::milliseconds bound)
{
    if (!model.isSavingClip())
        return;
    qCInfo(Log::app) << "Finishing the clip being saved before quitting";
    // Only the writer's result is awaited here: no input and no hotkeys.
    QEventLoop loop;
    QObject::connect(&model, &AppModel::isSavingClipChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    // The clip's game name went into the metadata just now.
    model.metadata().flush();
}

void finishSaveWithoutEventLoop(AppModel &model, std::chrono::milliseconds bound)
{
    if (!model.isSavingClip())
        return;
    // The write runs on its own queue; its report comes to the model as a
    // posted call, delivered here so the clip is listed and named.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (model.isSavingClip() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    model.metadata().flush();
}

int runApplication(int &argc, char **argv, bool workspace)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QApplication::setDesktopFileName(QStringLiteral("app.kelvane.Kelvane"));
    // Closing the last window does not quit: the tray item stays.
    QApplication::setQuitOnLastWindowClosed(false);

    std::optional<KelvaneApp> trayApp;
    std::optional<KelvanePreviewApp> previewApp;
    KelvaneSharedScenes &scenes = workspace ? previewApp.emplace().scenes() : trayApp.emplace().scenes();
    AppModel *const model = &scenes.model();
    ShellContext &shell = scenes.shell();
    DialogService &dialogs = *shell.dialogs();
    model->updates().setConfirmationDialog(dialogs.confirmationDialog());

    QuitController quit(*model, permitsTermination);
    model->updates().setUpdaterFactory(
        ReleaseUpdater::factory(dialogs, model->settings().defaults(), [&quit] { quit.request(QuitController::Source::user); }));
    QObject::connect(&shell, &ShellContext::quitRequested, &quit, [&quit] { quit.request(QuitController::Source::user); });
    quitOnTerminationSignals(app, [&quit] { quit.request(QuitController::Source::terminationSignal); });
    // Logging out: refuse only what the quit road would refuse.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit, [](QSessionManager &manager) {
        if (!permitsTermination())
            manager.cancel();
    });
    // A relaunched copy waits for a clip this copy is still writing.
    QObject::connect(model, &AppModel::isSavingClipChanged, model, [model] { SingleInstance::setSaving(model->isSavingClip()); });
    // Quits that bypass the road (the session manager's) still finish the clip.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, model, [model] { finishSaveBeforeQuit(*model, std::chrono::seconds(60)); });
    // Losing the display ends the process from inside Qt, with no way back to
    // the event loop: the clip being written is finished there.
    ProcessSetup::setDisplayLossWork([model] { finishSaveWithoutEventLoop(*model, std::chrono::seconds(20)); });
    const auto forgetDisplayLossWork = qScopeGuard([] { ProcessSetup::setDisplayLossWork({}); });

    auto overlay = std::make_unique<GameOverlayController>(*model);
    GameOverlayController *const overlayController = overlay.get();
    overlay->setActivationPolicyAccess({.current = [&scenes] { return scenes.delegate().activationPolicy(); },
        .set = [&scenes](AppDelegate::ActivationPolicy policy) { return scenes.delegate().setActivationPolicy(policy); }});
    overlay->setDialogBlocksHide([&dialogs, overlayController] {
        return dialogs.sheetAttachedTo(overlayController->panel()) || dialogs.fileDialogOpen() || QGuiApplication::modalWindow();
    });
    overlay->setPanelFactory([&shell, &dialogs] {
        auto panel = std::make_unique<GameOverlayPanel>(&shell.engine());
        shell.setRoot(*panel, QUrl(QString::fromLatin1(ShellViews::GameOverlayWorkspaceView)));
        panel->sheetAttached = [&dialogs, window = panel.get()] { return dialogs.sheetAttachedTo(window); };
        dialogs.setWindowToStayAbove(panel.get());
        return panel;
    });
    scenes.setGameOverlay(std::move(overlay));

    auto tray = std::make_unique<MenuBarExtra>(
        *model, [&shell] { return shell.makeView(QStringLiteral("menubar"), QUrl(QString::fromLatin1(ShellViews::MenuBarPanel))); },
        [&dialogs] { return dialogs.anyOpen(); });
    MenuBarExtra *const menuBar = tray.get();
    scenes.setMenuBarExtra(std::move(tray));
    menuBar->start();
    // The panel's view is made once start-up has settled, not on the first
    // click, which then only shows it.
    if (menuBar->hasTray())
        QTimer::singleShot(panelPrepareDelay, menuBar, &MenuBarExtra::preparePanel);

    qCInfo(Log::app) << "Ombrix started" << (workspace ? "with the workspace window" : "as a tray application");
    const int status = QApplication::exec();
    qCInfo(Log::app) << "Ombrix quit";
    return status;
}
