#pragma once

#include "Kelvane/games/game_session_window.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppModel;

// What the cloud and Wine sessions section shows and does: the three
// session switches (each writes the detector's options as a whole), the
// detector's status line with its refresh, the session windows it lists
// with their naming sheet, and the remembered titles. It keeps only the
// sheet's state; everything else is the detector's. Main thread.
class GameSessionsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT FINAL)
    Q_PROPERTY(bool geforceNow READ geforceNow WRITE setGeforceNow NOTIFY optionsChanged FINAL)
    Q_PROPERTY(bool whisky READ whisky WRITE setWhisky NOTIFY optionsChanged FINAL)
    Q_PROPERTY(bool geforceNowAppWindow READ geforceNowAppWindow WRITE setGeforceNowAppWindow NOTIFY optionsChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged FINAL)
    Q_PROPERTY(QString refreshTitle READ refreshTitle NOTIFY isRefreshingChanged FINAL)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY canRefreshChanged FINAL)
    Q_PROPERTY(QVariantList windows READ windows NOTIFY windowsChanged FINAL)
    Q_PROPERTY(QVariantList rules READ rules NOTIFY optionsChanged FINAL)
    // The naming sheet.
    Q_PROPERTY(bool isNaming READ isNaming NOTIFY namingChanged FINAL)
    Q_PROPERTY(QString namingTitle READ namingTitle NOTIFY namingChanged FINAL)
    Q_PROPERTY(bool namingHasTitle READ namingHasTitle NOTIFY namingChanged FINAL)
    Q_PROPERTY(QString gameName READ gameName WRITE setGameName NOTIFY gameNameChanged FINAL)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY rememberChanged FINAL)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY gameNameChanged FINAL)

public:
    explicit GameSessionsModel(QObject *parent = nullptr);
    ~GameSessionsModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the section follows that model's detector from then on.
    void setAppModel(AppModel *model);

    // Every fixed text of the section, by name.
    static QVariantMap texts();

    bool geforceNow() const;
    void setGeforceNow(bool on);
    bool whisky() const;
    void setWhisky(bool on);
    bool geforceNowAppWindow() const;
    void setGeforceNowAppWindow(bool on);

    QString statusText() const;
    bool isRefreshing() const;
    QString refreshTitle() const;
    // Not while refreshing, and not with both kinds of session off.
    bool canRefresh() const;

    // One entry per session window in the detector's order: id,
    // displayTitle, kindLabel, isRecognized, buttonTitle.
    const QVariantList &windows() const { return m_windows; }
    // One entry per remembered rule in stored order: id, gameName.
    QVariantList rules() const;

    // The title a window's row shows.
    static QString displayTitle(const GameSessionWindow &window);

    bool isNaming() const { return m_naming.has_value(); }
    // The window's meaningful title, else a sentence saying it has none.
    QString namingTitle() const;
    bool namingHasTitle() const;
    const QString &gameName() const { return m_gameName; }
    void setGameName(const QString &name);
    bool remember() const { return m_remember; }
    void setRemember(bool on);
    bool canConfirm() const { return !m_gameName.trimmed().isEmpty(); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void forget(const QString &ruleID);
    // Opens the sheet for the listed window with this id: the name of the
    // game detected in it, else its title; remembering on for a Wine
    // window with a title.
    Q_INVOKABLE void openNaming(const QString &windowID);
    Q_INVOKABLE void cancelNaming();
    // Closes the sheet and hands the name, as typed, to the detector.
    Q_INVOKABLE void confirmNaming();

Q_SIGNALS:
    void appModelChanged();
    void optionsChanged();
    void statusTextChanged();
    void isRefreshingChanged();
    void canRefreshChanged();
    void windowsChanged();
    void namingChanged();
    void gameNameChanged();
    void rememberChanged();

private:
    void changeOptions(bool geforceNow, bool whisky, bool appWindow);
    void rebuildWindows();
    void setNaming(const std::optional<GameSessionWindow> &window);

    QPointer<AppModel> m_model;
    QVariantList m_windows;
    std::optional<GameSessionWindow> m_naming; // the sheet's window, as it was when the sheet opened
    QString m_gameName;
    bool m_remember = false;
};
