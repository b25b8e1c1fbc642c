#pragma once

#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/application_choice_model.h"
#include "Kelvane/app/application_icon_controller.h"
#include "theme/product_palette.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DialogService;
class FilesDialogModel;
class FolderDialogModel;
class QAbstractItemModel;
class QQmlEngine;
class QQuickView;
class QWindow;

// One dialog on screen: an alert, a file or folder dialog, a colour dialog
// or an application chooser, in a window of its own. Made and owned by the DialogService; it goes (deleteLater) once it
// has finished, so keep it only until `finished`.
class DialogRequest final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Kind kind READ kind CONSTANT FINAL)
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString message READ message CONSTANT FINAL)
    Q_PROPERTY(QStringList buttons READ buttons CONSTANT FINAL)
    Q_PROPERTY(int defaultButton READ defaultButton CONSTANT FINAL)
    Q_PROPERTY(int cancelButton READ cancelButton CONSTANT FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT FINAL)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT FINAL)
    Q_PROPERTY(QString proposedName READ proposedName CONSTANT FINAL)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(int chosenButton READ chosenButton NOTIFY finished FINAL)
    Q_PROPERTY(QUrl selectedUrl READ selectedUrl NOTIFY finished FINAL)
    Q_PROPERTY(QList<QUrl> selectedUrls READ selectedUrls NOTIFY finished FINAL)
    Q_PROPERTY(QStringList filterPatterns READ filterPatterns CONSTANT FINAL)
    Q_PROPERTY(QList<QUrl> pickedUrls READ pickedUrls NOTIFY pickedUrlsChanged FINAL)
    Q_PROPERTY(QColor color READ color CONSTANT FINAL)
    Q_PROPERTY(QColor selectedColor READ selectedColor NOTIFY finished FINAL)
    Q_PROPERTY(bool hasTextField READ hasTextField CONSTANT FINAL)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(FolderDialogModel *folders READ folders CONSTANT FINAL)
    Q_MOC_INCLUDE("Kelvane/app/folder_dialog_model.h")
    Q_PROPERTY(FilesDialogModel *files READ files CONSTANT FINAL)
    Q_MOC_INCLUDE("Kelvane/app/files_dialog_model.h")
    Q_PROPERTY(QAbstractItemModel *choices READ choiceModel CONSTANT FINAL)
    Q_PROPERTY(int currentChoice READ currentChoice WRITE setCurrentChoice NOTIFY currentChoiceChanged FINAL)

