#include "Kelvane/ui/listed_clip.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/clips/clip_store.h"

#include <algorithm>

ListedClip::ListedClip(QObject *parent)
    : QObject(parent)
{ }

void ListedClip::setModel(AppModel *model)
{
    if (model == m_model)
        return;
    disconnect(m_observation);
    m_model = model;
    if (m_model)
        m_observation = connect(&m_model->clips(), &ClipStore::clipsChanged, this, &ListedClip::update);
    Q_EMIT modelChanged();
    update();
}

void ListedClip::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT urlChanged();
    update();
}

void ListedClip::update()
{
    QString fileName;
    bool listed = false;
    if (m_model && !m_url.isEmpty()) {
        const QList<Clip> &clips = m_model->clips().clips();
        const auto it = std::ranges::find(clips, m_url, &Clip::url);
        if (it != clips.end()) {
            listed = true;
            fileName = it->fileName();
        }
    }
    if (listed != m_isListed) {
        m_isListed = listed;
        Q_EMIT isListedChanged();
    }
    if (fileName != m_fileName) {
        m_fileName = fileName;
        Q_EMIT fileNameChanged();
    }
}

void ListedClip::refreshLibrary()
{
    if (m_model)
        m_model->clips().refresh();
}
