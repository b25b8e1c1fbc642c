#pragma once

#include "Kelvane/ui/menubar/panel_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;
class ShellContext;

// The tray panel's profile menu, its Save Profile alert and the replay-length
// chips: what the menu's label reads, which entry carries the check mark,
// saving the current settings under a typed name, and the chips' texts and
// selection. Everything is written to the settings store at once. Main thread.
class PanelProfilesModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_MOC_INCLUDE("Kelvane/app/shell_context.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(ShellContext *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(QString activeProfileName READ activeProfileName NOTIFY profilesChanged FINAL)
    // Rows of profileID, name and isChecked, in the store's order.
    Q_PROPERTY(PanelListModel *profiles READ profiles CONSTANT FINAL)
    // True while the Save Profile alert is up.
    Q_PROPERTY(bool isNamingProfile READ isNamingProfile NOTIFY isNamingProfileChanged FINAL)
    // The alert's name field; kept between showings unless cancelled or saved.
    Q_PROPERTY(QString profileName READ profileName WRITE setProfileName NOTIFY profileNameChanged FINAL)
    // Rows of seconds, title, help and selected, one per preset length.
    Q_PROPERTY(PanelListModel *chips READ chips CONSTANT FINAL)
    // The long label of a replay length that is no preset; empty otherwise.
    Q_PROPERTY(QString durationLabel READ durationLabel NOTIFY durationLabelChanged FINAL)

public:
    static constexpr int cancelButton = 0;
    static constexpr int saveButton = 1;

    explicit PanelProfilesModel(QObject *parent = nullptr);
    ~PanelProfilesModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once.
    void setAppModel(AppModel *model);
    ShellContext *shell() const { return m_shell; }
    void setShell(ShellContext *shell);

    // "Custom" without an active profile or when it names none stored; the
    // profile's name, followed by " (edited)" once the settings differ from it.
    QString activeProfileName() const { return m_activeProfileName; }
    PanelListModel *profiles() const { return m_profiles; }
    bool isNamingProfile() const { return m_isNamingProfile; }
    QString profileName() const { return m_profileName; }
    void setProfileName(const QString &name);
    PanelListModel *chips() const { return m_chips; }
    QString durationLabel() const { return m_durationLabel; }

    // Applies the stored profile with that identifier; nothing for an unknown one.
    Q_INVOKABLE void applyProfile(const QString &id);
    // Shows the Save Profile alert for the window of `anchor` (an item or a
    // window) through the shell's dialogs; its answer goes to answerNaming().
    Q_INVOKABLE void beginNamingProfile(QObject *anchor);
    // The alert's answer: the button chosen and the field's text.
    Q_INVOKABLE void answerNaming(int button, const QString &text);
    // Makes a profile of the current settings under the name in the field
    // (spaces and tabs trimmed), appends it and makes it active; an empty
    // name saves nothing and leaves the field as it is.
    Q_INVOKABLE void saveProfile();
    // A preset length becomes the replay length; other values do nothing.
    Q_INVOKABLE void chooseDuration(int seconds);
    // Opens the settings window, where the profiles are managed.
    Q_INVOKABLE void manageProfiles();

Q_SIGNALS:
    void appModelChanged();
    void shellChanged();
    void profilesChanged();
    void isNamingProfileChanged();
    void profileNameChanged();
    void durationLabelChanged();

private:
    void updateProfiles();
    void updateChips();
    void setIsNamingProfile(bool value);

    QPointer<AppModel> m_model;
    QPointer<ShellContext> m_shell;
    QString m_activeProfileName = QStringLiteral("Custom");
    bool m_isNamingProfile = false;
    QString m_profileName;
    QString m_durationLabel;
    PanelListModel *m_profiles; // child
    PanelListModel *m_chips; // child
};
