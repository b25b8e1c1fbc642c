#include "Kelvane/app/dialog_service.h"

#include "Kelvane/app/files_dialog_model.h"
#include "Kelvane/app/folder_dialog_model.h"
#include "Kelvane/base/log.h"
#include "platform/desktop/x11_window.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QUrl alertView(QStringLiteral("qrc:/ombrix/dialogs/AlertView.qml"));
const QUrl fileDialogView(QStringLiteral("qrc:/ombrix/dialogs/FileDialogView.qml"));
const QUrl folderDialogView(QStringLiteral("qrc:/ombrix/dialogs/FolderDialogView.qml"));
// Qt's save dialog makes a typed name a path without a scheme (a "#" in it
// starts a fragment) and saves nothing on Return: ours takes the name as typed.
const QUrl saveDialogView(QStringLiteral("qrc:/ombrix/dialogs/SaveDialogView.qml"));
// Qt's non-native file dialog takes one file: several need a list of our own.
const QUrl filesDialogView(QStringLiteral("qrc:/ombrix/dialogs/FilesDialogView.qml"));
const QUrl colorDialogView(QStringLiteral("qrc:/ombrix/dialogs/ColorDialogView.qml"));
const QUrl applicationDialogView(QStringLiteral("qrc:/ombrix/dialogs/ApplicationDialogView.qml"));

// Roomy enough for Qt's file dialog (600 x 400 plus its header and footer).
constexpr QSize fileDialogSize(760, 560);
// Qt's colour dialog: the square picker as wide as the window, the hue
// slider and the inputs under it.
constexpr QSize colorDialogSize(360, 640);
// Room for about six applications before the list scrolls.
constexpr QSize applicationDialogSize(440, 460);
// Kept free around a dialog on a small screen.
constexpr int screenMargin = 48;

const QByteArrayList aboveState {QByteArrayLiteral("_NET_WM_STATE_ABOVE")};

QScreen *screenFor(const QWindow *parent)
{
    if (parent && parent->screen())
        return parent->screen();
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

int validIndex(int index, qsizetype count)
{
    return index >= 0 && index < count ? index : -1;
}

// Qt's non-native dialog is a popup centred in its window; it fills ours.
// Qt Quick takes a window's palette from its private QQuickPalette, whose
// colour properties carry the roles' names.
void applyPalette(QQuickView &view, const QPalette &palette)
{
    view.setColor(palette.color(QPalette::Window));
    auto *target = view.property("palette").value<QObject *>();
    if (!target)
        return;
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
        auto *colors = target->property(groupName).value<QObject *>();
        if (!colors)
            continue;
        for (const auto &[name, role] : roles)
            colors->setProperty(name, palette.color(group, role));
    }
}

void fillWithPopup(QQuickView &view)
{
    QObject *popup = nullptr;
    for (QObject *child : view.children()) {
        if (child->inherits("QQuickPopup"))
            popup = child;
    }
    if (!popup)
        return;
    auto fit = [&view, popup = QPointer(popup)] {
        if (!popup)
            return;
        popup->setProperty("width", view.width());
        popup->setProperty("height", view.height());
    };
    fit();
    QObject::connect(&view, &QWindow::widthChanged, popup, fit);
    QObject::connect(&view, &QWindow::heightChanged, popup, fit);
}

// Qt 6.4's file dialog draws its folder bar on a plain white rectangle,
// whatever the palette: it takes the window's colour like the rest.
void themeFolderBar(QQuickView &view)
{
    const QColor window = view.color();
    for (QQuickItem *item : view.findChildren<QQuickItem *>()) {
        if (!item->inherits("QQuickFolderBreadcrumbBar"))
            continue;
        if (auto *background = item->property("background").value<QQuickItem *>())
            background->setProperty("color", window);
    }
}

} // namespace

QWindow *DialogService::windowOf(QObject *anchor)
{
    if (auto *window = qobject_cast<QWindow *>(anchor))
        return window;
    if (auto *item = qobject_cast<QQuickItem *>(anchor))
        return item->window();
    return nullptr;
}