public:
    enum class Kind { alert, openFile, openFiles, saveFile, chooseFolder, chooseColor, chooseApplication };
    Q_ENUM(Kind)

    ~DialogRequest() override;

    Kind kind() const { return m_kind; }
    bool isAlert() const { return m_kind == Kind::alert; }
    // Alerts: the title (bold) and the message below it, both plain text;
    // the buttons in order, left to right; the button Return picks and the
    // one Escape picks (-1: none, the key does nothing). Folder dialogs and
    // application choosers show a message below their title too.
    const QString &title() const { return m_title; }
    const QString &message() const { return m_message; }
    const QStringList &buttons() const { return m_buttons; }
    int defaultButton() const { return m_defaultButton; }
    int cancelButton() const { return m_cancelButton; }
    // File and folder dialogs: the accept button's label (empty: Qt's own)
    // and the folder shown first (empty: Qt's choice).
    const QString &acceptLabel() const { return m_acceptLabel; }
    const QUrl &startFolder() const { return m_startFolder; }
    // Save dialogs: the file name filled in first (empty: none); the
    // filters offered, e.g. "MPEG-4 movie (*.mp4)" (empty: every file).
    const QString &proposedName() const { return m_proposedName; }
    const QStringList &nameFilters() const { return m_nameFilters; }

    // The file name patterns of the first filter ("Applications
    // (*.desktop)" gives "*.desktop"); empty: every file.
    QStringList filterPatterns() const;

    // Save dialogs: the file a typed name stands for. The name is taken in
    // `folder` (a path typed is taken as it reads); one that matches none of
    // `patterns` gets the first pattern's extension ("my clip" with
    // "*.mp4" gives "my clip.mp4"). Empty for an empty name or a folder
    // that is no local one.
    static QUrl typedFile(const QUrl &folder, const QString &name, const QStringList &patterns);
    // Ends a save dialog with the file `name` stands for in `folder` (see
    // typedFile, with this dialog's filter); false, and nothing happens,
    // when there is none, for other kinds or once finished. Return does so
    // with the name typed (text) in the folder shown; Escape cancels.
    Q_INVOKABLE bool acceptName(const QUrl &folder, const QString &name);

    // Folder and save dialogs: the folder shown; folder dialogs also the
    // one picked and a new folder. None for other kinds. In a folder dialog
    // Return chooses (unless a new folder is being named), Escape puts the
    // name field away, else cancels.
    FolderDialogModel *folders() const { return m_folders; }
    // Open-files dialogs: the folder shown and what it lists. None for
    // other kinds.
    FilesDialogModel *files() const { return m_files; }

    // Application choosers: the applications offered and the row picked
    // (-1: none). Return takes the picked row, Escape cancels; the answer is
    // the row taken, -1 when cancelled.
    QAbstractItemModel *choiceModel() const;
    const ApplicationChoiceModel *choices() const { return m_choices; }
    int currentChoice() const { return m_currentChoice; }
    void setCurrentChoice(int index);
    // Ends the chooser with the row picked; false when none is.
    Q_INVOKABLE bool acceptChoice();

    // Open-files dialogs: the files picked so far, in the order picked. A
    // plain pick takes only `url`; `toggle` (Ctrl) adds or removes it;
    // `extend` (Shift) takes the run of `order` from the last plain or
    // toggled pick to `url`. Ignored once finished or for other kinds.
    const QList<QUrl> &pickedUrls() const { return m_picked; }
    Q_INVOKABLE void pick(const QUrl &url, bool toggle, bool extend, const QList<QUrl> &order);
    Q_INVOKABLE bool isPicked(const QUrl &url) const { return m_picked.contains(url); }
    Q_INVOKABLE void clearPicks();
    // Ends the dialog with the files picked (none: cancelled).
    Q_INVOKABLE void acceptPicked() { acceptAll(m_picked); }

    // The window the caller gave (none: an application-wide dialog).
    QWindow *parentWindow() const { return m_parent.data(); }
    // The dialog's own window; none once it has finished.
    QQuickView *window() const { return m_view.get(); }

    bool isFinished() const { return m_finished; }
    // The alert's answer: the chosen button, -1 when it went away without a
    // choice.
    int chosenButton() const { return m_chosenButton; }
    // The file or folder chosen; empty when cancelled. An open-files
    // dialog: the first of the files.
    const QUrl &selectedUrl() const { return m_selectedUrl; }
    // Every file chosen, in the dialog's order; empty when cancelled.
    const QList<QUrl> &selectedUrls() const { return m_selectedUrls; }
    // Colour dialogs: the colour shown first, and the one chosen (invalid
    // when cancelled).
    const QColor &color() const { return m_color; }
    const QColor &selectedColor() const { return m_selectedColor; }
    // Alerts with a text field: its placeholder and what it holds (first the
    // text given, then what the user typed); the answer carries it. Save
    // dialogs: the name, first the one proposed. The text no longer changes
    // once finished.
    bool hasTextField() const { return m_hasTextField; }
    const QString &placeholder() const { return m_placeholder; }
    const QString &text() const { return m_text; }
    void setText(const QString &text);

    // Presses the alert's button `index`; false (and nothing happens) for an
    // index out of range, for a file dialog or once finished.
    Q_INVOKABLE bool choose(int index);
    // Ends a file or folder dialog with `url` (an empty URL cancels).
    Q_INVOKABLE void accept(const QUrl &url);
    // Ends a file dialog with the files chosen (none cancels); empty
    // entries are left out. Any other dialog takes the first.
    Q_INVOKABLE void acceptAll(const QList<QUrl> &urls);
    // Ends a colour dialog with `color` (an invalid colour cancels).
    Q_INVOKABLE void acceptColor(const QColor &color);
    // What closing the window does: an alert answers its cancel button (-1
    // when it has none), a file dialog is cancelled.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    // Emitted once, after the service has let the dialog go and before the
    // caller's callback runs.
    void finished();
    void textChanged();
    void pickedUrlsChanged();
    void currentChoiceChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DialogService;
    DialogRequest(DialogService &service, Kind kind, QWindow *parent);
    void finish(int chosenButton, const QList<QUrl> &urls);

    DialogService &m_service;
    Kind m_kind;
    QString m_title;
    QString m_message;
    QStringList m_buttons;
    int m_defaultButton = -1;
    int m_cancelButton = -1;
    QString m_acceptLabel;
    QUrl m_startFolder;
    QString m_proposedName;
    QStringList m_nameFilters;
    QPointer<QWindow> m_parent;
    std::unique_ptr<QQuickView> m_view;
    QPointer<QQuickView> m_closingView; // after finishing, until it is deleted
    std::function<void(int)> m_answerButton;
    std::function<void(std::optional<QUrl>)> m_answerUrl;
    std::function<void(QList<QUrl>)> m_answerUrls;
    std::function<void(std::optional<QColor>)> m_answerColor;
    std::function<void(int, const QString &)> m_answerText;
    bool m_finished = false;
    int m_chosenButton = -1;
    QUrl m_selectedUrl;
    QList<QUrl> m_selectedUrls;
    QList<QUrl> m_picked;
    QUrl m_pickAnchor;
    QColor m_color;
    QColor m_selectedColor;
    bool m_hasTextField = false;
    QString m_placeholder;
    QString m_text;
    FolderDialogModel *m_folders = nullptr; // child
    FilesDialogModel *m_files = nullptr; // child
    ApplicationChoiceModel *m_choices = nullptr; // child
    int m_currentChoice = -1;
};

