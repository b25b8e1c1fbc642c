#pragma once

#include "Kelvane/ui/menubar/panel_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;
class AppUpdateController;
class ShellContext;

// The tray panel's footer: its rows top to bottom (the game overlay, the
// clips, settings, the update check while an updater exists, a divider,
// About and Quit) with their symbols and shortcut texts, and what each row
// does. Settings and Quit show keys the panel itself takes while it has the
// focus; the game overlay's text is its desktop-wide hotkey, which the
// hotkey manager grabs. Main thread. (Not final: QML derives from it.)
class PanelFooterModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_MOC_INCLUDE("Kelvane/app/shell_context.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(ShellContext *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    // Rows of action, isDivider, title, symbol, shortcut (empty: none),
    // isEnabled and keys (the panel's key sequence; empty: none).
    Q_PROPERTY(PanelListModel *rows READ rows CONSTANT FINAL)

public:
    explicit PanelFooterModel(QObject *parent = nullptr);
    ~PanelFooterModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once.
    void setAppModel(AppModel *model);
    ShellContext *shell() const { return m_shell; }
    void setShell(ShellContext *shell);

    PanelListModel *rows() const { return m_rows; }

    // The update controller the update row follows; none: the model's own.
    void setUpdates(AppUpdateController *updates);

    // A row's action by its name: "gameOverlay", "clips", "settings",
    // "updates", "about" or "quit". The update check asks again whether it
    // may run now.
    Q_INVOKABLE void activate(const QString &action);

Q_SIGNALS:
    void appModelChanged();
    void shellChanged();

private:
    AppUpdateController *updates() const;
    void follow(AppUpdateController &updates);
    void update();

    QPointer<AppModel> m_model;
    QPointer<ShellContext> m_shell;
    QPointer<AppUpdateController> m_updates;
    PanelListModel *m_rows; // child
};
