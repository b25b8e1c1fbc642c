#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What the screen-capture prompt shows and does, from the permission
// manager's state alone: the grant form (first the grant button and a link
// to the system settings, after a request the settings as the main button
// with a note on what the check found and how to retry), the restart form once a
// grant needs a relaunch, and the check row. Inside the game overlay every
// action that hands the user to system UI hides the overlay first (the
// system settings: once they opened; when they do not, the prompt says what
// to do instead and the overlay stays). Button
// actions return at once; outcomes arrive through the manager. Main thread.
class PermissionsPromptModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(bool isGameOverlay READ isGameOverlay WRITE setIsGameOverlay NOTIFY isGameOverlayChanged FINAL)
    Q_PROPERTY(Form form READ form NOTIFY formChanged FINAL)
    // The three forms as QML binds them.
    Q_PROPERTY(bool showsRestart READ showsRestart NOTIFY formChanged FINAL)
    Q_PROPERTY(bool showsGrantButton READ showsGrantButton NOTIFY formChanged FINAL)
    Q_PROPERTY(bool showsNote READ showsNote NOTIFY formChanged FINAL)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged FINAL)
    Q_PROPERTY(QString checkTitle READ checkTitle NOTIFY isCheckingChanged FINAL)
    // "Checked " and the time of the last check; "" before the first.
    Q_PROPERTY(QString lastCheckedText READ lastCheckedText NOTIFY lastCheckedTextChanged FINAL)
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString explanation READ explanation CONSTANT FINAL)
    Q_PROPERTY(QString grantedText READ grantedText CONSTANT FINAL)
    Q_PROPERTY(QString restartTitle READ restartTitle CONSTANT FINAL)
    Q_PROPERTY(QString grantTitle READ grantTitle CONSTANT FINAL)
    Q_PROPERTY(QString openSettingsTitle READ openSettingsTitle CONSTANT FINAL)
    // After a request that did not take: what the check found, how to retry.
    Q_PROPERTY(QString note READ note CONSTANT FINAL)
    // The system settings did not open: what to do instead; empty otherwise.
    Q_PROPERTY(QString settingsMessage READ settingsMessage NOTIFY settingsMessageChanged FINAL)

public:
    enum class Form {
        grant, // "Grant Permission…" and the settings link
        systemSettings, // after a request: the settings button and the note
        restart, // a grant that needs a relaunch
    };
    Q_ENUM(Form)

    explicit PermissionsPromptModel(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    bool isGameOverlay() const { return m_isGameOverlay; }
    void setIsGameOverlay(bool value);

    Form form() const;
    bool showsRestart() const { return form() == Form::restart; }
    bool showsGrantButton() const { return form() == Form::grant; }
    bool showsNote() const { return form() == Form::systemSettings; }
    bool isChecking() const { return m_isChecking; }
    QString checkTitle() const;
    QString lastCheckedText() const { return m_lastCheckedText; }

    static QString title();
    static QString explanation();
    static QString grantedText();
    static QString restartTitle();
    static QString grantTitle();
    static QString openSettingsTitle();
    static QString note();
    const QString &settingsMessage() const { return m_settingsMessage; }
    // What settingsMessage says when the settings did not open.
    static QString settingsFailedText();

    Q_INVOKABLE void restart();
    Q_INVOKABLE void grant();
    // Opens the desktop's settings; when it cannot, settingsMessage says so
    // (until the settings open or a check is asked for).
    Q_INVOKABLE void openSystemSettings();
    // Not while a check runs; the overlay stays.
    Q_INVOKABLE void checkAgain();

Q_SIGNALS:
    void appModelChanged();
    void isGameOverlayChanged();
    void formChanged();
    void isCheckingChanged();
    void lastCheckedTextChanged();
    void settingsMessageChanged();

private:
    void leaveOverlayForSystemUI();
    void updateForm();
    void updateChecking();
    void updateLastChecked();
    void setSettingsMessage(const QString &text);

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_observations;
    bool m_isGameOverlay = false;
    Form m_form = Form::grant;
    bool m_isChecking = false;
    QString m_lastCheckedText;
    QString m_settingsMessage;
};
