/*
 * Runs one quick-editor view: it passes the view's gestures on to the playback controller, the
 * trim and bookmark helpers and the clip metadata, and it steers loading. start() leads through
 * load() to the player's callback, loaded(), which queues frame extraction on the thread pool; the
 * frames come back on the main thread in thumbnailsArrived(). Each load has a fresh token,
 * compared on arrival so that a late answer cannot fill a newer clip's strip. The callbacks hold
 * m_self weakly and do nothing once the session is gone. Actions that need the model or the shell
 * do nothing until these are set.
 */
#include "Kelvane/ui/editor/clip_editor_session.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/ui/editor/clip_trim_timeline.h"
#include "platform/core/main_thread.h"
#include "platform/playback/qt_media_player.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QVideoSink>

#include <utility>

namespace {

// One slot for the whole process, made on the first call, so it does not depend on the
// initialization order of other statics.
ClipEditorSession::PlayerFactory &playerFactory()
{
    static ClipEditorSession::PlayerFactory factory;
    return factory;
}

std::unique_ptr<MediaPlayer> makePlayer()
{
    // An empty std::function tests false, so setting an empty factory brings the Qt player back.
    if (const auto &factory = playerFactory())
        return factory();
    return std::make_unique<QtMediaPlayer>();
}

// Empty until set, and handed to the export controller as it is; no default is chosen here, unlike
// in makePlayer().
ClipExportController::Operation &exportOperation()
{
    static ClipExportController::Operation operation;
    return operation;
}

} // namespace

// Takes effect for sessions made afterwards, because the constructor is what calls makePlayer().
void ClipEditorSession::setPlayerFactory(PlayerFactory factory)
{
    playerFactory() = std::move(factory);
}

void ClipEditorSession::setExportOperation(ClipExportController::Operation operation)
{
    exportOperation() = std::move(operation);
}

// The player and the exporter are made here and never replaced, which is why their properties can
// be CONSTANT and why the methods use m_playback without a null check.
ClipEditorSession::ClipEditorSession(QObject *parent)
    : QObject(parent)
    , m_playback(std::make_unique<ClipPlaybackController>(makePlayer()))
    , m_exporter(std::make_unique<ClipExportController>(exportOperation()))
{ }

ClipEditorSession::~ClipEditorSession()
{
    // The worker shares ownership of the flag, so it can still read it after the session is gone.
    // The pointer is null until a load has got as far as its filmstrip.
    if (m_thumbnailsCancelled)
        m_thumbnailsCancelled->store(true);
}

void ClipEditorSession::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    m_model = model;
    // Without this, the former model's folder would go on signalling through this session. On the
    // first call the connection is empty and disconnecting it does nothing.
    disconnect(m_folderConnection);
    if (model)
        m_folderConnection = connect(
            &model->settings().outputFolder(), &OutputFolderAccess::accessErrorChanged, this, &ClipEditorSession::folderAccessErrorChanged);
    Q_EMIT appModelChanged();
    // The error is read through the model, so a new model can change it without the folder itself
    // signalling.
    Q_EMIT folderAccessErrorChanged();
    makeServices();
}

void ClipEditorSession::setShell(ShellContext *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    Q_EMIT shellChanged();
    makeServices();
}

// The model and the shell come one after the other from QML, once.
void ClipEditorSession::makeServices()
{
    // Both services are built on the model, so a shell that arrives first makes nothing yet.
    if (!m_model)
        return;
    // The bookmarks need no shell and so can appear first. The null checks here and below let both
    // setters call this method while each service is made once.
    if (!m_bookmarks)
        m_bookmarks = std::make_unique<BookmarkListModel>(m_model->metadata(), m_clipUrl);
    if (!m_exportActions && m_shell && m_shell->dialogs())
        m_exportActions = std::make_unique<EditorExportActions>(*m_exporter, *m_model, *m_shell->dialogs());
    Q_EMIT servicesChanged();
}

QString ClipEditorSession::folderAccessError() const
{
    return m_model ? m_model->settings().outputFolder().accessError() : QString();
}

void ClipEditorSession::setNewBookmarkLabel(const QString &text)
{
    if (m_newBookmarkLabel == text)
        return;
    m_newBookmarkLabel = text;
    Q_EMIT newBookmarkLabelChanged();
}

