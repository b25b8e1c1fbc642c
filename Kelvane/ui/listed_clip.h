#pragma once

#include "Kelvane/app/app_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class DirectoryWatcher;

// Whether the clip store lists a clip at `url`, and its file name, kept in
// step with the store's list; and whether a player can show the clip.
// Main thread. (Not final: QML derives from it.)
//
// A player shows a listed clip, and keeps showing it for as long as its file
// stays where it is: another clips folder takes the clip out of the list,
// not off the disk. A file outside the clips folder counts while it exists,
// so a clip of a former clips folder still opens. In the clips folder, a
// clip not shown yet waits for the listing: a window opened before the first
// listing, or on a file the library does not take, shows the notice.
class ListedClip : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged FINAL)
    Q_PROPERTY(bool isListed READ isListed NOTIFY isListedChanged FINAL)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY isAvailableChanged FINAL)
    // Empty while no clip is listed there.
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged FINAL)

public:
    explicit ListedClip(QObject *parent = nullptr);
    ~ListedClip() override;

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    bool isListed() const { return m_isListed; }
    bool isAvailable() const { return m_isAvailable; }
    QString fileName() const { return m_fileName; }
    // Lists the clips folder again and looks at the file (it may bring the clip in).
    Q_INVOKABLE void refreshLibrary();

Q_SIGNALS:
    void modelChanged();
    void urlChanged();
    void isListedChanged();
    void isAvailableChanged();
    void fileNameChanged();

private:
    // `keepsShownClip`: a clip shown so far stays while its file does.
    void update(bool keepsShownClip = true);
    // Follows the changes of the folder (none: of no folder). True when a
    // new watch began.
    bool follow(const QString &folder);

    QPointer<AppModel> m_model;
    QMetaObject::Connection m_observation;
    QMetaObject::Connection m_folderObservation;
    QUrl m_url;
    bool m_isListed = false;
    bool m_isAvailable = false;
    QString m_fileName;
    QString m_followedFolder;
    std::unique_ptr<DirectoryWatcher> m_watcher;
};
