/*
 * Starts exports of a selected range and hands the finished file to a portal, an application, the
 * clipboard or the file manager. Both ways to export meet in startExport, while followExporter
 * derives the row's status and visibility from the exporter's signals. Sharing runs in stages: the
 * portal call, then a background lookup of applications, then a dialog, with the file manager as
 * the fallback when the lookup finds none. Since the window, the loaded clip or this object may be
 * gone by the time an answer arrives, the later steps check what they depend on before acting.
 * Outcomes worth telling the user end up in the copy message, which the footnote shows in place of
 * its hint.
 */
#include "Kelvane/ui/editor/editor_export_actions.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/game_icon_provider.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/ui/clip_listing.h"
#include "platform/core/utility_work.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/mime_applications.h"
#include "platform/desktop/share_file.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QWindow>

namespace {

// Linux refuses longer file names.
constexpr qsizetype maximumNameBytes = 255;

// `base` + `suffix`, with `base` cut by whole characters until the name
// fits.
QString fittedName(QString base, const QString &suffix)
{
    // The limit counts UTF-8 bytes, not characters. The library suffix takes 50 bytes (9 for "
    // (edited ", 36 for the UUID, 5 for ").mp4"), which leaves 205 for the clip's name; the save
    // dialog's shorter suffix takes 20 and leaves 235.
    const qsizetype suffixBytes = suffix.toUtf8().size();
    while (!base.isEmpty() && base.toUtf8().size() + suffixBytes > maximumNameBytes) {
        // chop(1) removes one UTF-16 unit. When that was the second half of a surrogate pair, the
        // first half is now last and has to go too, or the name would end in a broken character.
        // The empty check comes first because back() needs a character.
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return base + suffix;
}

QString baseNameOf(const QString &clipFileName)
{
    // Drops just the last extension: "match.final.mp4" becomes "match.final".
    return QFileInfo(clipFileName).completeBaseName();
}

} // namespace

EditorExportActions::EditorExportActions(
    ClipExportController &exporter, AppModel &model, DialogService &dialogs, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_exporter(exporter)
    , m_model(model)
    , m_dialogs(dialogs)
    , m_bus(bus)
{
    connect(&m_exporter, &ClipExportController::isExportingChanged, this, &EditorExportActions::followExporter);
    connect(&m_exporter, &ClipExportController::progressChanged, this, &EditorExportActions::followExporter);
    connect(&m_exporter, &ClipExportController::completedURLChanged, this, &EditorExportActions::followExporter);
    // Takes over the state of an exporter that was already running or finished before the signals
    // were connected.
    followExporter();
}

QString EditorExportActions::libraryExportFileName(const QString &clipFileName, const QUuid &id)
{
    return fittedName(baseNameOf(clipFileName), QStringLiteral(" (edited %1).mp4").arg(id.toString(QUuid::WithoutBraces).toUpper()));
}

QString EditorExportActions::saveAsFileName(const QString &clipFileName, const QUuid &id)
{
    return fittedName(
        baseNameOf(clipFileName), QStringLiteral(" (edited %1).mp4").arg(id.toString(QUuid::WithoutBraces).left(6).toUpper()));
}

QString EditorExportActions::statusText() const
{
    return m_statusText;
}

bool EditorExportActions::showsShareRow() const
{
    return m_showsShareRow;
}

QString EditorExportActions::footnote() const
{
    if (!m_copyMessage.isEmpty())
        return m_copyMessage;
    return PlatformTexts::shareHint.shown();
}

void EditorExportActions::exportToLibrary(const QUrl &clip, const ClipTrimRange &selection, bool forSharing)
{
    const OutputFolderAccess &folder = m_model.settings().outputFolder();
    if (folder.accessProblem())
        return;
    // The default id makes a new UUID for this call, so exporting the same clip twice gives two
    // different names.
    const QString name = libraryExportFileName(clip.fileName());
    startExport(clip, selection, QUrl::fromLocalFile(QDir(folder.directory()).filePath(name)), forSharing);
}

SaveDialogModel *EditorExportActions::saveAs(const QUrl &clip, const ClipTrimRange &selection, QWindow *parent, LoadToken loadToken)
{
    // Remembers which load the dialog was opened for, to compare when the answer comes. Without a
    // token function both sides are null ids, so the comparison passes.
    const QUuid opened = loadToken ? loadToken() : QUuid();
    return m_dialogs.showSaveDialog(
        {
            .title = QStringLiteral("Save the selected range as a new recording."),
            .startFolder = QUrl::fromLocalFile(QFileInfo(clip.toLocalFile()).absolutePath()),
            .proposedName = saveAsFileName(clip.fileName()),
            .nameFilters = {QStringLiteral("MPEG-4 movie (*.mp4)")},
        },
        parent, [self = QPointer(this), clip, selection, opened, loadToken = std::move(loadToken)](std::optional<QUrl> chosen) {
            // The dialog may be answered after this object is gone, hence the guarded pointer; a
            // cancelled dialog and an empty URL both end here.
            if (!self || !chosen || chosen->isEmpty())
                return;
            if ((loadToken ? loadToken() : QUuid()) != opened)
                return;
            self->startExport(clip, selection, *chosen, false);
        });
}

void EditorExportActions::startExport(const QUrl &clip, const ClipTrimRange &selection, const QUrl &destination, bool forSharing)
{
    // Cleared before the start, so a message about the previous file does not stay beside the new
    // export.
    setCopyMessage({});
    // The clip store is held by a guarded pointer because the callback runs later, when the store
    // may no longer exist.
    m_exporter.start(clip, selection, destination, forSharing, [clips = QPointer(&m_model.clips())](const QUrl &) {
        if (clips)
            clips->refresh();
    });
}

EditorExportActions::StartWindow::StartWindow(QWindow *window)
    : m_given(window != nullptr)
    , m_shown(window && window->isVisible())
    , m_window(window)
{ }

// Closing a window hides it before it is deleted, and the overlay's window
// is only hidden: either way the user has left it.
bool EditorExportActions::StartWindow::isGone() const
{
    // Without a given window this is always false. A window that was given but not yet visible
    // counts as gone only once destroyed, since being hidden says nothing about it; one that was
    // visible also counts as gone when hidden.
    return m_given && (!m_window || (m_shown && !m_window->isVisible()));
}

QWindow *EditorExportActions::StartWindow::window() const
{
    return m_window.data();
}

void EditorExportActions::share(QObject *from)
{
    const QUrl file = m_exporter.completedURL();
    if (file.isEmpty())
        return;
    // The file and the window's state are captured now: by the time the callback runs, another
    // export may have changed completedURL, and a window closed in between can be recognised only
    // by comparing with how it was at the start.
    ShareFile::share(file, m_bus, [self = QPointer(this), file, parent = StartWindow(DialogService::windowOf(from))] {
        if (self && !parent.isGone())
            self->offerApplications(file, parent);
    });
}

void EditorExportActions::offerApplications(const QUrl &file, QWindow *parent)
{
    offerApplications(file, StartWindow(parent));
}

void EditorExportActions::offerApplications(const QUrl &file, StartWindow parent)
{
    // Numbers each request so that the latest wins: if a second call raises the counter to 2 while
    // lookup 1 still runs, lookup 1 finds 1 != 2 and drops its result.
    const quint64 asked = ++m_applicationsAsked;
    // Read from the environment here, on the main thread; the search path
    // is also the one the program taken is started from.
    const MimeApplications::Places places = MimeApplications::Places::fromEnvironment(QDir::homePath());
    // Every export is an MP4 file.
    auto lookup = UtilityWork::run(
        [places] { return MimeApplications::forType(QStringLiteral("video/mp4"), places); }, UtilityWork::Priority::userInitiated);
    UtilityWork::whenFinished(
        std::move(lookup), this, [this, asked, file, places, parent = std::move(parent)](std::vector<MimeApplication> applications) {
            if (asked != m_applicationsAsked || parent.isGone())
                return;
            if (applications.empty()) {
                revealFile(file);
                return;
            }
            // Past the isGone check, a null window here can only mean that none was given.
            showApplications(file, parent.window(), std::move(applications), places.searchPath);
        });
}

void EditorExportActions::showApplications(
    const QUrl &file, QWindow *parent, std::vector<MimeApplication> applications, const QStringList &searchPath)
{
    // Filled in the order of `applications`, one choice for each, so the index the dialog returns
    // is valid for both lists.
    QList<ApplicationChoiceModel::Choice> choices;
    for (const MimeApplication &application : applications) {
        // The list is still empty while the first entry is built, which marks that one, and no
        // other, as the default.
        choices.append({.name = Formatters::oneLine(application.name),
            .detail = choices.isEmpty() ? QStringLiteral("Default") : QString(),
            .icon = GameIconProvider::namedIcon(application.icon.value_or(QString()))});
    }
    m_dialogs.showApplicationDialog(
        {
            .title = shareTitle(),
            .message = QStringLiteral("Choose an app to open “%1”.").arg(Formatters::oneLine(file.fileName())),
            .acceptLabel = QStringLiteral("Open"),
            .choices = choices,
        },
        parent, [self = QPointer(this), path = file.toLocalFile(), applications = std::move(applications), searchPath](int chosen) {
            // The sign is tested before the cast; a negative index would otherwise turn into a
            // huge unsigned one.
            if (!self || chosen < 0 || std::size_t(chosen) >= applications.size())
                return;
            const MimeApplication &application = applications[std::size_t(chosen)];
            if (!MimeApplications::open(application, path, searchPath))
                self->setCopyMessage(
                    QStringLiteral("Couldn't open the file in %1. Try Show in File Manager.").arg(Formatters::oneLine(application.name)));
        });
}

void EditorExportActions::copyFile()
{
    const QUrl file = m_exporter.completedURL();
    if (file.isEmpty())
        return;
    setCopyMessage(Clipboard::copyFile(file.toLocalFile())
            ? QStringLiteral("File copied. Paste it into your chat to attach it.")
            : QStringLiteral("Couldn't copy the file. Try Share clip or Show in File Manager."));
}

void EditorExportActions::showInFileManager()
{
    const QUrl file = m_exporter.completedURL();
    if (!file.isEmpty())
        revealFile(file);
}

void EditorExportActions::revealFile(const QUrl &file)
{
    // The reveal finishes later, so a failure replaces whatever the copy message says at that
    // time.
    UtilityWork::whenFinished(FileManager::reveal(file, m_bus), this, [this, file](const FileManager::Outcome &shown) {
        if (!shown)
            setCopyMessage(ClipListing::revealFailure(shown.error(), file));
    });
}

void EditorExportActions::setCopyMessage(const QString &value)
{
    // Repeating the same outcome, such as copying twice with success, emits no second signal.
    if (m_copyMessage == value)
        return;
    m_copyMessage = value;
    Q_EMIT copyMessageChanged();
}

// All three exporter signals lead here, and both values are worked out afresh from the exporter's
// current state, so the order in which the signals arrive does not affect the final result. A
// notification goes out just for a value that differs, which keeps frequent progress steps quiet.
void EditorExportActions::followExporter()
{
    QString status;
    // Progress 0.89 still reads "Exporting…", while 0.9 and above reads "Checking export…".
    if (m_exporter.isExporting())
        status = m_exporter.progress() >= 0.9 ? QStringLiteral("Checking export…") : QStringLiteral("Exporting…");
    if (status != m_statusText) {
        m_statusText = status;
        Q_EMIT statusTextChanged();
    }
    const bool shows = !m_exporter.isExporting() && !m_exporter.completedURL().isEmpty();
    if (shows != m_showsShareRow) {
        m_showsShareRow = shows;
        Q_EMIT showsShareRowChanged();
    }
}
