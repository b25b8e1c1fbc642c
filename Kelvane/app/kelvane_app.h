#pragma once

#include "Kelvane/app/service_graph.h"

#include <QObject>

#include <memory>

class AppDelegate;
class AppModel;
class ShellContext;
class WindowRouter;

// What both applications build and hold for the life of the process: the
// service graph, the shell every window shares, the window router and the
// application delegate (its policy set at once, before any window maps).
// The model's "open clips" action opens the router's "clips" window from
// the start, so the hotkey works before any panel was shown.
class KelvaneSharedScenes final
{
public:
    KelvaneSharedScenes(ServiceGraph services, bool workspaceMode);
    ~KelvaneSharedScenes();

    KelvaneSharedScenes(const KelvaneSharedScenes &) = delete;
    KelvaneSharedScenes &operator=(const KelvaneSharedScenes &) = delete;

    AppModel &model() const { return *m_services.model; }
    ShellContext &shell() const { return *m_shell; }
    WindowRouter &router() const { return *m_router; }
    AppDelegate &delegate() const { return *m_delegate; }

    // Where the program plugs in the tray item and the game overlay
    // controller: held here, they go before the windows, the shell and the
    // model they use.
    void setMenuBarExtra(std::unique_ptr<QObject> item) { m_menuBarExtra = std::move(item); }
    QObject *menuBarExtra() const { return m_menuBarExtra.get(); }
    void setGameOverlay(std::unique_ptr<QObject> controller) { m_gameOverlay = std::move(controller); }
    QObject *gameOverlay() const { return m_gameOverlay.get(); }

private:
    ServiceGraph m_services;
    std::unique_ptr<ShellContext> m_shell;
    std::unique_ptr<WindowRouter> m_router;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QObject> m_menuBarExtra;
    std::unique_ptr<QObject> m_gameOverlay;
};

// The tray application (workspace mode off): an accessory, no workspace
// window.
class KelvaneApp final
{
public:
    // Over makeStartedModel().
    KelvaneApp();
    explicit KelvaneApp(ServiceGraph services);

    KelvaneSharedScenes &scenes() { return m_scenes; }

private:
    KelvaneSharedScenes m_scenes;
};

// The application with the workspace window (workspace mode on): a regular
// application whose "workspace" window opens first at launch.
class KelvanePreviewApp final
{
public:
    // Over makeStartedModel().
    KelvanePreviewApp();
    explicit KelvanePreviewApp(ServiceGraph services);

    KelvaneSharedScenes &scenes() { return m_scenes; }

private:
    KelvaneSharedScenes m_scenes;
};