DialogRequest::DialogRequest(DialogService &service, Kind kind, QWindow *parent)
    : QObject(&service)
    , m_service(service)
    , m_kind(kind)
    , m_parent(parent)
{ }

DialogRequest::~DialogRequest()
{
    // A window still on its way out goes before the models it shows.
    delete m_closingView.data();
}

bool DialogRequest::choose(int index)
{
    if (m_finished || !isAlert() || validIndex(index, m_buttons.size()) < 0)
        return false;
    finish(index, {});
    return true;
}

void DialogRequest::accept(const QUrl &url)
{
    if (isAlert() || m_kind == Kind::chooseColor || m_kind == Kind::chooseApplication)
        return;
    finish(-1, url.isEmpty() ? QList<QUrl>() : QList<QUrl> {url});
}

void DialogRequest::acceptAll(const QList<QUrl> &urls)
{
    if (isAlert() || m_kind == Kind::chooseColor || m_kind == Kind::chooseApplication)
        return;
    QList<QUrl> chosen;
    for (const QUrl &url : urls) {
        if (!url.isEmpty())
            chosen.append(url);
    }
    if (m_kind != Kind::openFiles && chosen.size() > 1)
        chosen.resize(1);
    finish(-1, chosen);
}

void DialogRequest::acceptColor(const QColor &color)
{
    if (m_kind != Kind::chooseColor || m_finished)
        return;
    m_selectedColor = color;
    finish(-1, {});
}

QStringList DialogRequest::filterPatterns() const
{
    if (m_nameFilters.isEmpty())
        return {};
    const QString &filter = m_nameFilters.constFirst();
    const qsizetype open = filter.lastIndexOf(u'(');
    const qsizetype close = filter.lastIndexOf(u')');
    const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    return patterns.split(u' ', Qt::SkipEmptyParts);
}

QUrl DialogRequest::typedFile(const QUrl &folder, const QString &name, const QStringList &patterns)
{
    if (name.trimmed().isEmpty() || !folder.isLocalFile())
        return {};
    QString path = QDir::cleanPath(QDir(folder.toLocalFile()).filePath(name));
    const QString fileName = QFileInfo(path).fileName();
    const bool matches = std::ranges::any_of(patterns, [&](const QString &pattern) {
        return QDir::match(pattern, fileName); // without regard to case
    });
    if (!matches && !patterns.isEmpty() && patterns.constFirst().startsWith(QStringLiteral("*.")))
        path += patterns.constFirst().mid(1);
    return QUrl::fromLocalFile(path);
}

bool DialogRequest::acceptName(const QUrl &folder, const QString &name)
{
    if (m_finished || m_kind != Kind::saveFile)
        return false;
    const QUrl file = typedFile(folder, name, filterPatterns());
    if (file.isEmpty())
        return false;
    accept(file);
    return true;
}

QAbstractItemModel *DialogRequest::choiceModel() const
{
    return m_choices;
}

void DialogRequest::setCurrentChoice(int index)
{
    const int valid = m_choices ? validIndex(index, m_choices->rowCount()) : -1;
    if (m_finished || valid == m_currentChoice)
        return;
    m_currentChoice = valid;
    Q_EMIT currentChoiceChanged();
}

bool DialogRequest::acceptChoice()
{
    if (m_finished || m_kind != Kind::chooseApplication || m_currentChoice < 0)
        return false;
    finish(m_currentChoice, {});
    return true;
}

void DialogRequest::pick(const QUrl &url, bool toggle, bool extend, const QList<QUrl> &order)
{
    if (m_finished || m_kind != Kind::openFiles || url.isEmpty())
        return;
    QList<QUrl> picked;
    const qsizetype from = order.indexOf(m_pickAnchor);
    const qsizetype to = order.indexOf(url);
    if (extend && from >= 0 && to >= 0) {
        picked = toggle ? m_picked : QList<QUrl>();
        for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i) {
            if (!picked.contains(order.at(i)))
                picked.append(order.at(i));
        }
    } else if (toggle) {
        picked = m_picked;
        if (!picked.removeOne(url))
            picked.append(url);
        m_pickAnchor = url;
    } else {
        picked = {url};
        m_pickAnchor = url;
    }
    if (picked == m_picked)
        return;
    m_picked = picked;
    Q_EMIT pickedUrlsChanged();
}

