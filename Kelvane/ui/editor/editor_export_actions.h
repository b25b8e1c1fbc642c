#pragma once

#include "Kelvane/clips/clip_metadata.h"
#include "Kelvane/ui/editor/clip_export_controller.h"
#include "platform/desktop/mime_applications.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <vector>

class AppModel;
class ApplicationDialogModel;
class DialogService;
class SaveDialogModel;
class QWindow;

// What the quick editor does with a selection and with the file an export
// made: export into the clips folder or to a chosen file, and then share,
// copy or show that file. Holds the texts of the export row. Main thread;
// the exporter, the model and the dialog service must outlive it.
class EditorExportActions final : public QObject
{
    Q_OBJECT
    // "Exporting…" or "Checking export…" while an export runs, else empty.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged FINAL)
    // The share row shows once an export has made a file and none runs.
    Q_PROPERTY(bool showsShareRow READ showsShareRow NOTIFY showsShareRowChanged FINAL)
    Q_PROPERTY(QString copyMessage READ copyMessage NOTIFY copyMessageChanged FINAL)
    // Under the share row: the copy message, else the hint.
    Q_PROPERTY(QString footnote READ footnote NOTIFY copyMessageChanged FINAL)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT FINAL)
    Q_PROPERTY(QString shareTitle READ shareTitle CONSTANT FINAL)
    Q_PROPERTY(QString copyTitle READ copyTitle CONSTANT FINAL)
    Q_PROPERTY(QString revealTitle READ revealTitle CONSTANT FINAL)

public:
    // The latest load of the editor; a dialog answered after another load
    // does nothing.
    using LoadToken = std::function<QUuid()>;

    EditorExportActions(ClipExportController &exporter, AppModel &model, DialogService &dialogs,
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // "<clip name> (edited <UUID>).mp4": the whole UUID in capitals. The
    // clip's name is shortened when needed so the name fits in 255 bytes.
    static QString libraryExportFileName(const QString &clipFileName, const QUuid &id = QUuid::createUuid());
    // "<clip name> (edited <6 capital hex digits>).mp4", the name the save
    // dialog proposes; shortened likewise.
    static QString saveAsFileName(const QString &clipFileName, const QUuid &id = QUuid::createUuid());

    ClipExportController &exporter() const { return m_exporter; }
    QString statusText() const;
    bool showsShareRow() const;
    const QString &copyMessage() const { return m_copyMessage; }
    QString footnote() const;
    static QString cancelTitle() { return QStringLiteral("Cancel"); }
    static QString shareTitle() { return QStringLiteral("Share clip"); }
    static QString copyTitle() { return QStringLiteral("Copy file"); }
    static QString revealTitle() { return QStringLiteral("Show in File Manager"); }

    // Exports the selection into the clips folder under a new name; nothing
    // while the folder has an access problem.
    void exportToLibrary(const QUrl &clip, const ClipTrimRange &selection, bool forSharing);
    // Asks where to save the selection (a save dialog for `parent`, which is
    // the overlay's window inside the game overlay) and exports it there,
    // unless the dialog was cancelled or `loadToken` moved on meanwhile.
    SaveDialogModel *saveAs(const QUrl &clip, const ClipTrimRange &selection, QWindow *parent, LoadToken loadToken);
    // Clears the copy message and starts the export; a success lists the
    // clips folder again.
    void startExport(const QUrl &clip, const ClipTrimRange &selection, const QUrl &destination, bool forSharing);

    Q_INVOKABLE void cancelExport() { m_exporter.cancel(); }
    // A new clip is loaded: the last copy's outcome goes.
    void clearCopyMessage() { setCopyMessage(QString()); }
    // The exported file to the portal's chooser; without a portal, a
    // chooser of the applications that open it (for `from`'s window), else
    // the file manager. The portal may answer only after a while (the bus
    // gives up after 25 s): when `from`'s window has closed meanwhile,
    // nothing more happens.
    Q_INVOKABLE void share(QObject *from = nullptr);
    // The chooser of the applications that open `file`, the default first,
    // once they are read (off the main thread: a folder of thousands of
    // entries takes a while); the one taken opens it. A later call, or
    // `parent` closed meanwhile, drops the list. None when no application
    // opens it: the file manager shows the file instead. No `parent`: the
    // chooser is the application's.
    void offerApplications(const QUrl &file, QWindow *parent);
    // The exported file on the clipboard; says how that went.
    Q_INVOKABLE void copyFile();
    Q_INVOKABLE void showInFileManager();

Q_SIGNALS:
    void statusTextChanged();
    void showsShareRowChanged();
    void copyMessageChanged();

private:
    // The window an action started in, for the steps that come later: one
    // given then and closed or destroyed since ends them, while none given
    // is an action of the whole application.
    class StartWindow
    {
    public:
        explicit StartWindow(QWindow *window);
        bool isGone() const;
        QWindow *window() const;

    private:
        bool m_given;
        bool m_shown;
        QPointer<QWindow> m_window;
    };

    void offerApplications(const QUrl &file, StartWindow parent);
    void showApplications(const QUrl &file, QWindow *parent, std::vector<MimeApplication> applications, const QStringList &searchPath);
    void setCopyMessage(const QString &value);
    // Shows the file in the file manager; when none can, the message under
    // the row says what to do instead.
    void revealFile(const QUrl &file);
    void followExporter();

    ClipExportController &m_exporter;
    AppModel &m_model;
    DialogService &m_dialogs;
    QDBusConnection m_bus;
    QString m_copyMessage;
    QString m_statusText;
    bool m_showsShareRow = false;
    quint64 m_applicationsAsked = 0; // the latest offerApplications
};
