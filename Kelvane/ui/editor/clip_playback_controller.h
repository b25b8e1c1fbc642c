#pragma once

#include "Kelvane/clips/clip_metadata.h"
#include "platform/playback/checked_media_file.h"
#include "platform/playback/media_player.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The playback model behind one quick-editor view: loads a clip into its one
// player, keeps the playhead, the playing state, a failed load and the trim
// selection, and offers the transport the editor's keys, buttons, timeline
// and bookmarks call. Seconds here, milliseconds at the player.
//
// Every late result (the file check, the playhead timer, the end of
// playback, a seek's completion) carries a token and is dropped once that
// token is stale: `m_generation` for one loaded file, `m_seekGeneration`
// for seeks. Main thread; persists nothing.
class ClipPlaybackController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY loadFailedChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(double selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(double selectionEnd READ selectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(bool playsSelection READ playsSelection NOTIFY playsSelectionChanged)

public:
    // Opens and checks a clip file; called on a worker thread.
    using FileCheck = std::function<CheckedMediaFile(const QString &path)>;

    // The playhead follows the player this often while a clip is loaded.
    static constexpr int timeObserverIntervalMs = 100;

    explicit ClipPlaybackController(
        std::unique_ptr<MediaPlayer> player, FileCheck check = &CheckedMediaFile::open, QObject *parent = nullptr);
    ~ClipPlaybackController() override;

    MediaPlayer &player() const { return *m_player; }

    double duration() const { return m_duration; }
    double currentTime() const { return m_currentTime; }
    bool isPlaying() const { return m_isPlaying; }
    bool loadFailed() const { return m_loadFailed; }
    const std::optional<ClipTrimRange> &selection() const { return m_selection; }
    bool hasSelection() const { return m_selection.has_value(); }
    double selectionStart() const { return m_selection ? m_selection->start : 0; }
    double selectionEnd() const { return m_selection ? m_selection->end : 0; }
    bool playsSelection() const { return m_playsSelection; }

    // Closes what was loaded, checks the file on a worker, restores the
    // selection and plays it. `done` runs when the load has ended (loaded,
    // failed or superseded).
    void load(const QUrl &url, std::optional<ClipTrimRange> savedRange, std::function<void()> done = {});
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void playSelection();
    void setSelection(const ClipTrimRange &range);
    Q_INVOKABLE void setSelection(double start, double end) { setSelection(ClipTrimRange {.start = start, .end = end}); }
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void close();

Q_SIGNALS:
    void durationChanged();
    void currentTimeChanged();
    void isPlayingChanged();
    void loadFailedChanged();
    void selectionChanged();
    void playsSelectionChanged();

private:
    void seek(double seconds, bool resume);
    void installLoaded(std::uint64_t token, CheckedMediaFile checked, std::optional<ClipTrimRange> savedRange);
    void observeTime(std::uint64_t token);
    void playedToEnd(std::uint64_t token);

    void setDuration(double value);
    void setCurrentTime(double value);
    void setIsPlaying(bool value);
    void setLoadFailed(bool value);
    void setSelectionValue(std::optional<ClipTrimRange> value);
    void setPlaysSelection(bool value);

    std::unique_ptr<MediaPlayer> m_player;
    FileCheck m_check;
    double m_duration = 0;
    double m_currentTime = 0;
    bool m_isPlaying = false;
    bool m_loadFailed = false;
    std::optional<ClipTrimRange> m_selection;
    bool m_playsSelection = false;
    QTimer m_timeObserver;
    QMetaObject::Connection m_timeConnection;
    QMetaObject::Connection m_endConnection;
    std::uint64_t m_generation = 0;
    std::uint64_t m_seekGeneration = 0;
    bool m_isSeeking = false;
    bool m_resumeAfterSeek = false;
    // Answers from other threads come back through the application object
    // and look here first: the controller may have gone meanwhile.
    std::shared_ptr<ClipPlaybackController *> m_self = std::make_shared<ClipPlaybackController *>(this);
};
