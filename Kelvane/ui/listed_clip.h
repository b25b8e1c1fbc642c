#pragma once

#include "Kelvane/app/app_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Whether the clip store lists a clip at `url`, and its file name, kept in
// step with the store's list. Main thread. (Not final: QML derives from it.)
class ListedClip : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged FINAL)
    Q_PROPERTY(bool isListed READ isListed NOTIFY isListedChanged FINAL)
    // Empty while no clip is listed there.
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged FINAL)

public:
    explicit ListedClip(QObject *parent = nullptr);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    bool isListed() const { return m_isListed; }
    QString fileName() const { return m_fileName; }
    // Lists the clips folder again (it may bring the clip in).
    Q_INVOKABLE void refreshLibrary();

Q_SIGNALS:
    void modelChanged();
    void urlChanged();
    void isListedChanged();
    void fileNameChanged();

private:
    void update();

    QPointer<AppModel> m_model;
    QMetaObject::Connection m_observation;
    QUrl m_url;
    bool m_isListed = false;
    QString m_fileName;
};