void ClipEditorSession::setEditingBookmark(const QString &id)
{
    if (m_editingBookmark == id)
        return;
    m_editingBookmark = id;
    Q_EMIT editingBookmarkChanged();
}

// The keys are looked up by name from QML, so renaming one here leaves its text undefined there
// with no compile error.
QVariantMap ClipEditorSession::texts()
{
    using namespace ClipTrimControls;
    const auto text = [](QStringView view) { return QVariant(view.toString()); };
    return {
        {QStringLiteral("setIn"), text(setInTitle)},
        {QStringLiteral("setOut"), text(setOutTitle)},
        {QStringLiteral("playSelection"), text(playSelectionTitle)},
        {QStringLiteral("reset"), text(resetTitle)},
        {QStringLiteral("exportClip"), text(exportTitle)},
        {QStringLiteral("share"), text(shareTitle)},
        {QStringLiteral("saveAs"), text(saveAsTitle)},
        {QStringLiteral("controlsHelp"), text(toolTip)},
        {QStringLiteral("bookmarks"), text(EditorBookmarks::title)},
        {QStringLiteral("noBookmarks"), text(EditorBookmarks::emptyTitle)},
        {QStringLiteral("noBookmarksHint"), text(EditorBookmarks::emptyHint)},
        {QStringLiteral("labelPlaceholder"), text(EditorBookmarks::labelPlaceholder)},
        {QStringLiteral("newLabelPlaceholder"), text(EditorBookmarks::newLabelPlaceholder)},
        {QStringLiteral("addBookmarkHelp"), text(EditorBookmarks::addHelp)},
        {QStringLiteral("removeBookmarkHelp"), text(EditorBookmarks::removeHelp)},
        {QStringLiteral("jumpHere"), text(EditorBookmarks::jumpHereTitle)},
        {QStringLiteral("rename"), text(EditorBookmarks::renameTitle)},
        {QStringLiteral("remove"), text(EditorBookmarks::removeTitle)},
    };
}

// The position is worked out in the strip's width, not the view's. scrub() and dragHandle()
// convert the width the same way, so drawing and dragging share one scale.
double ClipEditorSession::handleX(double edgeTime, double duration, double width) const
{
    const double strip = ClipTrimTimeline::stripWidth(width);
    return ClipTrimTimeline::handleOffset(ClipTrimTimeline::xForTime(edgeTime, duration, strip), strip);
}

void ClipEditorSession::scrub(double x, double width)
{
    m_playback->seek(ClipTrimTimeline::timeAtX(x, m_playback->duration(), ClipTrimTimeline::stripWidth(width)));
}

void ClipEditorSession::dragHandle(bool isStart, double x, double width)
{
    // The selection is optional, and without one there is no edge to move; dereferencing it below
    // relies on this check.
    if (!m_playback->selection())
        return;
    const double duration = m_playback->duration();
    const double value = ClipTrimTimeline::timeAtX(x, duration, ClipTrimTimeline::stripWidth(width));
    updateSelection(ClipTrimTimeline::movingEdge(*m_playback->selection(), duration, value, isStart));
}

void ClipEditorSession::stepHandle(bool isStart, bool increment)
{
    if (m_playback->selection())
        updateSelection(ClipTrimTimeline::steppingEdge(*m_playback->selection(), m_playback->duration(), isStart, increment));
}

// The edges come in as arguments instead of being read from the playback, so a QML binding that
// passes them is evaluated again when they change. The other text and canSet methods follow the
// same pattern.
QString ClipEditorSession::inText(double start, double end) const
{
    return ClipTrimTimeline::inText({.start = start, .end = end});
}

QString ClipEditorSession::selectedText(double start, double end) const
{
    return ClipTrimTimeline::selectedText({.start = start, .end = end});
}

QString ClipEditorSession::outText(double start, double end) const
{
    return ClipTrimTimeline::outText({.start = start, .end = end});
}

QString ClipEditorSession::handleValueText(bool isStart, double start, double end) const
{
    return ClipTrimTimeline::handleValueText({.start = start, .end = end}, isStart);
}

QString ClipEditorSession::handleName(bool isStart) const
{
    return ClipTrimTimeline::handleName(isStart);
}

QString ClipEditorSession::handleToolTip(bool isStart) const
{
    return ClipTrimTimeline::handleToolTip(isStart);
}

