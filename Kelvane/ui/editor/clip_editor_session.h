#pragma once

#include "Kelvane/clips/clip_thumbnail_service.h"
#include "Kelvane/ui/editor/clip_export_controller.h"
#include "Kelvane/ui/editor/clip_playback_controller.h"
#include "Kelvane/ui/editor/editor_bookmarks.h"
#include "Kelvane/ui/editor/editor_export_actions.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/shell_context.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>

class AppModel;

// The state one quick-editor view owns for as long as it shows one clip:
// its player, the mute switch, the filmstrip, the load token and the player
// pane's focus. The view binds to it; everything it does is here, so tests
// reach it without QML. Main thread.
//
// Made by the view with its clip URL; `start()` runs the load when the view
// is first shown, `disappear()` when it goes (window closed, page left,
// overlay hidden).
class ClipEditorSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(QUrl clipUrl READ clipUrl WRITE setClipUrl NOTIFY clipUrlChanged FINAL)
    Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY embeddedChanged FINAL)
    Q_PROPERTY(bool isGameOverlay READ isGameOverlay WRITE setIsGameOverlay NOTIFY isGameOverlayChanged FINAL)
    Q_PROPERTY(bool overlayPresentationActive READ overlayPresentationActive WRITE setOverlayPresentationActive NOTIFY
            overlayPresentationActiveChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)
    Q_PROPERTY(int minimumWidth READ minimumWidth NOTIFY embeddedChanged FINAL)
    Q_PROPERTY(int minimumHeight READ minimumHeight NOTIFY embeddedChanged FINAL)
    Q_PROPERTY(ClipPlaybackController *playback READ playback CONSTANT FINAL)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged FINAL)
    Q_PROPERTY(int thumbnailCount READ thumbnailCount NOTIFY thumbnailsChanged FINAL)
    Q_PROPERTY(bool thumbnailsLoading READ thumbnailsLoading NOTIFY thumbnailsLoadingChanged FINAL)
    Q_PROPERTY(bool hasLoadedClip READ hasLoadedClip NOTIFY hasLoadedClipChanged FINAL)
    Q_PROPERTY(bool isPlayerFocused READ isPlayerFocused WRITE setIsPlayerFocused NOTIFY isPlayerFocusedChanged FINAL)
    Q_PROPERTY(ShellContext *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(ClipExportController *exporter READ exporter CONSTANT FINAL)
    // Made once the model and the shell are known.
    Q_PROPERTY(EditorExportActions *exportActions READ exportActions NOTIFY servicesChanged FINAL)
    Q_PROPERTY(BookmarkListModel *bookmarks READ bookmarks NOTIFY servicesChanged FINAL)
    // The clips folder's access problem, empty when none.
    Q_PROPERTY(QString folderAccessError READ folderAccessError NOTIFY folderAccessErrorChanged FINAL)
    Q_PROPERTY(QString newBookmarkLabel READ newBookmarkLabel WRITE setNewBookmarkLabel NOTIFY newBookmarkLabelChanged FINAL)
    // The id (without braces) of the bookmark being renamed; empty when none.
    Q_PROPERTY(QString editingBookmark READ editingBookmark WRITE setEditingBookmark NOTIFY editingBookmarkChanged FINAL)
    // The texts of the timeline, the trim controls and the bookmarks, by name.
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT FINAL)

