#pragma once

#include "Kelvane/ui/menubar/panel_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What the capture page's recent-clips card shows: the first three clips of
// the library in the store's order (newest first), each with its name on
// one line and its length, or the empty text when there is none. Follows
// the clip store's list. Main thread. (Not final: QML derives from it.)
class RecentClipsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(QString eyebrowText READ eyebrowText CONSTANT FINAL)
    Q_PROPERTY(QString openLibraryTitle READ openLibraryTitle CONSTANT FINAL)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT FINAL)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged FINAL)
    // Rows of clip (a Clip), url, name and durationText.
    Q_PROPERTY(PanelListModel *clips READ clips CONSTANT FINAL)

public:
    static constexpr int recentClipCount = 3;

    explicit RecentClipsModel(QObject *parent = nullptr);
    ~RecentClipsModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the card follows that model's clips from then on.
    void setAppModel(AppModel *model);

    static QString eyebrowText() { return QStringLiteral("Recent clips"); }
    static QString openLibraryTitle() { return QStringLiteral("Open Library"); }
    static QString emptyText()
    {
        return QStringLiteral("Your first replay will appear here.\nStart buffering a window, then save a moment.");
    }

    bool isEmpty() const { return m_clips->count() == 0; }
    PanelListModel *clips() const { return m_clips; }

Q_SIGNALS:
    void appModelChanged();
    void isEmptyChanged();

private:
    void update();

    QPointer<AppModel> m_model;
    PanelListModel *m_clips; // child
};