void DialogRequest::clearPicks()
{
    m_pickAnchor.clear();
    if (m_finished || m_picked.isEmpty())
        return;
    m_picked.clear();
    Q_EMIT pickedUrlsChanged();
}

void DialogRequest::setText(const QString &text)
{
    if (m_finished || !m_hasTextField || text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

void DialogRequest::cancel()
{
    finish(isAlert() ? m_cancelButton : -1, {});
}

bool DialogRequest::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view.get())
        return false;
    if (event->type() == QEvent::KeyPress && isAlert()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            choose(m_defaultButton);
            return true;
        }
        if (key == Qt::Key_Escape) {
            choose(m_cancelButton);
            return true;
        }
    }
    // Escape cancels the colour dialog even before its popup holds the
    // focus (it is still opening, or the window is not yet active); the
    // open-files list, the folder dialog and the application chooser have
    // no popup to take it.
    if (event->type() == QEvent::KeyPress && (m_kind == Kind::chooseColor || m_kind == Kind::openFiles)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        cancel();
        return true;
    }
    if (event->type() == QEvent::KeyPress
        && (m_kind == Kind::chooseFolder || m_kind == Kind::saveFile || m_kind == Kind::chooseApplication)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // While a new folder is named, its field takes Return.
        const bool naming = m_folders && m_folders->isNaming();
        if (key == Qt::Key_Escape) {
            if (naming)
                m_folders->stopNaming();
            else
                cancel();
            return true;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !naming) {
            if (m_kind == Kind::saveFile)
                acceptName(m_folders->folder(), m_text);
            else if (m_kind == Kind::chooseFolder)
                accept(m_folders->chosenFolder());
            else
                acceptChoice();
            return true;
        }
    }
    if (event->type() == QEvent::Close)
        cancel();
    return false;
}

void DialogRequest::finish(int chosenButton, const QList<QUrl> &urls)
{
    if (m_finished)
        return;
    m_finished = true;
    m_chosenButton = chosenButton;
    m_selectedUrls = urls;
    m_selectedUrl = urls.isEmpty() ? QUrl() : urls.constFirst();
    const QUrl url = m_selectedUrl;
    // The window may be in the middle of its own event (a key, a QML
    // handler), so it goes in a later turn.
    if (std::unique_ptr<QQuickView> view = std::move(m_view)) {
        view->removeEventFilter(this);
        const bool hadFocus = view->isActive();
        view->hide();
        m_closingView = view.get();
        view.release()->deleteLater();
        // Without a window manager that does it, the focus would go to
        // nothing, and the tray panel hides when it loses the focus.
        if (hadFocus && m_parent && m_parent->isVisible())
            m_parent->requestActivate();
    }
    m_service.finished(*this);
    Q_EMIT finished();
    if (auto answer = std::exchange(m_answerButton, {}))
        answer(chosenButton);
    if (auto answer = std::exchange(m_answerUrl, {}))
        answer(url.isEmpty() ? std::nullopt : std::optional(url));
    if (auto answer = std::exchange(m_answerUrls, {}))
        answer(m_selectedUrls);
    if (auto answer = std::exchange(m_answerColor, {}))
        answer(m_selectedColor.isValid() ? std::optional(m_selectedColor) : std::nullopt);
    if (auto answer = std::exchange(m_answerText, {}))
        answer(chosenButton, m_text);
    deleteLater();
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
    disconnect(m_stayAboveWatch);
    // The requests (children) take their windows along; nobody is answered.
    m_open.clear();
}

DialogRequest *DialogService::showAlert(const Alert &alert, QWindow *parent, AlertAnswer answer)
{
    auto *request = new DialogRequest(*this, DialogRequest::Kind::alert, parent);
    request->m_title = alert.title;
    request->m_message = alert.message;
    // An alert without buttons could not be dismissed.
    request->m_buttons = alert.buttons.isEmpty() ? QStringList {QStringLiteral("OK")} : alert.buttons;
    request->m_defaultButton = validIndex(alert.defaultButton, request->m_buttons.size());
    request->m_cancelButton = validIndex(alert.cancelButton, request->m_buttons.size());
    request->m_answerButton = std::move(answer);
    host(*request, alertView, {}, {});
    return request;
}

