#pragma once

#include "Kelvane/base/capture_values.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class AppModel;
class AppUpdateController;
class FolderDialogModel;
class ShellContext;

// What the General pane shows and does: the clips folder and the library's
// totals, the buffering policy, the notification switches, the updater's
// controls and the login item. Every setting goes through the settings
// store or its service; the pane keeps nothing of its own. Main thread.
class GeneralPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_MOC_INCLUDE("Kelvane/app/shell_context.h")
    Q_MOC_INCLUDE(<QWindow>)
    Q_MOC_INCLUDE("Kelvane/app/dialogs/folder_dialog_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    // Its dialog service shows the folder chooser; none: "Choose…" does nothing.
    Q_PROPERTY(ShellContext *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    // Shown inside the game overlay, which an update check hides first.
    Q_PROPERTY(bool isGameOverlay READ isGameOverlay WRITE setIsGameOverlay NOTIFY isGameOverlayChanged FINAL)

    Q_PROPERTY(QString folderPath READ folderPath NOTIFY folderChanged FINAL)
    Q_PROPERTY(QString displayPath READ displayPath NOTIFY folderChanged FINAL)
    Q_PROPERTY(QString folderProblem READ folderProblem NOTIFY folderProblemChanged FINAL)
    Q_PROPERTY(QString libraryText READ libraryText NOTIFY libraryChanged FINAL)

    Q_PROPERTY(CaptureValues::BufferPolicy bufferPolicy READ bufferPolicy WRITE setBufferPolicy NOTIFY bufferPolicyChanged FINAL)
    Q_PROPERTY(QStringList bufferPolicyLabels READ bufferPolicyLabels CONSTANT FINAL)
    Q_PROPERTY(QString bufferExplanation READ bufferExplanation NOTIFY bufferPolicyChanged FINAL)
    // Empty: the line is not shown.
    Q_PROPERTY(QString detectedGameText READ detectedGameText NOTIFY detectedGameChanged FINAL)

    Q_PROPERTY(bool showsNotifications READ showsNotifications WRITE setShowsNotifications NOTIFY showsNotificationsChanged FINAL)
    Q_PROPERTY(bool playsSoundOnSave READ playsSoundOnSave WRITE setPlaysSoundOnSave NOTIFY playsSoundOnSaveChanged FINAL)
    Q_PROPERTY(bool showsNotificationWarning READ showsNotificationWarning NOTIFY notificationWarningChanged FINAL)
    Q_PROPERTY(QString notificationWarning READ notificationWarning CONSTANT FINAL)

    Q_PROPERTY(bool showsUpdates READ showsUpdates NOTIFY updatesChanged FINAL)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY updatesChanged FINAL)
    Q_PROPERTY(bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY updatesChanged FINAL)
    Q_PROPERTY(QString updateMessage READ updateMessage NOTIFY updatesChanged FINAL)
    Q_PROPERTY(bool hasPendingInstall READ hasPendingInstall NOTIFY updatesChanged FINAL)
    Q_PROPERTY(bool canInstallUpdate READ canInstallUpdate NOTIFY updatesChanged FINAL)

    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin WRITE setLaunchesAtLogin NOTIFY loginItemChanged FINAL)
    Q_PROPERTY(QString loginItemError READ loginItemError NOTIFY loginItemChanged FINAL)

public:
    static constexpr const char *chooserMessage = "Choose where Ombrix should save clips.";
    static constexpr const char *chooserAcceptLabel = "Choose";

    explicit GeneralPaneModel(QObject *parent = nullptr);
    ~GeneralPaneModel() override;

    // The workspace's buffer-policy picker shows the same words.
    Q_INVOKABLE static QString bufferPolicyLabel(CaptureValues::BufferPolicy policy);
    Q_INVOKABLE static QString bufferPolicyExplanation(CaptureValues::BufferPolicy policy);
    // Every policy's label, in case order.
    static QStringList bufferPolicyLabels();

    // The folder as the row shows it: "~" for `home` itself, "~/..." inside
    // it, anything else (a sibling such as home + "1" too) unchanged.
    static QString displayPath(const QString &path, const QString &home);

    AppModel *appModel() const { return m_model; }
    // Set once; the pane follows that model from then on.
    void setAppModel(AppModel *model);
    ShellContext *shell() const { return m_shell; }
    void setShell(ShellContext *shell);
    bool isGameOverlay() const { return m_isGameOverlay; }
    void setIsGameOverlay(bool value);
    // Tests stand in an update controller with an updater; none: the model's.
    void setUpdateController(AppUpdateController *controller);
    // Tests move the home folder.
    void setHomePath(const QString &home);

    QString folderPath() const;
    // displayPath() of the folder on one line: line breaks show as U+21B5.
    QString displayPath() const;
    QString folderProblem() const;
    QString libraryText() const;

    CaptureValues::BufferPolicy bufferPolicy() const;
    void setBufferPolicy(CaptureValues::BufferPolicy policy);
    QString bufferExplanation() const;
    QString detectedGameText() const;

    bool showsNotifications() const;
    void setShowsNotifications(bool value);
    bool playsSoundOnSave() const;
    void setPlaysSoundOnSave(bool value);
    bool showsNotificationWarning() const;
    static QString notificationWarning();

    bool showsUpdates() const;
    bool canCheckForUpdates() const;
    bool checksAutomatically() const;
    void setChecksAutomatically(bool value);
    QString updateMessage() const;
    bool hasPendingInstall() const;
    bool canInstallUpdate() const;

    bool launchesAtLogin() const;
    void setLaunchesAtLogin(bool value);
    QString loginItemError() const;

    // The pane was shown: the login item's state is read again and the
    // notification permission asked anew.
    Q_INVOKABLE void appear();
    // "Choose…": a folder dialog for the window of `parent` (an item or a
    // window); the chosen folder becomes the clips folder. Cancelling
    // changes nothing. Returns the dialog, none without a dialog service.
    Q_INVOKABLE FolderDialogModel *chooseFolder(QObject *parent = nullptr);
    // The folder the chooser answered; a failure to remember it shows in
    // folderProblem and leaves the clip store alone.
    void useFolder(const QUrl &folder);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void installUpdate();

Q_SIGNALS:
    void appModelChanged();
    void shellChanged();
    void isGameOverlayChanged();
    void folderChanged();
    void folderProblemChanged();
    void libraryChanged();
    void bufferPolicyChanged();
    void detectedGameChanged();
    void showsNotificationsChanged();
    void playsSoundOnSaveChanged();
    void notificationWarningChanged();
    void updatesChanged();
    void loginItemChanged();

private:
    AppUpdateController *updates() const;
    void followUpdates();

    QPointer<AppModel> m_model;
    QPointer<ShellContext> m_shell;
    QPointer<AppUpdateController> m_updates;
    QList<QMetaObject::Connection> m_updateObservations;
    QString m_home;
    bool m_isGameOverlay = false;
};
