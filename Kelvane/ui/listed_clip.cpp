#include "Kelvane/ui/listed_clip.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/clips/clip_store.h"
#include "platform/core/main_thread.h"
#include "platform/files/directory_watcher.h"
#include "platform/files/file_system.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

// A clip file as the listing takes one: a regular file, not a link.
bool isClipFile(const QString &path)
{
    const std::optional<FileSystem::Entry> entry = FileSystem::status(path);
    return entry && entry->isRegularFile;
}

} // namespace

ListedClip::ListedClip(QObject *parent)
    : QObject(parent)
{ }

ListedClip::~ListedClip() = default;

void ListedClip::setModel(AppModel *model)
{
    if (model == m_model)
        return;
    disconnect(m_observation);
    disconnect(m_folderObservation);
    m_model = model;
    if (m_model) {
        m_observation = connect(&m_model->clips(), &ClipStore::clipsChanged, this, [this] { update(); });
        // Whether the file lies in the clips folder changes with the folder.
        m_folderObservation = connect(&m_model->clips(), &ClipStore::directoryChanged, this, [this] { update(); });
    }
    Q_EMIT modelChanged();
    update();
}

void ListedClip::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT urlChanged();
    // Another clip: what was shown says nothing about it.
    update(false);
}

void ListedClip::update(bool keepsShownClip)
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

    bool available = listed;
    if (!listed && m_model && m_url.isLocalFile()) {
        const QString path = m_url.toLocalFile();
        const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
        const bool inClipsFolder = folder == QDir::cleanPath(m_model->clips().directory().toLocalFile());
        // In the clips folder, the store's listing decides a clip that is
        // not shown yet: the file may be one the library does not take.
        const bool shows = (keepsShownClip && m_isAvailable) || !inClipsFolder;
        available = shows && isClipFile(path);
        // Only the file keeps the clip shown now: its folder is followed,
        // and a change before the watch began is seen by a second look.
        if (available && follow(folder))
            available = isClipFile(path);
    }
    if (!available || listed)
        follow(QString());

    if (listed != m_isListed) {
        m_isListed = listed;
        Q_EMIT isListedChanged();
    }
    if (available != m_isAvailable) {
        m_isAvailable = available;
        Q_EMIT isAvailableChanged();
    }
    if (fileName != m_fileName) {
        m_fileName = fileName;
        Q_EMIT fileNameChanged();
    }
}

bool ListedClip::follow(const QString &folder)
{
    if (folder == m_followedFolder)
        return false;
    m_followedFolder = folder;
    if (folder.isEmpty()) {
        m_watcher.reset();
        return false;
    }
    if (!m_watcher)
        m_watcher = std::make_unique<DirectoryWatcher>();
    // Unwatched (inotify's limits), the file's removal shows at the next listing.
    m_watcher->watch(folder, [this] { MainThread::post(this, [this] { update(); }); });
    return true;
}

void ListedClip::refreshLibrary()
{
    // A file outside the folder is looked at again as well.
    if (m_model)
        m_model->clips().refresh([self = QPointer(this)](ClipStore::RefreshOutcome) {
            if (self)
                self->update();
        });
}