DialogRequest *DialogService::showTextAlert(const TextAlert &alert, QWindow *parent, TextAlertAnswer answer)
{
    auto *request = new DialogRequest(*this, DialogRequest::Kind::alert, parent);
    request->m_title = alert.title;
    request->m_message = alert.message;
    request->m_buttons = alert.buttons.isEmpty() ? QStringList {QStringLiteral("OK")} : alert.buttons;
    request->m_defaultButton = validIndex(alert.defaultButton, request->m_buttons.size());
    request->m_cancelButton = validIndex(alert.cancelButton, request->m_buttons.size());
    request->m_hasTextField = true;
    request->m_placeholder = alert.placeholder;
    request->m_text = alert.text;
    request->m_answerText = std::move(answer);
    host(*request, alertView, {}, {});
    return request;
}

DialogRequest *DialogService::showFileDialog(const FileDialog &dialog, QWindow *parent, FileAnswer answer)
{
    const bool fileKind = dialog.kind != DialogRequest::Kind::alert && dialog.kind != DialogRequest::Kind::chooseColor;
    DialogRequest *request = hostFileDialog(dialog, fileKind ? dialog.kind : DialogRequest::Kind::openFile, parent);
    request->m_answerUrl = std::move(answer);
    if (request->window())
        openFileDialog(*request);
    return request;
}

DialogRequest *DialogService::showFilesDialog(const FileDialog &dialog, QWindow *parent, FilesAnswer answer)
{
    DialogRequest *request = hostFileDialog(dialog, DialogRequest::Kind::openFiles, parent);
    request->m_answerUrls = std::move(answer);
    if (request->window())
        openFileDialog(*request);
    return request;
}

DialogRequest *DialogService::hostFileDialog(const FileDialog &dialog, DialogRequest::Kind kind, QWindow *parent)
{
    auto *request = new DialogRequest(*this, kind, parent);
    request->m_title = dialog.title;
    request->m_message = dialog.message;
    request->m_acceptLabel = dialog.acceptLabel;
    request->m_startFolder = dialog.startFolder;
    request->m_proposedName = dialog.proposedName;
    request->m_nameFilters = dialog.nameFilters;
    const bool folder = kind == DialogRequest::Kind::chooseFolder;
    const bool saving = kind == DialogRequest::Kind::saveFile;
    if (folder || saving)
        request->m_folders = new FolderDialogModel(dialog.startFolder, request);
    if (kind == DialogRequest::Kind::openFiles)
        request->m_files = new FilesDialogModel(dialog.startFolder, request->filterPatterns(), request);
    if (saving) {
        request->m_hasTextField = true;
        request->m_text = dialog.proposedName;
    }
    const QVariantMap properties = folder ? QVariantMap {} : QVariantMap {{QStringLiteral("saving"), saving}};
    const QUrl &view = folder                    ? folderDialogView
        : saving                                 ? saveDialogView
        : kind == DialogRequest::Kind::openFiles ? filesDialogView
                                                 : fileDialogView;
    host(*request, view, properties, fileDialogSize);
    return request;
}

DialogRequest *DialogService::showColorDialog(const ColorDialog &dialog, QWindow *parent, ColorAnswer answer)
{
    auto *request = new DialogRequest(*this, DialogRequest::Kind::chooseColor, parent);
    request->m_title = dialog.title;
    request->m_color = dialog.color;
    request->m_answerColor = std::move(answer);
    host(*request, colorDialogView, {}, colorDialogSize);
    if (request->window())
        openFileDialog(*request);
    return request;
}