public:
    using PlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;
    // Makes the player of every new session; tests put a fake here.
    static void setPlayerFactory(PlayerFactory factory);
    // The export every new session runs; none: the clip export service's.
    // Tests put a scripted one here.
    static void setExportOperation(ClipExportController::Operation operation);

    // Frames of the trim timeline's filmstrip.
    static constexpr int stripFrameCount = 12;
    static constexpr double keyStep = 5;
    static constexpr double buttonStep = 10;

    explicit ClipEditorSession(QObject *parent = nullptr);
    ~ClipEditorSession() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    QUrl clipUrl() const { return m_clipUrl; }
    void setClipUrl(const QUrl &url);
    bool embedded() const { return m_embedded; }
    void setEmbedded(bool embedded);
    bool isGameOverlay() const { return m_isGameOverlay; }
    void setIsGameOverlay(bool value);
    bool overlayPresentationActive() const { return m_overlayPresentationActive; }
    // Hiding the overlay pauses a clip playing inside it.
    void setOverlayPresentationActive(bool value);

    // The window's: "Ombrix" when embedded, else the clip's name without
    // its extension, bidi-isolated on one line.
    QString title() const;
    int minimumWidth() const { return m_embedded ? 720 : 760; }
    int minimumHeight() const { return m_embedded ? 380 : 460; }
    ClipPlaybackController *playback() const { return m_playback.get(); }
    bool isMuted() const { return m_isMuted; }
    const QList<TimelineThumbnail> &thumbnails() const { return m_thumbnails; }
    int thumbnailCount() const { return int(m_thumbnails.size()); }
    bool thumbnailsLoading() const { return m_thumbnailsLoading; }
    bool hasLoadedClip() const { return m_hasLoadedClip; }
    bool isPlayerFocused() const { return m_isPlayerFocused; }
    void setIsPlayerFocused(bool value);
    // Token of the latest load; renewed by each load and by disappear().
    QUuid loadId() const { return m_loadId; }
    ShellContext *shell() const { return m_shell; }
    void setShell(ShellContext *shell);
    ClipExportController *exporter() const { return m_exporter.get(); }
    EditorExportActions *exportActions() const { return m_exportActions.get(); }
    BookmarkListModel *bookmarks() const { return m_bookmarks.get(); }
    QString folderAccessError() const;
    QString newBookmarkLabel() const { return m_newBookmarkLabel; }
    void setNewBookmarkLabel(const QString &text);
    QString editingBookmark() const { return m_editingBookmark; }
    void setEditingBookmark(const QString &id);
    static QVariantMap texts();

    // The trim timeline, in the strip's points.
    Q_INVOKABLE double handleX(double edgeTime, double duration, double width) const;
    Q_INVOKABLE void scrub(double x, double width);
    Q_INVOKABLE void dragHandle(bool isStart, double x, double width);
    Q_INVOKABLE void stepHandle(bool isStart, bool increment);
    Q_INVOKABLE QString inText(double start, double end) const;
    Q_INVOKABLE QString selectedText(double start, double end) const;
    Q_INVOKABLE QString outText(double start, double end) const;
    Q_INVOKABLE QString handleValueText(bool isStart, double start, double end) const;
    Q_INVOKABLE QString handleName(bool isStart) const;
    Q_INVOKABLE QString handleToolTip(bool isStart) const;
    Q_INVOKABLE QString filmstripLabel(int count, bool loading) const;

    // The trim controls.
    Q_INVOKABLE bool canSetIn(double start, double end, double currentTime) const;
    Q_INVOKABLE bool canSetOut(double start, double end, double currentTime) const;
    Q_INVOKABLE void setIn();
    Q_INVOKABLE void setOut();
    Q_INVOKABLE void resetSelection();
    Q_INVOKABLE QString exportText(double start, double end) const;
    // Export clip (false) or Share… (true) into the clips folder.
    Q_INVOKABLE void exportToLibrary(bool forSharing);
    // Save as…: the dialog belongs to the window of `from`.
    Q_INVOKABLE void saveAs(QQuickItem *from);

    // "1:05"; "--:--" when not a time.
    Q_INVOKABLE QString durationText(double seconds) const;
    // Where the player shows its pictures (a VideoOutput's sink).
    Q_INVOKABLE void attachVideoSink(QObject *sink);

    // The bookmarks.
    Q_INVOKABLE void addBookmark();
    Q_INVOKABLE void renameBookmark(const QString &id, const QString &label);
    Q_INVOKABLE void removeBookmark(const QString &id);
    Q_INVOKABLE double markerX(double time, double duration, double width) const;
    Q_INVOKABLE double progressWidth(double currentTime, double duration, double width) const;
    Q_INVOKABLE void seekOnStrip(double x, double width);

    // The view was shown, or its clip changed: loads unless the overlay
    // keeps the clip it has.
    Q_INVOKABLE void start();
    // The view went away.
    Q_INVOKABLE void disappear();

    // Space, Left and Right; true when the key was one of them.
    Q_INVOKABLE bool handleKey(int key);
    // A click on the video: focus first, then play or pause.
    Q_INVOKABLE void clickSurface();
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void stepBack();
    Q_INVOKABLE void stepForward();
    Q_INVOKABLE void toggleMute();

Q_SIGNALS:
    void appModelChanged();
    void clipUrlChanged();
    void embeddedChanged();
    void isGameOverlayChanged();
    void overlayPresentationActiveChanged();
    void titleChanged();
    void isMutedChanged();
    void thumbnailsChanged();
    void thumbnailsLoadingChanged();
    void hasLoadedClipChanged();
    void isPlayerFocusedChanged();
    void shellChanged();
    void servicesChanged();
    void folderAccessErrorChanged();
    void newBookmarkLabelChanged();
    void editingBookmarkChanged();
    // A load or its thumbnails ended (tests wait for it).
    void loadFinished();
    void thumbnailsFinished();

private:
    void load();
    void loaded(const QUuid &token);
    void thumbnailsArrived(const QUuid &token, QList<TimelineThumbnail> frames);
    void endLoad(const QUuid &token);
    void setThumbnailsLoading(bool value);
    void makeServices();
    void updateSelection(const std::optional<ClipTrimRange> &range);

    QPointer<AppModel> m_model;
    QUrl m_clipUrl;
    bool m_embedded = false;
    bool m_isGameOverlay = false;
    bool m_overlayPresentationActive = true; // as every view outside the overlay reads it
    std::unique_ptr<ClipPlaybackController> m_playback;
    bool m_isMuted = false;
    QList<TimelineThumbnail> m_thumbnails;
    bool m_thumbnailsLoading = false;
    QUuid m_loadId = QUuid::createUuid();
    bool m_hasLoadedClip = false;
    bool m_isPlayerFocused = false;
    bool m_started = false;
    QPointer<ShellContext> m_shell;
    std::unique_ptr<ClipExportController> m_exporter;
    std::unique_ptr<EditorExportActions> m_exportActions;
    std::unique_ptr<BookmarkListModel> m_bookmarks;
    QMetaObject::Connection m_folderConnection;
    QString m_newBookmarkLabel;
    QString m_editingBookmark;
    // Tells a running filmstrip that its load is stale.
    std::shared_ptr<std::atomic<bool>> m_thumbnailsCancelled;
    std::shared_ptr<ClipEditorSession *> m_self = std::make_shared<ClipEditorSession *>(this);
};
