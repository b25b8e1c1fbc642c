#include "Kelvane/app/shell_context.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/clip_poster_provider.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/game_icon_provider.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/log.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>

namespace {

void logErrors(const QList<QQmlError> &errors)
{
    for (const QQmlError &error : errors)
        qCWarning(Log::app).noquote() << error.toString();
}

} // namespace

ShellContext::ShellContext(AppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
    // QML's complaints go to our log, not to stderr.
    m_engine.setOutputWarningsToStandardError(false);
    connect(&m_engine, &QQmlEngine::warnings, this, &logErrors);
    // The views' module lives in the resources; Qt 6.4 does not look there by itself.
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Clip posters for every view ("image://poster/..."); the engine owns it.
    m_engine.addImageProvider(QLatin1String(ClipPosterProvider::name), new ClipPosterProvider(m_model.clips()));
    // Application icons of the games views ("image://gameicon/...").
    m_engine.addImageProvider(QLatin1String(GameIconProvider::name), new GameIconProvider());
    // Handed to QML, never owned by it.
    m_dialogs = std::make_unique<DialogService>(m_engine);
    const auto themeDialogs = [this] { m_dialogs->setPalette(DialogService::paletteFor(m_model.settings().appearance().palette())); };
    themeDialogs();
    connect(&m_model.settings(), &SettingsStore::appearanceChanged, this, themeDialogs);
    for (QObject *shared : {static_cast<QObject *>(&m_model), static_cast<QObject *>(this), static_cast<QObject *>(m_dialogs.get())})
        QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
}

ShellContext::~ShellContext() = default;

std::unique_ptr<QQuickView> ShellContext::makeView(const QString &identifier, const QUrl &rootUrl, const QVariantMap &extra)
{
    auto view = std::make_unique<QQuickView>(&m_engine, nullptr);
    // Read by the xcb platform when it creates the native window.
    view->setProperty("_q_xcb_wm_window_role", identifier.toUtf8());
    setRoot(*view, rootUrl, extra);
    return view;
}

bool ShellContext::setRoot(QQuickView &view, const QUrl &rootUrl, const QVariantMap &extra)
{
    if (view.engine() != &m_engine) {
        qCWarning(Log::app).noquote() << "The view for" << rootUrl.toString() << "is not on the shell's engine";
        return false;
    }
    view.setResizeMode(QQuickView::SizeRootObjectToView);

    QVariantMap properties = extra;
    properties.insert(QStringLiteral("appModel"), QVariant::fromValue(&m_model));
    properties.insert(QStringLiteral("shell"), QVariant::fromValue(this));

    // The component is made here rather than by the view, whose errors
    // would go to stderr.
    QQmlComponent component(&m_engine, rootUrl, QQmlComponent::PreferSynchronous);
    if (!component.isReady()) {
        qCWarning(Log::app).noquote() << "The view" << rootUrl.toString() << "did not load";
        logErrors(component.errors());
        return false;
    }
    // Step by step: Qt 6.4's createWithInitialProperties leaks the root it
    // refuses for an unset required property.
    std::unique_ptr<QObject> root(component.beginCreate(m_engine.rootContext()));
    if (root) {
        // A property the root lacks is an error, but the root is usable.
        component.setInitialProperties(root.get(), properties);
        const qsizetype errors = component.errors().size();
        component.completeCreate();
        // Completion fails for a required property left unset: no root.
        if (component.errors().size() > errors)
            root.reset();
    }
    if (component.isError())
        logErrors(component.errors());
    if (!root) {
        qCWarning(Log::app).noquote() << "The view" << rootUrl.toString() << "could not be made";
        return false;
    }
    auto *item = qobject_cast<QQuickItem *>(root.get());
    if (!item) {
        qCWarning(Log::app).noquote() << "The view" << rootUrl.toString() << "is not an Item";
        return false;
    }
    root.release();
    // Without the component: the view would drop a root whose component
    // reported an error, even one it could make.
    view.setContent(rootUrl, nullptr, item);
    return true;
}

void ShellContext::openWindow(const QString &identifier)
{
    Q_EMIT windowRequested(identifier);
}

void ShellContext::openPlayer(const QUrl &url)
{
    Q_EMIT playerRequested(url);
}

void ShellContext::requestQuit()
{
    Q_EMIT quitRequested();
}