DialogRequest *DialogService::showApplicationDialog(const ApplicationDialog &dialog, QWindow *parent, AlertAnswer answer)
{
    auto *request = new DialogRequest(*this, DialogRequest::Kind::chooseApplication, parent);
    request->m_title = dialog.title;
    request->m_message = dialog.message;
    request->m_acceptLabel = dialog.acceptLabel.isEmpty() ? QStringLiteral("Open") : dialog.acceptLabel;
    request->m_choices = new ApplicationChoiceModel(dialog.choices, request);
    request->m_currentChoice = dialog.choices.isEmpty() ? -1 : 0;
    request->m_answerButton = std::move(answer);
    host(*request, applicationDialogView, {}, applicationDialogSize);
    if (request->window())
        openFileDialog(*request);
    return request;
}

DialogRequest *DialogService::alert(
    const QString &title, const QString &message, const QStringList &buttons, int defaultButton, int cancelButton, QObject *parent)
{
    DialogRequest *request
        = showAlert({.title = title, .message = message, .buttons = buttons, .defaultButton = defaultButton, .cancelButton = cancelButton},
            windowOf(parent));
    QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
    return request;
}

DialogRequest *DialogService::textAlert(const QString &title, const QString &message, const QString &placeholder, const QString &text,
    const QStringList &buttons, int defaultButton, int cancelButton, QObject *parent)
{
    DialogRequest *request = showTextAlert({.title = title,
                                               .message = message,
                                               .placeholder = placeholder,
                                               .text = text,
                                               .buttons = buttons,
                                               .defaultButton = defaultButton,
                                               .cancelButton = cancelButton},
        windowOf(parent));
    QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
    return request;
}

DialogRequest *DialogService::openFile(const QString &title, const QString &acceptLabel, const QUrl &startFolder, QObject *parent)
{
    DialogRequest *request = showFileDialog(
        {.kind = DialogRequest::Kind::openFile, .title = title, .acceptLabel = acceptLabel, .startFolder = startFolder}, windowOf(parent));
    QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
    return request;
}

DialogRequest *DialogService::saveFile(const QString &title, const QString &acceptLabel, const QUrl &startFolder, QObject *parent)
{
    DialogRequest *request = showFileDialog(
        {.kind = DialogRequest::Kind::saveFile, .title = title, .acceptLabel = acceptLabel, .startFolder = startFolder}, windowOf(parent));
    QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
    return request;
}

DialogRequest *DialogService::chooseFolder(const QString &title, const QString &acceptLabel, const QUrl &startFolder, QObject *parent)
{
    DialogRequest *request = showFileDialog(
        {.kind = DialogRequest::Kind::chooseFolder, .title = title, .acceptLabel = acceptLabel, .startFolder = startFolder},
        windowOf(parent));
    QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
    return request;
}

DialogRequest *DialogService::chooseColor(const QString &title, const QColor &color, QObject *parent)
{
    DialogRequest *request = showColorDialog({.title = title, .color = color}, windowOf(parent));
    QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
    return request;
}

ApplicationIconController::FolderChooser DialogService::folderChooser()
{
    return [self = QPointer(this)](const ApplicationIconController::FolderChoice &choice, std::function<void(std::optional<QUrl>)> answer) {
        if (!self)
            return;
        self->showFileDialog({.kind = DialogRequest::Kind::chooseFolder,
                                 .title = choice.title,
                                 .message = choice.message,
                                 .acceptLabel = choice.acceptLabel,
                                 .startFolder = choice.startFolder},
            nullptr, std::move(answer));
    };
}