// The one way every window shows an alert, a file or folder dialog or a
// colour dialog. Each
// gets a top-level window of its own, centred on its parent's screen and
// transient for the parent: Qt Quick's non-native dialogs otherwise draw
// inside their parent window, which in the tray popup is far too small.
// While the window set with setWindowToStayAbove() is visible (the game
// overlay), every dialog stays on top and is transient for it instead.
// Knows which dialogs are up, for the overlay's hide refusal and the tray
// popup's stay-open rule. Main thread only.
class DialogService final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool anyOpen READ anyOpen NOTIFY openDialogsChanged FINAL)
    Q_PROPERTY(bool fileDialogOpen READ fileDialogOpen NOTIFY openDialogsChanged FINAL)

public:
    // The window a dialog's anchor is: a window, or the window an item is
    // in; null for anything else.
    static QWindow *windowOf(QObject *anchor);

    struct Alert
    {
        QString title {};
        QString message {};
        QStringList buttons {}; // in order, left to right
        int defaultButton = 0; // Return; -1: none
        int cancelButton = -1; // Escape and closing the window; -1: none

        bool operator==(const Alert &) const = default;
    };

    struct FileDialog
    {
        DialogRequest::Kind kind = DialogRequest::Kind::openFile; // openFile, openFiles, saveFile or chooseFolder
        QString title {};
        QString message {}; // folder dialogs: a line below the title; empty: none
        QString acceptLabel {}; // empty: Qt's own
        QUrl startFolder {}; // empty: Qt's choice
        QString proposedName {}; // save dialogs: the name filled in first
        QStringList nameFilters {}; // empty: every file

        bool operator==(const FileDialog &) const = default;
    };

    // An alert with a one-line text field between its message and its
    // buttons; Return in the field picks the default button.
    struct TextAlert
    {
        QString title {};
        QString message {};
        QString placeholder {};
        QString text {}; // the field's text at first
        QStringList buttons {}; // in order, left to right
        int defaultButton = 0; // Return; -1: none
        int cancelButton = -1; // Escape and closing the window; -1: none

        bool operator==(const TextAlert &) const = default;
    };

    // A list of applications to pick one from, the first picked at first.
    struct ApplicationDialog
    {
        QString title {};
        QString message {};
        QString acceptLabel {}; // empty: "Open"
        QList<ApplicationChoiceModel::Choice> choices {};

        bool operator==(const ApplicationDialog &) const = default;
    };

    // Qt's colour dialog without an alpha control.
    struct ColorDialog
    {
        QString title {};
        QColor color {}; // shown first

        bool operator==(const ColorDialog &) const = default;
    };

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

    // The dialogs' windows load their QML into `engine`, the shell's one
    // engine; it must outlive the service.
    explicit DialogService(QQmlEngine &engine, QObject *parent = nullptr);
    ~DialogService() override;

    // Shows an alert for `parent` (none: application-wide) and returns its
    // request at once; `answer` runs once, on the main thread, when it ends.
    DialogRequest *showAlert(const Alert &alert, QWindow *parent, AlertAnswer answer = {});
    // Shows an alert with a text field likewise.
    DialogRequest *showTextAlert(const TextAlert &alert, QWindow *parent, TextAlertAnswer answer = {});
    // Shows a file or folder dialog likewise. A dialog that cannot open ends
    // as cancelled in a later turn, with a log line.
    DialogRequest *showFileDialog(const FileDialog &dialog, QWindow *parent, FileAnswer answer = {});
    // Shows a dialog that opens one file or several (the kind is
    // openFiles, whatever `dialog` says) likewise.
    DialogRequest *showFilesDialog(const FileDialog &dialog, QWindow *parent, FilesAnswer answer = {});
    // Shows a colour dialog likewise.
    DialogRequest *showColorDialog(const ColorDialog &dialog, QWindow *parent, ColorAnswer answer = {});
    // Shows an application chooser likewise; `answer` gets the row taken,
    // -1 when it went away without one.
    DialogRequest *showApplicationDialog(const ApplicationDialog &dialog, QWindow *parent, AlertAnswer answer = {});

    // For QML roots: `parent` is a window or an item (its window). The
    // returned request signals `finished`; read chosenButton or selectedUrl.
    Q_INVOKABLE DialogRequest *alert(
        const QString &title, const QString &message, const QStringList &buttons, int defaultButton, int cancelButton, QObject *parent);
    // Read chosenButton and text once finished.
    Q_INVOKABLE DialogRequest *textAlert(const QString &title, const QString &message, const QString &placeholder, const QString &text,
        const QStringList &buttons, int defaultButton, int cancelButton, QObject *parent);
    Q_INVOKABLE DialogRequest *openFile(const QString &title, const QString &acceptLabel, const QUrl &startFolder, QObject *parent);
    Q_INVOKABLE DialogRequest *saveFile(const QString &title, const QString &acceptLabel, const QUrl &startFolder, QObject *parent);
    Q_INVOKABLE DialogRequest *chooseFolder(const QString &title, const QString &acceptLabel, const QUrl &startFolder, QObject *parent);
    // Read selectedColor once finished.
    Q_INVOKABLE DialogRequest *chooseColor(const QString &title, const QColor &color, QObject *parent);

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
    // A dialog other than an alert (file, folder, colour or application
    // chooser) is up.
    bool fileDialogOpen() const;
    // The dialogs up, oldest first; tests read and answer them.
    const QList<DialogRequest *> &openDialogs() const { return m_open; }
    QList<DialogRequest *> openAlerts() const;

Q_SIGNALS:
    void openDialogsChanged();

private:
    friend class DialogRequest;
    void host(DialogRequest &request, const QUrl &source, const QVariantMap &properties, QSize size);
    DialogRequest *hostFileDialog(const FileDialog &dialog, DialogRequest::Kind kind, QWindow *parent);
    void openFileDialog(DialogRequest &request);
    void keepAbove(DialogRequest &request);
    void restack();
    void finished(DialogRequest &request);

    QQmlEngine &m_engine;
    QList<DialogRequest *> m_open;
    QPointer<QWindow> m_stayAbove;
    std::optional<QPalette> m_palette;
    QMetaObject::Connection m_stayAboveWatch;
};
