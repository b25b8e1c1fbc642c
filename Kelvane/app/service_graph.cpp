#include "Kelvane/app/service_graph.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/dock_icon_publisher.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/log.h"
#include "Kelvane/capture/capture_engine.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/games/game_session_options.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "platform/core/user_defaults.h"
#include "platform/screen/workspace_events.h"

#include <QTimer>

ServiceGraph::ServiceGraph() = default;
ServiceGraph::ServiceGraph(ServiceGraph &&) noexcept = default;
ServiceGraph &ServiceGraph::operator=(ServiceGraph &&) noexcept = default;
ServiceGraph::~ServiceGraph() = default;

ServiceGraph makeStartedModel()
{
    ServiceGraph graph;
    graph.defaults = std::make_unique<UserDefaults>();
    graph.workspace = std::make_unique<WorkspaceEvents>();
    UserDefaults &defaults = *graph.defaults;

    AppModel::Services services;
    // The store makes its own clips-folder access, with the default folder
    // as the fallback.
    services.settings = std::make_unique<SettingsStore>(defaults);
    services.permissions = std::make_unique<PermissionsManager>();
    services.capture = std::make_unique<CaptureEngineControl>(std::make_unique<CaptureEngine>());
    services.hotkeys = std::make_unique<HotkeyManager>();
    services.notifications = std::make_unique<NotificationManager>();
    services.games = std::make_unique<GameDetector>(
        GameDetector::Sources::system(), &defaults, GameSessionOptions::load(defaults), graph.workspace->center());
    // The game catalogue and the metadata store are the model's defaults.
    services.launchAtLogin = std::make_unique<LaunchAtLogin>();
    graph.model = std::make_unique<AppModel>(std::move(services));

    // Windows may be built before this runs; they cope with a model that
    // has not started.
    AppModel *const model = graph.model.get();
    // The icons first, so the first windows and the taskbar helper get the
    // user's palette before buffering starts.
    QTimer::singleShot(0, model, [model] {
        if (const auto installed = DockTileHelper::install(); !installed)
            qCWarning(Log::app).noquote() << "The taskbar icon helper is not set to start at login:" << installed.error();
        else if (const auto started = DockTileHelper::startForThisSession(QDBusConnection::sessionBus()); !started)
            qCWarning(Log::app).noquote() << "The taskbar icon helper did not start:" << started.error();
        model->icons().start();
        model->start();
    });
    return graph;
}