AppUpdateController::ConfirmationDialog DialogService::confirmationDialog()
{
    return [self = QPointer(this)](const AppUpdateController::ConfirmationRequest &request, std::function<void(int)> answer) {
        if (!self) {
            if (answer)
                answer(-1);
            return;
        }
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
    disconnect(m_stayAboveWatch);
    m_stayAbove = window;
    if (window)
        m_stayAboveWatch = connect(window, &QWindow::visibleChanged, this, &DialogService::restack);
    restack();
}

bool DialogService::sheetAttachedTo(const QWindow *window) const
{
    return window && std::ranges::any_of(m_open, [window](const DialogRequest *request) { return request->parentWindow() == window; });
}

bool DialogService::fileDialogOpen() const
{
    return std::ranges::any_of(m_open, [](const DialogRequest *request) { return !request->isAlert(); });
}

QList<DialogRequest *> DialogService::openAlerts() const
{
    QList<DialogRequest *> alerts;
    std::ranges::copy_if(m_open, std::back_inserter(alerts), [](const DialogRequest *request) { return request->isAlert(); });
    return alerts;
}

void DialogService::host(DialogRequest &request, const QUrl &source, const QVariantMap &properties, QSize size)
{
    m_open.append(&request);
    // Known as open before its window takes the focus: the tray popup
    // decides on losing it whether a dialog of its own is up.
    Q_EMIT openDialogsChanged();

    auto view = std::make_unique<QQuickView>(&m_engine, nullptr);
    view->setFlags(Qt::Dialog);
    view->setTitle(request.title());
    view->setModality(request.parentWindow() ? Qt::WindowModal : Qt::ApplicationModal);
    view->setTransientParent(request.parentWindow());
    view->setResizeMode(size.isEmpty() ? QQuickView::SizeViewToRootObject : QQuickView::SizeRootObjectToView);
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("request"), QVariant::fromValue<QObject *>(&request));
    view->setInitialProperties(initial);
    if (m_palette)
        applyPalette(*view, *m_palette);
    view->setSource(source);
    if (!view->rootObject()) {
        for (const QQmlError &error : view->errors())
            qCWarning(Log::app) << "Dialog view:" << error.toString();
        qCWarning(Log::app) << "A dialog could not be shown:" << request.title();
        QTimer::singleShot(0, &request, &DialogRequest::cancel);
        return;
    }
    if (size.isEmpty()) {
        // An alert is as large as its content, and stays so.
        size = view->size();
        view->setMinimumSize(size);
        view->setMaximumSize(size);
    }

    request.m_view = std::move(view);
    QQuickView &window = *request.m_view;
    keepAbove(request);
    QWindow *const parent = window.transientParent();
    const QRect available = screenFor(parent)->availableGeometry();
    size = size.boundedTo(available.size() - QSize(screenMargin, screenMargin)).expandedTo(QSize(1, 1));
    window.setGeometry(QRect(available.center() - QPoint(size.width() / 2, size.height() / 2), size));
    window.installEventFilter(&request);
    window.show();
    window.requestActivate();
}

void DialogService::openFileDialog(DialogRequest &request)
{
    QQuickView &view = *request.window();
    QVariant opened;
    QMetaObject::invokeMethod(view.rootObject(), "open", Q_RETURN_ARG(QVariant, opened));
    if (!opened.toBool()) {
        if (request.kind() == DialogRequest::Kind::chooseColor || request.kind() == DialogRequest::Kind::chooseApplication)
            qCWarning(Log::app) << "The dialog did not open:" << request.title();
        else
            qCWarning(Log::app) << "The file dialog did not open (is qml6-module-qt-labs-folderlistmodel installed?):" << request.title();
        QTimer::singleShot(0, &request, &DialogRequest::cancel);
        return;
    }
    fillWithPopup(view);
    if (m_palette)
        themeFolderBar(view);
}

void DialogService::keepAbove(DialogRequest &request)
{
    QQuickView *const view = request.window();
    if (!view)
        return;
    QWindow *const overlay = m_stayAbove && m_stayAbove->isVisible() ? m_stayAbove.data() : nullptr;
    const bool above = overlay && overlay != view;
    if (above == view->flags().testFlag(Qt::WindowStaysOnTopHint) && view->transientParent() == (above ? overlay : request.parentWindow()))
        return;
    view->setFlag(Qt::WindowStaysOnTopHint, above);
    view->setTransientParent(above ? overlay : request.parentWindow());
    // Qt maps the flag to the same state; a window manager that missed it
    // (the window was already up) is asked again.
    X11Window::setStates(*view, aboveState, above);
    if (above && view->isVisible())
        view->raise();
}

void DialogService::restack()
{
    for (DialogRequest *request : std::as_const(m_open))
        keepAbove(*request);
}

void DialogService::finished(DialogRequest &request)
{
    if (m_open.removeOne(&request))
        Q_EMIT openDialogsChanged();
}