QString ClipEditorSession::filmstripLabel(int count, bool loading) const
{
    return ClipTrimTimeline::filmstripLabel(count, loading);
}

bool ClipEditorSession::canSetIn(double start, double end, double currentTime) const
{
    return ClipTrimControls::canSetIn({.start = start, .end = end}, currentTime);
}

bool ClipEditorSession::canSetOut(double start, double end, double currentTime) const
{
    return ClipTrimControls::canSetOut({.start = start, .end = end}, currentTime);
}

void ClipEditorSession::setIn()
{
    // The helper takes the player and the stored metadata together, so without a model the
    // selection is not touched at all.
    if (m_model)
        ClipTrimControls::setIn(*m_playback, m_model->metadata(), m_clipUrl);
}

void ClipEditorSession::setOut()
{
    if (m_model)
        ClipTrimControls::setOut(*m_playback, m_model->metadata(), m_clipUrl);
}

void ClipEditorSession::resetSelection()
{
    if (m_model)
        ClipTrimControls::reset(*m_playback, m_model->metadata(), m_clipUrl);
}

// The common end of dragging and stepping a handle. An empty range changes nothing.
void ClipEditorSession::updateSelection(const std::optional<ClipTrimRange> &range)
{
    if (range && m_model)
        ClipTrimControls::updateSelection(*m_playback, m_model->metadata(), m_clipUrl, *range);
}

QString ClipEditorSession::exportText(double start, double end) const
{
    return ClipTrimControls::exportText({.start = start, .end = end});
}

void ClipEditorSession::exportToLibrary(bool forSharing)
{
    // This export writes into the clips folder, so an access error there blocks it. saveAs() asks
    // only whether an export is running.
    if (m_exportActions && m_playback->selection()
        && ClipTrimControls::canExport(m_exporter->isExporting(), !folderAccessError().isEmpty()))
        m_exportActions->exportToLibrary(m_clipUrl, *m_playback->selection(), forSharing);
}

void ClipEditorSession::saveAs(QQuickItem *from)
{
    if (!m_exportActions || !m_playback->selection() || !ClipTrimControls::canSaveAs(m_exporter->isExporting()))
        return;
    // The callback lets the export actions ask for the load token at a later moment and compare it
    // with an earlier one. Once the session is gone it answers a null id, which no load ever has.
    m_exportActions->saveAs(m_clipUrl, *m_playback->selection(), from ? from->window() : nullptr, [self = std::weak_ptr(m_self)] {
        const auto session = self.lock();
        return session ? (*session)->loadId() : QUuid();
    });
}

QString ClipEditorSession::durationText(double seconds) const
{
    return Formatters::duration(seconds);
}

void ClipEditorSession::attachVideoSink(QObject *sink)
{
    // A player from a custom factory may be of another type; the cast then gives null and no sink
    // is set.
    if (auto *player = dynamic_cast<QtMediaPlayer *>(&m_playback->player()))
        player->setDisplaySink(qobject_cast<QVideoSink *>(sink));
}

void ClipEditorSession::addBookmark()
{
    if (!m_model)
        return;
    EditorBookmarks::addBookmark(m_model->metadata(), m_clipUrl, m_newBookmarkLabel, m_playback->currentTime());
    // Going through the setter notifies the view, so the bound text field empties too.
    setNewBookmarkLabel(QString());
}

void ClipEditorSession::renameBookmark(const QString &id, const QString &label)
{
    // The view passes ids as text without braces, which fromString() accepts; text that is no id
    // becomes a null id.
    if (m_model)
        m_model->metadata().renameBookmark(QUuid::fromString(id), label, m_clipUrl);
}

void ClipEditorSession::removeBookmark(const QString &id)
{
    if (m_model)
        m_model->metadata().removeBookmark(QUuid::fromString(id), m_clipUrl);
}

double ClipEditorSession::markerX(double time, double duration, double width) const
{
    return EditorBookmarks::markerX(time, duration, width);
}

double ClipEditorSession::progressWidth(double currentTime, double duration, double width) const
{
    return EditorBookmarks::progressWidth(currentTime, duration, width);
}

void ClipEditorSession::seekOnStrip(double x, double width)
{
    // The bookmark strip uses the full width, without the stripWidth() conversion of scrub(). A
    // position that gives no time leaves playback where it is.
    if (const std::optional<double> time = EditorBookmarks::seekTime(x, m_playback->duration(), width))
        m_playback->seek(*time);
}

