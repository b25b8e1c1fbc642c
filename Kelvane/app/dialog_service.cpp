/*
 * Every dialog kind takes one path: a public method builds the kind's model and passes it with an
 * answer callback to show(), which wraps it in a DialogHost and has showWindow() load the QML view
 * into a window. The model's finished signal drives the way back, first through ended(), which
 * closes the window and drops the host from m_open, then through the callback, which reads the
 * result from the still living model. Failures to load or open go the same way, through a delayed
 * cancel. m_open is the shared record behind the queries and behind restack(), which reapplies the
 * stacking when the window set to stay below the dialogs appears or hides.
 */
#include "Kelvane/app/dialog_service.h"

#include "Kelvane/base/log.h"
#include "platform/desktop/x11_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QUrl alertView(QStringLiteral("qrc:/ombrix/dialogs/AlertView.qml"));
const QUrl folderDialogView(QStringLiteral("qrc:/ombrix/dialogs/FolderDialogView.qml"));
// Qt's save dialog makes a typed name a path without a scheme (a "#" in it
// starts a fragment) and saves nothing on Return: ours takes the name as typed.
const QUrl saveDialogView(QStringLiteral("qrc:/ombrix/dialogs/SaveDialogView.qml"));
// Qt's non-native file dialog takes one file: several need a list of our own.
const QUrl filesDialogView(QStringLiteral("qrc:/ombrix/dialogs/FilesDialogView.qml"));
const QUrl colorDialogView(QStringLiteral("qrc:/ombrix/dialogs/ColorDialogView.qml"));
const QUrl applicationDialogView(QStringLiteral("qrc:/ombrix/dialogs/ApplicationDialogView.qml"));

// Room for a folder's listing with the controls around it.
constexpr QSize fileDialogSize(760, 560);
// Qt's colour dialog: the square picker as wide as the window, the hue
// slider and the inputs under it.
constexpr QSize colorDialogSize(360, 640);
// Room for about six applications before the list scrolls.
constexpr QSize applicationDialogSize(440, 460);
// Kept free around a dialog on a small screen.
constexpr int screenMargin = 48;

// A list because X11Window::setStates takes several states at once; keepAbove() adds or removes
// this one.
const QByteArrayList aboveState {QByteArrayLiteral("_NET_WM_STATE_ABOVE")};

