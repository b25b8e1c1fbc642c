#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What the workspace's top bar shows and does: the caption, the palette
// choice over the stored appearance (the presets in their order, then the
// custom theme) and the buffer indicator. Follows the stored appearance and
// the capture state. Main thread.
class WorkspaceTopBarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(QString caption READ caption CONSTANT FINAL)
    Q_PROPERTY(QString paletteLabel READ paletteLabel CONSTANT FINAL)
    Q_PROPERTY(QString paletteAccessibleName READ paletteAccessibleName CONSTANT FINAL)
    Q_PROPERTY(QString appearanceHelp READ appearanceHelp CONSTANT FINAL)
    Q_PROPERTY(QStringList paletteNames READ paletteNames CONSTANT FINAL)
    Q_PROPERTY(QString themeName READ themeName NOTIFY themeNameChanged FINAL)
    // The stored theme's entry; -1 when it names none.
    Q_PROPERTY(int paletteIndex READ paletteIndex NOTIFY themeNameChanged FINAL)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged FINAL)
    Q_PROPERTY(QString bufferText READ bufferText NOTIFY isRunningChanged FINAL)

public:
    explicit WorkspaceTopBarModel(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    // Set once; follows that model from then on.
    void setAppModel(AppModel *model);

    static QString caption();
    static QString paletteLabel() { return QStringLiteral("Palette"); }
    static QString paletteAccessibleName() { return QStringLiteral("Color palette"); }
    static QString appearanceHelp() { return QStringLiteral("Appearance settings"); }
    static QStringList paletteNames();
    QString themeName() const { return m_themeName; }
    int paletteIndex() const;
    bool isRunning() const { return m_isRunning; }
    QString bufferText() const { return m_isRunning ? QStringLiteral("BUFFERING") : QStringLiteral("STANDBY"); }

    // Stores the entry's name as the theme; outside the list nothing happens.
    Q_INVOKABLE void choosePalette(int index);

Q_SIGNALS:
    void appModelChanged();
    void themeNameChanged();
    void isRunningChanged();

private:
    void update();

    QPointer<AppModel> m_model;
    QString m_themeName;
    bool m_isRunning = false;
};