void ClipEditorSession::setClipUrl(const QUrl &url)
{
    if (m_clipUrl == url)
        return;
    m_clipUrl = url;
    // A bookmark list made later gets the URL from makeServices() instead.
    if (m_bookmarks)
        m_bookmarks->setClip(url);
    Q_EMIT clipUrlChanged();
    Q_EMIT titleChanged();
    // The load follows the clip once the view is shown.
    if (m_started)
        start();
}

void ClipEditorSession::setEmbedded(bool embedded)
{
    if (m_embedded == embedded)
        return;
    m_embedded = embedded;
    Q_EMIT embeddedChanged();
    // The title depends on the embedded state as well as on the clip.
    Q_EMIT titleChanged();
}

void ClipEditorSession::setIsGameOverlay(bool value)
{
    if (m_isGameOverlay == value)
        return;
    m_isGameOverlay = value;
    Q_EMIT isGameOverlayChanged();
}

// Showing the overlay again does not resume playback; only hiding acts on the player.
void ClipEditorSession::setOverlayPresentationActive(bool value)
{
    if (m_overlayPresentationActive == value)
        return;
    m_overlayPresentationActive = value;
    Q_EMIT overlayPresentationActiveChanged();
    if (!value && m_isGameOverlay)
        m_playback->pause();
}

// Only the last extension is dropped: "match.2.mp4" gives "match.2".
QString ClipEditorSession::title() const
{
    if (m_embedded)
        return QStringLiteral("Ombrix");
    // The window manager and the taskbar show it among other text: isolated
    // on one line, as the rows show the name.
    return Formatters::oneLine(QFileInfo(m_clipUrl.path()).completeBaseName());
}

void ClipEditorSession::setIsPlayerFocused(bool value)
{
    if (m_isPlayerFocused == value)
        return;
    m_isPlayerFocused = value;
    Q_EMIT isPlayerFocusedChanged();
}

void ClipEditorSession::start()
{
    // From here on setClipUrl() loads by itself; before, it only stores the URL, so the view can
    // set its properties in any order.
    m_started = true;
    // The overlay keeps the clip it has while it is hidden and shown again.
    if (m_isGameOverlay && m_hasLoadedClip)
        return;
    load();
}

void ClipEditorSession::load()
{
    // The export state and the copy message belong to the clip being left.
    m_exporter->reset();
    if (m_exportActions)
        m_exportActions->clearCopyMessage();
    m_loadId = QUuid::createUuid();
    // The callbacks capture this copy, since m_loadId may have moved on by the time they run.
    const QUuid token = m_loadId;
    if (m_thumbnailsCancelled)
        m_thumbnailsCancelled->store(true);
    // Only this session's share is dropped; a running worker keeps its own and still sees the
    // cancellation.
    m_thumbnailsCancelled.reset();
    m_thumbnails.clear();
    Q_EMIT thumbnailsChanged();
    setThumbnailsLoading(true);

    // The trim range stored for this clip is handed to the player with the file; without a model
    // the clip starts with none.
    const std::optional<ClipTrimRange> saved = m_model ? m_model->metadata().metadata(m_clipUrl).trimRange : std::nullopt;
    m_playback->load(m_clipUrl, saved, [self = std::weak_ptr(m_self), token] {
        if (const auto session = self.lock())
            (*session)->loaded(token);
    });
}

