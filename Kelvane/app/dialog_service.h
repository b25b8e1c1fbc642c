#pragma once

#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/dialog_host.h"
#include "Kelvane/app/dialogs/alert_model.h"
#include "Kelvane/app/dialogs/application_dialog_model.h"
#include "Kelvane/app/dialogs/color_dialog_model.h"
#include "Kelvane/app/dialogs/files_dialog_model.h"
#include "Kelvane/app/dialogs/folder_dialog_model.h"
#include "Kelvane/app/dialogs/save_dialog_model.h"
#include "theme/product_palette.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class QQmlEngine;
class QWindow;

// The one way every window shows an alert, an open-files, save or folder
// dialog, a colour dialog or an application chooser. Each kind keeps its own
// state in its own model (AlertModel, FilesDialogModel, SaveDialogModel,
// FolderDialogModel, ColorDialogModel, ApplicationDialogModel), whose view
// binds it as `dialog`; the service
// only routes: it shows the view in a top-level window of its own, centred
// on its parent's screen and transient for the parent (Qt Quick's
// non-native dialogs otherwise draw inside their parent window, which in
// the tray popup is far too small), closes the window when the model ends
// and hands the answer to the caller. While the window set with
// setWindowToStayAbove() is visible (the game overlay), every dialog stays
// on top and is transient for it instead. Knows which dialogs are up, for
// the overlay's hide refusal and the tray popup's stay-open rule. Main
// thread only.
class DialogService final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool anyOpen READ anyOpen NOTIFY openDialogsChanged FINAL)
    Q_PROPERTY(bool fileDialogOpen READ fileDialogOpen NOTIFY openDialogsChanged FINAL)

public:
    // The window a dialog's anchor is: a window, or the window an item is
    // in; null for anything else.
    static QWindow *windowOf(QObject *anchor);

    // Chosen button, -1 when the alert went away without a choice.
    using AlertAnswer = std::function<void(int chosenButton)>;
    // Chosen button (-1 when none) and the field's text as it was then.
    using TextAlertAnswer = std::function<void(int chosenButton, const QString &text)>;
    // The chosen file or folder; none when cancelled.
    using FileAnswer = std::function<void(std::optional<QUrl> url)>;
    // The files chosen in an open-files dialog; empty when cancelled.
    using FilesAnswer = std::function<void(QList<QUrl> urls)>;
    // The chosen colour; none when cancelled.
    using ColorAnswer = std::function<void(std::optional<QColor> color)>;
    // The row taken, -1 when the chooser went away without one.
    using ApplicationAnswer = std::function<void(int chosenRow)>;

    // The dialogs' windows load their QML into `engine`, the shell's one
    // engine; it must outlive the service.
    explicit DialogService(QQmlEngine &engine, QObject *parent = nullptr);
    ~DialogService() override;

    // Shows an alert for `parent` (none: application-wide) and returns its
    // model at once; `answer` runs once, on the main thread, when it ends,
    // after the service has let it go and before anything else that waits
    // for its `finished`.
    AlertModel *showAlert(const AlertModel::Request &alert, QWindow *parent, AlertAnswer answer = {});
    // Shows an alert with a text field likewise.
    AlertModel *showTextAlert(const AlertModel::TextRequest &alert, QWindow *parent, TextAlertAnswer answer = {});
    // Shows a dialog that opens one file or several likewise. A dialog that
    // cannot open (this one, and any below) ends as cancelled in a later
    // turn, with a log line.
    FilesDialogModel *showFilesDialog(const FilesDialogModel::Request &dialog, QWindow *parent, FilesAnswer answer = {});
    // Shows a save dialog likewise.
    SaveDialogModel *showSaveDialog(const SaveDialogModel::Request &dialog, QWindow *parent, FileAnswer answer = {});
    // Shows a folder dialog likewise.
    FolderDialogModel *showFolderDialog(const FolderDialogModel::Request &dialog, QWindow *parent, FileAnswer answer = {});
    // Shows Qt's colour dialog, without an alpha control, likewise.
    ColorDialogModel *showColorDialog(const ColorDialogModel::Request &dialog, QWindow *parent, ColorAnswer answer = {});
    // Shows an application chooser of the applications given likewise.
    ApplicationDialogModel *showApplicationDialog(
        const ApplicationDialogModel::Request &dialog, QWindow *parent, ApplicationAnswer answer = {});

    // For QML roots (the appearance pane's colour wells): `parent` is a
    // window or an item (its window). The returned model signals `finished`;
    // read selectedColor then.
    Q_INVOKABLE ColorDialogModel *chooseColor(const QString &title, const QColor &color, QObject *parent);

    // The icon controller's folder chooser: a folder dialog of this
    // service's, for no window in particular.
    ApplicationIconController::FolderChooser folderChooser();

    // The update controller's confirmation through an alert for the window
    // that has the focus: its message is the title, its informative text the
    // message, and a button labelled "Cancel" is the one Escape picks.
    AppUpdateController::ConfirmationDialog confirmationDialog();

    // The colours of every dialog window from now on, so Qt's own dialogs
    // follow the program's theme rather than its light default.
    void setPalette(const QPalette &palette) { m_palette = palette; }
    // Qt's colour roles filled from the product palette's tokens.
    static QPalette paletteFor(const ProductPalette &palette);
    const std::optional<QPalette> &palette() const { return m_palette; }

    // While `window` is visible, every dialog (open or to come) stays on
    // top and is transient for it; none: no such window.
    void setWindowToStayAbove(QWindow *window);
    QWindow *windowToStayAbove() const { return m_stayAbove.data(); }

    bool anyOpen() const { return !m_open.isEmpty(); }
    // A dialog of any kind whose parent is `window` is up.
    bool sheetAttachedTo(const QWindow *window) const;
    // A dialog other than an alert (file, save, folder, colour or
    // application chooser) is up.
    bool fileDialogOpen() const;
    // The dialogs up, oldest first; tests read and answer them.
    const QList<DialogHost *> &openDialogs() const { return m_open; }
    QList<AlertModel *> openAlerts() const;
    // Where the dialog whose model is `dialog` is up; none once it has
    // ended.
    DialogHost *hostOf(const QObject *dialog) const;

Q_SIGNALS:
    void openDialogsChanged();

private:
    // How a kind's view is shown.
    struct View
    {
        QUrl source;
        QSize size {}; // empty: as large as the view's content, and fixed
        // Its root's open() is called once the window is up (Qt's dialogs
        // open a popup there); the warning when it answers false.
        const char *notOpened = nullptr;
    };

    template<typename Model> Model *show(Model *model, QWindow *parent, const View &view, std::function<void()> answer);
    void showWindow(DialogHost &host, const View &view);
    void openPopup(DialogHost &host, const char *notOpened);
    void keepAbove(DialogHost &host);
    void restack();
    void ended(DialogHost &host);

    QQmlEngine &m_engine;
    QList<DialogHost *> m_open;
    QPointer<QWindow> m_stayAbove;
    std::optional<QPalette> m_palette;
    QMetaObject::Connection m_stayAboveWatch;
};
