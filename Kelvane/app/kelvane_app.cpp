#include "Kelvane/app/kelvane_app.h"

#include "Kelvane/app/app_delegate.h"
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/window_router.h"

#include <QPointer>
#include <QWindow>

namespace {

// The model's way to bring up the clip library: the router's "clips"
// window. Installed at start-up rather than when the panel first shows, so
// the "openClips" hotkey works before anyone opened the panel.
struct ClipsWindowOpener
{
    static void attach(AppModel &model, WindowRouter &router)
    {
        // The model outlives the router.
        model.setOpenClipsWindow([router = QPointer<WindowRouter>(&router)] {
            if (router)
                router->open(QString::fromLatin1(WindowRouter::clips));
        });
    }
};

} // namespace

KelvaneSharedScenes::KelvaneSharedScenes(ServiceGraph services, bool workspaceMode)
    : m_services(std::move(services))
    , m_shell(std::make_unique<ShellContext>(*m_services.model))
    , m_router(std::make_unique<WindowRouter>(*m_shell, workspaceMode))
    , m_delegate(std::make_unique<AppDelegate>(workspaceMode))
{
    ClipsWindowOpener::attach(*m_services.model, *m_router);
    // The icon controller's folder chooser: a folder dialog of the shell's.
    m_services.model->icons().setFolderChooser(m_shell->dialogs()->folderChooser());
    m_delegate->applicationDidFinishLaunching();
}

KelvaneSharedScenes::~KelvaneSharedScenes() = default;

KelvaneApp::KelvaneApp()
    : KelvaneApp(makeStartedModel())
{ }

KelvaneApp::KelvaneApp(ServiceGraph services)
    : m_scenes(std::move(services), false)
{ }

KelvanePreviewApp::KelvanePreviewApp()
    : KelvanePreviewApp(makeStartedModel())
{ }

KelvanePreviewApp::KelvanePreviewApp(ServiceGraph services)
    : m_scenes(std::move(services), true)
{
    m_scenes.router().open(QString::fromLatin1(WindowRouter::workspace));
}
