/*
 * Draws the product icon for the current appearance and hands it to the window icon callback and
 * the desktop shortcut, while the appearance itself goes to the publishing callback. start()
 * refreshes directly; later appearance changes pass through scheduleRefresh() and the timer into
 * refresh(), which stops early when the style is unchanged. The drawn image and its style are
 * stored as a pair. Creating a shortcut is a separate path that draws its own image and leaves
 * that pair alone.
 */
#include "Kelvane/app/application_icon_controller.h"

#include "Kelvane/app/desktop_shortcut.h"
#include "Kelvane/app/settings_store.h"
#include "platform/core/continuous_timer.h"
#include "theme/appearance_settings.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

ApplicationIconController::ApplicationIconController(SettingsStore &settings, std::unique_ptr<DesktopShortcut> desktop, QString target,
    PublishDock publishDock, ApplyDock applyDock, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_desktop(std::move(desktop))
    , m_target(std::move(target))
    , m_publishDock(std::move(publishDock))
    , m_applyDock(std::move(applyDock))
    , m_updateTimer(new ContinuousTimer(this))
{ }

ApplicationIconController::~ApplicationIconController() = default;

ApplicationIconController::ApplyDock ApplicationIconController::defaultApplyDock()
{
    return [](const ProductIconImage &image) {
        // The cast gives null without an application object and also under a plain
        // QCoreApplication; the image is then ignored.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::setWindowIcon(image.icon());
    };
}

bool ApplicationIconController::isUpdatePending() const
{
    return m_updateTimer->isActive();
}

void ApplicationIconController::start()
{
    if (m_hasStarted)
        return;
    m_hasStarted = true;
    Q_EMIT hasStartedChanged();

    refresh();

    // Windows made while the program was still starting get the icon again
    // once the event loop runs.
    QTimer::singleShot(0, this, [this] {
        // Empty when the first drawing failed.
        if (m_currentImage)
            m_applyDock(*m_currentImage);
    });
    // The helper keeps the final appearance even when its last change was
    // still settling.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ApplicationIconController::flushDockAppearance);
    connect(&m_settings, &SettingsStore::appearanceChanged, this, &ApplicationIconController::scheduleRefresh);
}

void ApplicationIconController::scheduleRefresh()
{
    // With the default 180 ms, changes at 0, 100 and 200 ms end in one refresh at about 380 ms.
    m_updateTimer->start(m_settleDelay, [this] { refresh(); });
}

void ApplicationIconController::refresh()
{
    const ProductIconStyle style(m_settings.appearance());
    // No style is stored before the first successful drawing, so that call cannot stop here.
    if (m_lastStyle && *m_lastStyle == style)
        return;
    auto image = ProductIconRenderer::applicationImage(style);
    // The old style stays stored on failure, so a later call with the same new style tries again.
    if (!image)
        return;
    // Both members are set before either signal, so a slot reading them finds a matching image and
    // style.
    m_currentImage = std::move(*image);
    m_lastStyle = style;
    Q_EMIT currentImageChanged();
    Q_EMIT lastStyleChanged();
    m_applyDock(*m_currentImage);
    m_publishDock(m_settings.appearance());
    m_desktop->sync(m_target, *m_currentImage);
}

void ApplicationIconController::flushDockAppearance()
{
    // Only the helper is brought up to date here; the window icon and the shortcut keep the last
    // drawn image.
    m_updateTimer->cancel();
    m_publishDock(m_settings.appearance());
}

void ApplicationIconController::setFolderChooser(FolderChooser chooser)
{
    m_chooseFolder = std::move(chooser);
}

QUrl ApplicationIconController::desktopFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder);
}

ApplicationIconController::FolderChoice ApplicationIconController::desktopFolderChoice()
{
    return {.title = QStringLiteral("Create Ombrix shortcut"),
        .message = QStringLiteral("Choose Desktop to keep a shortcut in sync with your theme."),
        .acceptLabel = QStringLiteral("Create shortcut"),
        .startFolder = desktopFolder()};
}

void ApplicationIconController::chooseDesktopFolder()
{
    if (!m_chooseFolder)
        return;
    // The answer may come after the controller is gone, so the callback holds a guarded pointer.
    QPointer<ApplicationIconController> self(this);
    m_chooseFolder(desktopFolderChoice(), [self](std::optional<QUrl> folder) {
        if (!self || !folder || !folder->isLocalFile())
            return;
        // Drawn from the settings at answer time, because m_currentImage may lag behind by the
        // settle delay or be empty.
        const auto image = ProductIconRenderer::applicationImage(ProductIconStyle(self->m_settings.appearance()));
        if (!image)
            return;
        if (auto linked = self->m_desktop->connect(folder->toLocalFile(), self->m_target, *image); !linked)
            self->m_desktop->setMessage(DesktopShortcut::describe(linked.error()));
    });
}