void ClipEditorSession::loaded(const QUuid &token)
{
    // A clip loaded inside the hidden overlay does not play.
    if (m_isGameOverlay && !m_overlayPresentationActive)
        m_playback->pause();
    // The negated comparison also rejects a NaN duration, which "<= 0" would let through.
    // endLoad() ignores a superseded token, but loadFinished is emitted in each case so that a
    // waiting listener is released.
    if (token != m_loadId || m_playback->loadFailed() || !(m_playback->duration() > 0)) {
        endLoad(token);
        Q_EMIT loadFinished();
        return;
    }
    // Never set back to false, so start() keeps an overlay's clip from the first successful load
    // on.
    if (!m_hasLoadedClip) {
        m_hasLoadedClip = true;
        Q_EMIT hasLoadedClipChanged();
    }
    // The mute switch belongs to the session, so it is applied again after each load.
    m_playback->player().setMuted(m_isMuted);
    setIsPlayerFocused(true);
    Q_EMIT loadFinished();

    // The frames come after the player has its file, so the video is ready
    // before any frame is decoded for the strip.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Every load gets its own flag; reusing one would let a new load revive a worker already told
    // to stop.
    m_thumbnailsCancelled = cancelled;
    // Path and duration are copied on the main thread, so the worker never touches the session; it
    // only carries the weak reference along.
    QThreadPool::globalInstance()->start(
        [self = std::weak_ptr(m_self), token, cancelled, path = m_clipUrl.toLocalFile(), duration = m_playback->duration()] {
            auto frames = ClipThumbnailService::generate(path, duration, stripFrameCount, [&cancelled] { return cancelled->load(); });
            // A failed extraction is posted as an empty list, so that thumbnailsArrived() still
            // ends the loading state. The weak reference is locked on the main thread, where the
            // session lives, so the session cannot vanish between the check and the call.
            MainThread::post([self, token, frames = frames ? std::move(*frames) : QList<TimelineThumbnail> {}] mutable {
                if (const auto session = self.lock())
                    (*session)->thumbnailsArrived(token, std::move(frames));
            });
        });
}

void ClipEditorSession::thumbnailsArrived(const QUuid &token, QList<TimelineThumbnail> frames)
{
    // With no frames the list stays empty, as load() left it.
    if (token == m_loadId && !frames.isEmpty()) {
        m_thumbnails = std::move(frames);
        Q_EMIT thumbnailsChanged();
    }
    endLoad(token);
    Q_EMIT thumbnailsFinished();
}

// A superseded load leaves the strip to the newer one.
void ClipEditorSession::endLoad(const QUuid &token)
{
    if (token == m_loadId)
        setThumbnailsLoading(false);
}

void ClipEditorSession::setThumbnailsLoading(bool value)
{
    if (m_thumbnailsLoading == value)
        return;
    m_thumbnailsLoading = value;
    Q_EMIT thumbnailsLoadingChanged();
}

void ClipEditorSession::disappear()
{
    // Applies only while the model reports the overlay as hidden. If the overlay is still visible,
    // or there is no model, the session is shut down in full below.
    if (m_isGameOverlay && m_model && !m_model->isGameOverlayVisible()) {
        // The clip stays loaded for when the overlay comes back.
        m_playback->pause();
        if (m_model)
            m_model->metadata().flush();
        return;
    }
    // No load holds this new token, so callbacks still on their way are treated as stale.
    m_loadId = QUuid::createUuid();
    if (m_thumbnailsCancelled)
        m_thumbnailsCancelled->store(true);
    m_playback->close();
    m_exporter->reset();
    // A selection or bookmark change still waiting for the debounced save
    // is written now.
    if (m_model)
        m_model->metadata().flush();
}

// The result tells the view whether the key was used. The target is not limited here: Left at 3
// seconds asks the playback controller for -2.
bool ClipEditorSession::handleKey(int key)
{
    switch (key) {
    case Qt::Key_Space:
        togglePlayback();
        return true;
    case Qt::Key_Left:
        m_playback->seek(m_playback->currentTime() - keyStep);
        return true;
    case Qt::Key_Right:
        m_playback->seek(m_playback->currentTime() + keyStep);
        return true;
    default:
        return false;
    }
}

void ClipEditorSession::clickSurface()
{
    setIsPlayerFocused(true);
    togglePlayback();
}

void ClipEditorSession::togglePlayback()
{
    if (m_playback->isPlaying())
        m_playback->pause();
    else
        m_playback->play();
}

// The buttons move twice as far as the arrow keys: from 42 seconds this goes to 32, the Left key
// to 37.
void ClipEditorSession::stepBack()
{
    m_playback->seek(m_playback->currentTime() - buttonStep);
}

void ClipEditorSession::stepForward()
{
    m_playback->seek(m_playback->currentTime() + buttonStep);
}

void ClipEditorSession::toggleMute()
{
    // The session's own value is the one that counts; the player is only told of it, here and in
    // loaded().
    m_isMuted = !m_isMuted;
    Q_EMIT isMutedChanged();
    m_playback->player().setMuted(m_isMuted);
}
