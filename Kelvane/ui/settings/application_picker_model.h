#pragma once

#include "Kelvane/games/selected_game.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

class AppModel;
struct GameApplication;

// The running applications the user may add as games: one entry per
// identifier among the regular applications, sorted by name. Reads the game
// detector's last snapshot and asks it to refresh when shown. Main thread.
class ApplicationPickerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT FINAL)
    Q_PROPERTY(QVariantList applications READ applications NOTIFY applicationsChanged FINAL)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY canRefreshChanged FINAL)

public:
    explicit ApplicationPickerModel(QObject *parent = nullptr);
    ~ApplicationPickerModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the picker follows that model's detector from then on.
    void setAppModel(AppModel *model);

    static QVariantMap texts();

    // The entries of a snapshot: regular applications with an identifier,
    // the first of each identifier, sorted by name (case-insensitive, in
    // the user's locale).
    static std::vector<SelectedGame> entries(const std::vector<GameApplication> &running);

    // One entry per application: bundleIdentifier, name, icon (an image
    // URL, empty when no installed application has the identifier).
    const QVariantList &applications() const { return m_applications; }
    bool canRefresh() const;

    // Shown, or "Refresh" pressed: the detector refreshes.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void appModelChanged();
    void applicationsChanged();
    void canRefreshChanged();

private:
    void rebuild();

    QPointer<AppModel> m_model;
    QVariantList m_applications;
};