// Picks the screen to centre on: the parent's, else the one under the mouse pointer, else the
// primary one. The pointer can be outside every screen, where screenAt() gives null, hence the
// last step.
QScreen *screenFor(const QWindow *parent)
{
    if (parent && parent->screen())
        return parent->screen();
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

// Qt's non-native dialog is a popup centred in its window; it fills ours.
// Qt Quick takes a window's palette from its private QQuickPalette, whose
// colour properties carry the roles' names.
void applyPalette(QQuickView &view, const QPalette &palette)
{
    // The window's own background is set apart from the palette object, so it follows the theme
    // even when the lookup below finds none.
    view.setColor(palette.color(QPalette::Window));
    auto *target = view.property("palette").value<QObject *>();
    if (!target)
        return;
    // The strings are property names that setProperty() looks up at run time. A misspelt one would
    // give no compile error and leave that role at its default colour.
    static constexpr std::pair<const char *, QPalette::ColorRole> roles[] {{"window", QPalette::Window},
        {"windowText", QPalette::WindowText}, {"base", QPalette::Base}, {"alternateBase", QPalette::AlternateBase},
        {"text", QPalette::Text}, {"button", QPalette::Button}, {"buttonText", QPalette::ButtonText}, {"brightText", QPalette::BrightText},
        {"light", QPalette::Light}, {"midlight", QPalette::Midlight}, {"mid", QPalette::Mid}, {"dark", QPalette::Dark},
        {"shadow", QPalette::Shadow}, {"highlight", QPalette::Highlight}, {"highlightedText", QPalette::HighlightedText},
        {"link", QPalette::Link}, {"linkVisited", QPalette::LinkVisited}, {"toolTipBase", QPalette::ToolTipBase},
        {"toolTipText", QPalette::ToolTipText}, {"placeholderText", QPalette::PlaceholderText}};
    // Every group: a window that is not focused draws with the inactive one.
    const std::pair<const char *, QPalette::ColorGroup> groups[] {
        {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
    for (const auto &[groupName, group] : groups) {
        // The groups are objects of their own under the palette, so each is fetched by name before
        // its roles are written; a missing one is skipped and the others still get their colours.
        auto *colors = target->property(groupName).value<QObject *>();
        if (!colors)
            continue;
        for (const auto &[name, role] : roles)
            colors->setProperty(name, palette.color(group, role));
    }
}

// Makes the popup that open() created follow the window's size. It looks among the view's direct
// children, so it has to run after open(); without a popup it does nothing, and with several the
// last one found is used.
void fillWithPopup(QQuickView &view)
{
    QObject *popup = nullptr;
    for (QObject *child : view.children()) {
        if (child->inherits("QQuickPopup"))
            popup = child;
    }
    if (!popup)
        return;
    // The lambda outlives this call through the two connections below. They end with the popup,
    // their context object, and the QPointer covers a popup that is gone by the time of a resize.
    auto fit = [&view, popup = QPointer(popup)] {
        if (!popup)
            return;
        popup->setProperty("width", view.width());
        popup->setProperty("height", view.height());
    };
    // The size signals fire on changes alone, so the size the window already has is applied once
    // by hand.
    fit();
    QObject::connect(&view, &QWindow::widthChanged, popup, fit);
    QObject::connect(&view, &QWindow::heightChanged, popup, fit);
}

// A save or folder dialog's answer: none for an empty URL.
template<typename Model> std::function<void()> urlAnswer(const Model *model, DialogService::FileAnswer answer)
{
    // The plain model pointer is good here because show() connects this callback with the host as
    // context, and the host is the model's parent and is deleted in a later turn than the one that
    // emits finished.
    return [model, answer = std::move(answer)] {
        if (!answer)
            return;
        const QUrl url = model->selectedUrl();
        answer(url.isEmpty() ? std::nullopt : std::optional(url));
    };
}

// A non-null text does two jobs: it makes showWindow() call the root's open(), and it starts the
// log line when that fails.
const char *const fileDialogNotOpened = "The file dialog did not open (is qml6-module-qt-labs-folderlistmodel installed?):";
const char *const dialogNotOpened = "The dialog did not open:";

} // namespace

// A QQuickItem that is not in a scene has no window, so the result can be null for an item too;
// the dialog is then application-wide.
QWindow *DialogService::windowOf(QObject *anchor)
{
    if (auto *window = qobject_cast<QWindow *>(anchor))
        return window;
    if (auto *item = qobject_cast<QQuickItem *>(anchor))
        return item->window();
    return nullptr;
}

QPalette DialogService::paletteFor(const ProductPalette &palette)
{
    const auto color = [&](ThemeToken token) {
        const ThemeColor &c = palette[token];
        return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    };
    QPalette result;
    const std::pair<QPalette::ColorRole, ThemeToken> roles[] {{QPalette::Window, ThemeToken::background},
        {QPalette::WindowText, ThemeToken::text}, {QPalette::Base, ThemeToken::field}, {QPalette::AlternateBase, ThemeToken::panel},
        {QPalette::Text, ThemeToken::text}, {QPalette::Button, ThemeToken::raised}, {QPalette::ButtonText, ThemeToken::text},
        {QPalette::BrightText, ThemeToken::text}, {QPalette::Light, ThemeToken::raised}, {QPalette::Midlight, ThemeToken::line},
        {QPalette::Mid, ThemeToken::lineStrong}, {QPalette::Dark, ThemeToken::muted}, {QPalette::Shadow, ThemeToken::sidebar},
        {QPalette::Highlight, ThemeToken::accentDeep}, {QPalette::HighlightedText, ThemeToken::text}, {QPalette::Link, ThemeToken::accent},
        {QPalette::LinkVisited, ThemeToken::accent}, {QPalette::ToolTipBase, ThemeToken::raised}, {QPalette::ToolTipText, ThemeToken::text},
        {QPalette::PlaceholderText, ThemeToken::dim}};
    // setColor() without a group writes the active, inactive and disabled colours alike. The
    // disabled exceptions below must therefore come after this loop, or it would overwrite them.
    for (const auto &[role, token] : roles)
        result.setColor(role, color(token));
    // Disabled text is dimmed, as the kit draws it.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        result.setColor(QPalette::Disabled, role, color(ThemeToken::dim));
    return result;
}

DialogService::DialogService(QQmlEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{ }

DialogService::~DialogService()
{
    // The watched window can outlive the service, so its visibility changes are cut off before the
    // list that restack() walks is emptied.
    disconnect(m_stayAboveWatch);
    // The hosts (children) take their windows and models along; nobody is
    // answered.
    m_open.clear();
}

AlertModel *DialogService::showAlert(const AlertModel::Request &alert, QWindow *parent, AlertAnswer answer)
{
    auto *model = new AlertModel(alert);
    // No size and no notOpened text are given: the window takes the size of the alert's content,
    // and no open() is called on its root.
    return show(model, parent, {.source = alertView}, [model, answer = std::move(answer)] {
        if (answer)
            answer(model->chosenButton());
    });
}

AlertModel *DialogService::showTextAlert(const AlertModel::TextRequest &alert, QWindow *parent, TextAlertAnswer answer)
{
    auto *model = new AlertModel(alert);
    return show(model, parent, {.source = alertView}, [model, answer = std::move(answer)] {
        if (answer)
            answer(model->chosenButton(), model->text());
    });
}

FilesDialogModel *DialogService::showFilesDialog(const FilesDialogModel::Request &dialog, QWindow *parent, FilesAnswer answer)
{
    auto *model = new FilesDialogModel(dialog);
    return show(model, parent, {.source = filesDialogView, .size = fileDialogSize, .notOpened = fileDialogNotOpened},
        [model, answer = std::move(answer)] {
            if (answer)
                answer(model->selectedUrls());
        });
}

SaveDialogModel *DialogService::showSaveDialog(const SaveDialogModel::Request &dialog, QWindow *parent, FileAnswer answer)
{
    auto *model = new SaveDialogModel(dialog);
    return show(model, parent, {.source = saveDialogView, .size = fileDialogSize, .notOpened = fileDialogNotOpened},
        urlAnswer(model, std::move(answer)));
}

FolderDialogModel *DialogService::showFolderDialog(const FolderDialogModel::Request &dialog, QWindow *parent, FileAnswer answer)
{
    auto *model = new FolderDialogModel(dialog);
    return show(model, parent, {.source = folderDialogView, .size = fileDialogSize, .notOpened = fileDialogNotOpened},
        urlAnswer(model, std::move(answer)));
}

ColorDialogModel *DialogService::showColorDialog(const ColorDialogModel::Request &dialog, QWindow *parent, ColorAnswer answer)
{
    auto *model = new ColorDialogModel(dialog);
    return show(model, parent, {.source = colorDialogView, .size = colorDialogSize, .notOpened = dialogNotOpened},
        [model, answer = std::move(answer)] {
            if (!answer)
                return;
            // A cancelled dialog is told from a chosen colour by validity: a default QColor is
            // invalid and becomes nullopt, while black or a fully transparent colour is valid and
            // is passed on.
            const QColor color = model->selectedColor();
            answer(color.isValid() ? std::optional(color) : std::nullopt);
        });
}

ApplicationDialogModel *DialogService::showApplicationDialog(
    const ApplicationDialogModel::Request &dialog, QWindow *parent, ApplicationAnswer answer)
{
    auto *model = new ApplicationDialogModel(dialog);
    return show(model, parent, {.source = applicationDialogView, .size = applicationDialogSize, .notOpened = dialogNotOpened},
        [model, answer = std::move(answer)] {
            if (answer)
                answer(model->chosenRow());
        });
}

ColorDialogModel *DialogService::chooseColor(const QString &title, const QColor &color, QObject *parent)
{
    ColorDialogModel *model = showColorDialog({.title = title, .color = color}, windowOf(parent));
    // The model is returned to QML, whose engine could otherwise take it over and garbage-collect
    // it. Its host owns it and deletes it after finished.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

ApplicationIconController::FolderChooser DialogService::folderChooser()
{
    // The returned function may be kept longer than the service, so it holds a QPointer and not a
    // bare this. The null parent makes the folder dialog application-modal.
    return [self = QPointer(this)](const ApplicationIconController::FolderChoice &choice, std::function<void(std::optional<QUrl>)> answer) {
        if (!self)
            return;
        self->showFolderDialog(
            {.title = choice.title, .message = choice.message, .acceptLabel = choice.acceptLabel, .startFolder = choice.startFolder},
            nullptr, std::move(answer));
    };
}

AppUpdateController::ConfirmationDialog DialogService::confirmationDialog()
{
    return [self = QPointer(this)](const AppUpdateController::ConfirmationRequest &request, std::function<void(int)> answer) {
        if (!self) {
            // The same value an alert gives when it ends without a choice, so the asker hears an
            // answer even with the service gone.
            if (answer)
                answer(-1);
            return;
        }
        // The cancel button is found by its label: for buttons "Install", "Cancel" the index is 1,
        // and without such a label indexOf() gives -1. With no focused window the alert is
        // application-wide.
        self->showAlert(
            {
                .title = request.message,
                .message = request.informativeText,
                .buttons = request.buttons,
                .defaultButton = request.defaultButton,
                .cancelButton = int(request.buttons.indexOf(QString::fromUtf8(AppUpdateController::cancelButton))),
            },
            QGuiApplication::focusWindow(), std::move(answer));
    };
}

void DialogService::setWindowToStayAbove(QWindow *window)
{
    if (m_stayAbove == window)
        return;
    // The old window's watch goes first, or its later showing and hiding would still restack the
    // dialogs. Disconnecting an empty connection, as on the first call, does nothing.
    disconnect(m_stayAboveWatch);
    m_stayAbove = window;
    if (window)
        m_stayAboveWatch = connect(window, &QWindow::visibleChanged, this, &DialogService::restack);
    // Dialogs already up are moved at once, since the new window may be visible already and send
    // no change; for null they go back to their own parents.
    restack();
}

bool DialogService::sheetAttachedTo(const QWindow *window) const
{
    // The null check matters: application-wide dialogs have a null parent and would otherwise
    // match a null window. The parent compared is the one the caller gave, even while keepAbove()
    // has made the dialog transient for another window.
    return window && std::ranges::any_of(m_open, [window](const DialogHost *host) { return host->parentWindow() == window; });
}

bool DialogService::fileDialogOpen() const
{
    // The typed model() gives null for a model of another kind, so one such host is enough,
    // whatever alerts are up beside it.
    return std::ranges::any_of(m_open, [](const DialogHost *host) { return !host->model<AlertModel>(); });
}

QList<AlertModel *> DialogService::openAlerts() const
{
    QList<AlertModel *> alerts;
    for (const DialogHost *host : m_open) {
        if (auto *alert = host->model<AlertModel>())
            alerts.append(alert);
    }
    return alerts;
}

DialogHost *DialogService::hostOf(const QObject *dialog) const
{
    const auto found = std::ranges::find_if(m_open, [dialog](const DialogHost *host) { return host->model() == dialog; });
    return found == m_open.end() ? nullptr : *found;
}

// Ties model, host and window together. The host becomes the model's parent, so one deleteLater()
// on the host frees both, and the model is returned before any delayed cancel can run.
template<typename Model> Model *DialogService::show(Model *model, QWindow *parent, const View &view, std::function<void()> answer)
{
    auto *host = new DialogHost(this, parent);
    model->setParent(host);
    host->m_model = model;
    host->m_title = model->title();
    host->m_cancel = [model] { model->cancel(); };
    // Decided at compile time for each model type: one without handleKey() leaves m_takeKey empty,
    // and the host's event filter then lets its keys through to the view.
    if constexpr (requires(Model & m) { m.handleKey(0); })
        host->m_takeKey = [model](int key) { return model->handleKey(key); };
    // In this order: the window goes and the dialog is no longer up before
    // the caller hears the answer.
    connect(model, &Model::finished, host, [this, host] { ended(*host); });
    // Direct connections run in the order they were made, so ended() has finished before this
    // callback starts. It can thus open another dialog without finding the old one in m_open.
    connect(model, &Model::finished, host, std::move(answer));
    showWindow(*host, view);
    return model;
}

void DialogService::showWindow(DialogHost &host, const View &view)
{
    m_open.append(&host);
    // Known as open before its window takes the focus: the tray popup
    // decides on losing it whether a dialog of its own is up.
    Q_EMIT openDialogsChanged();

    auto window = std::make_unique<QQuickView>(&m_engine, nullptr);
    window->setFlags(Qt::Dialog);
    window->setTitle(host.title());
    window->setModality(host.parentWindow() ? Qt::WindowModal : Qt::ApplicationModal);
    window->setTransientParent(host.parentWindow());
    QSize size = view.size;
    // An unset QSize counts as empty, so alerts let the QML root decide the window's size; the
    // other kinds have a fixed starting size that the root is stretched to.
    window->setResizeMode(size.isEmpty() ? QQuickView::SizeViewToRootObject : QQuickView::SizeRootObjectToView);
    // Must come before setSource(), which creates the root object: the view's bindings then find
    // `dialog` set from their first evaluation.
    window->setInitialProperties({{QStringLiteral("dialog"), QVariant::fromValue(host.model())}});
    if (m_palette)
        applyPalette(*window, *m_palette);
    window->setSource(view.source);
    if (!window->rootObject()) {
        for (const QQmlError &error : window->errors())
            qCWarning(Log::app) << "Dialog view:" << error.toString();
        qCWarning(Log::app) << "A dialog could not be shown:" << host.title();
        // The caller has not received the model yet, so cancelling now would emit finished before
        // it could connect. The window was never handed to the host and is destroyed on return;
        // with the host as context, the timer is dropped if the host goes first.
        QTimer::singleShot(0, &host, &DialogHost::cancel);
        return;
    }
    if (size.isEmpty()) {
        // An alert is as large as its content, and stays so.
        size = window->size();
        window->setMinimumSize(size);
        window->setMaximumSize(size);
    }

    host.m_view = std::move(window);
    QQuickView &shown = *host.m_view;
    // Done before show(), so the window first appears with the right parent and flag. It also
    // settles the transient parent that the next line takes the screen from.
    keepAbove(host);
    const QRect available = screenFor(shown.transientParent())->availableGeometry();
    // On an available area of 800 by 600, a 760 by 560 dialog is cut to 752 by 552. The lower
    // bound of 1 by 1 keeps the size positive on a tiny or unknown screen area.
    size = size.boundedTo(available.size() - QSize(screenMargin, screenMargin)).expandedTo(QSize(1, 1));
    // The rectangle is relative to the whole desktop, so the screen's offset is included. For an
    // area of 1920 by 1080 at 0,0 the centre is 959,539, and a 760 by 560 dialog starts at
    // 579,259.
    shown.setGeometry(QRect(available.center() - QPoint(size.width() / 2, size.height() / 2), size));
    shown.installEventFilter(&host);
    shown.show();
    shown.requestActivate();
    if (view.notOpened)
        openPopup(host, view.notOpened);
}

// Needs the host's window to be set and its root loaded, which showWindow() has ensured.
void DialogService::openPopup(DialogHost &host, const char *notOpened)
{
    QQuickView &view = *host.window();
    QVariant opened;
    QMetaObject::invokeMethod(view.rootObject(), "open", Q_RETURN_ARG(QVariant, opened));
    // The root's open() has to return something true. If the call fails or returns nothing, the
    // variant stays invalid, toBool() is false and the dialog counts as not opened.
    if (!opened.toBool()) {
        qCWarning(Log::app) << notOpened << host.title();
        QTimer::singleShot(0, &host, &DialogHost::cancel);
        return;
    }
    fillWithPopup(view);
}

// Brings one dialog's on-top flag and transient parent in line with the window to stay above. It
// can be called at any time: it does nothing for a host without a window, or when both are already
// right.
void DialogService::keepAbove(DialogHost &host)
{
    QQuickView *const view = host.window();
    if (!view)
        return;
    QWindow *const overlay = m_stayAbove && m_stayAbove->isVisible() ? m_stayAbove.data() : nullptr;
    // The second test keeps a dialog whose own window was set as the one to stay above from
    // becoming its own transient parent.
    const bool above = overlay && overlay != view;
    // Both have to match: the flag can be right while the transient parent is still an earlier
    // overlay, as when one visible overlay replaces another.
    if (above == view->flags().testFlag(Qt::WindowStaysOnTopHint) && view->transientParent() == (above ? overlay : host.parentWindow()))
        return;
    view->setFlag(Qt::WindowStaysOnTopHint, above);
    view->setTransientParent(above ? overlay : host.parentWindow());
    // Qt maps the flag to the same state; a window manager that missed it
    // (the window was already up) is asked again.
    X11Window::setStates(*view, aboveState, above);
    // A window not shown yet needs no raising here; showWindow() shows and activates it right
    // after.
    if (above && view->isVisible())
        view->raise();
}

void DialogService::restack()
{
    for (DialogHost *host : std::as_const(m_open))
        keepAbove(*host);
}

// Runs inside the model's finished signal, so nothing the signal still needs may be deleted here.
// The host and its child model go in a later turn, after the answer callback has read the result.
void DialogService::ended(DialogHost &host)
{
    host.closeWindow();
    // The signal follows the removal, so listeners that read anyOpen or fileDialogOpen see the
    // state without this dialog.
    if (m_open.removeOne(&host))
        Q_EMIT openDialogsChanged();
    host.deleteLater();
}
