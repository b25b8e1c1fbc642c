/*
 * Drives one MediaPlayer for a clip and its trim selection. load() closes the previous clip, has
 * the file checked on the global thread pool and comes back to the main thread, where
 * installLoaded() gives the file to the player, connects the timer and the end signal and plays
 * the selection. Jumps go through the private two-argument seek(), whose completion decides
 * whether playback goes on. close() advances both counters, so answers still on their way no
 * longer match their tokens.
 */
#include "Kelvane/ui/editor/clip_playback_controller.h"

#include "platform/core/main_thread.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

// The player counts whole milliseconds; seconds here are finite.
qint64 toMilliseconds(double seconds)
{
    // Rounds to the nearest millisecond: 1.2346 s gives 1235, where a plain cast would give 1234.
    return qint64(std::llround(seconds * 1000.0));
}

// Playing "from the end" means within a millisecond of it.
constexpr double endSlack = 0.001;

} // namespace

ClipPlaybackController::ClipPlaybackController(std::unique_ptr<MediaPlayer> player, FileCheck check, QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_check(std::move(check))
{
    Q_ASSERT(m_player);
    m_timeObserver.setInterval(timeObserverIntervalMs);
}

ClipPlaybackController::~ClipPlaybackController()
{
    // The member m_self dies right after this, so a worker's answer that comes later fails to lock
    // it and stops there.
    close();
}

void ClipPlaybackController::load(const QUrl &url, std::optional<ClipTrimRange> savedRange, std::function<void()> done)
{
    close();
    // Taken after close(), which advances m_generation; a token read before it would be stale at
    // once and the new file would be dropped.
    const std::uint64_t token = m_generation;
    // A URL that is not a local file becomes an empty path; the job then skips the check and the
    // load ends as failed.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    QThreadPool::globalInstance()->start([self = std::weak_ptr(m_self), token, path, savedRange, check = m_check, done = std::move(done),
                                             mainThread = QCoreApplication::instance()->thread()]() mutable {
        auto checked = std::make_shared<CheckedMediaFile>(path.isEmpty() ? CheckedMediaFile {} : check(path));
        // Qt lets an object be moved only from the thread it lives in, so the worker hands the
        // file over itself.
        if (checked->file)
            checked->file->moveToThread(mainThread);
        // Posted to the application, which outlives every controller; the
        // controller is only ever destroyed on the main thread, where this runs.
        MainThread::post([self, token, checked, savedRange, done = std::move(done)] {
            const std::shared_ptr<ClipPlaybackController *> controller = self.lock();
            if (!controller)
                return;
            (*controller)->installLoaded(token, std::move(*checked), savedRange);
            // Reached after a superseded load too, but not once the controller is gone.
            if (done)
                done();
        });
    });
}

void ClipPlaybackController::installLoaded(std::uint64_t token, CheckedMediaFile checked, std::optional<ClipTrimRange> savedRange)
{
    // Two quick loads on a new controller get tokens 1 and 2; the answer for 1 is dropped here
    // whichever arrives first.
    if (token != m_generation)
        return;
    // play() and seek() take a duration of 0 as "no clip", so a clip without a positive, finite
    // length can't be installed.
    if (!checked.file || !checked.playable || !std::isfinite(checked.duration) || checked.duration <= 0) {
        setLoadFailed(true);
        return;
    }
    // Set before playSelection() runs below, which validates the selection against it.
    setDuration(checked.duration);
    std::optional<ClipTrimRange> restored = savedRange ? savedRange->restored(checked.duration) : std::nullopt;
    // Without a usable saved range the whole clip is selected, 0 to 12 for a clip of 12 seconds.
    setSelectionValue(restored ? *restored : ClipTrimRange {.start = 0, .end = checked.duration});
    m_player->setSource(std::move(checked.file), std::move(checked.videoFrameStartsUs));
    // Both connections are kept for close(); otherwise each load would add another handler to the
    // same timer and player.
    m_timeConnection = connect(&m_timeObserver, &QTimer::timeout, this, [this, token] { observeTime(token); });
    m_timeObserver.start();
    m_endConnection = connect(m_player.get(), &MediaPlayer::endReached, this, [this, token] { playedToEnd(token); });
    playSelection();
}

void ClipPlaybackController::observeTime(std::uint64_t token)
{
    // During a seek the player may still report its old position, which would pull the playhead
    // back from the target already shown.
    if (m_isSeeking || token != m_generation)
        return;
    setCurrentTime(double(m_player->currentTime()) / 1000.0);
}

void ClipPlaybackController::playedToEnd(std::uint64_t token)
{
    if (token != m_generation)
        return;
    setIsPlaying(false);
    // Puts the playhead exactly on the selection's end, where the next play() starts the selection
    // over.
    if (m_playsSelection && m_selection)
        setCurrentTime(m_selection->end);
    else
        // A backend may stop a little short of the end: the next play()
        // must still find the playhead there and restart the clip.
        setCurrentTime(m_duration);
}

void ClipPlaybackController::seek(double seconds, bool resume)
{
    if (!std::isfinite(seconds) || m_duration <= 0 || !m_player->hasSource())
        return;
    m_player->pause();
    m_player->cancelPendingSeeks();
    const std::uint64_t token = ++m_seekGeneration;
    // On a clip of 10 seconds, 12 becomes 10 and -1 becomes 0. The target is shown at once, before
    // the player gets there.
    const double target = std::min(std::max(seconds, 0.0), m_duration);
    setCurrentTime(target);
    m_isSeeking = true;
    // Kept in a member because pause() can still withdraw it while the seek is under way.
    // m_isPlaying meanwhile tells what is wanted, although the player itself is paused.
    m_resumeAfterSeek = resume;
    setIsPlaying(resume);
    m_player->seek(toMilliseconds(target), [self = std::weak_ptr(m_self), token](bool finished) {
        MainThread::post([self, token, finished] {
            const std::shared_ptr<ClipPlaybackController *> controller = self.lock();
            // A superseded seek's completion is ignored entirely.
            if (!controller || token != (*controller)->m_seekGeneration)
                return;
            ClipPlaybackController &c = **controller;
            c.m_isSeeking = false;
            // A seek that did not finish leaves the clip paused.
            c.setIsPlaying(finished && c.m_resumeAfterSeek);
            if (c.m_isPlaying)
                c.m_player->play();
        });
    });
}

void ClipPlaybackController::seek(double seconds)
{
    // A free seek leaves selection mode and lifts the player's end limit, so playback may run on
    // past the selection.
    setPlaysSelection(false);
    if (m_player->hasSource())
        m_player->setForwardEndTime(std::nullopt);
    // m_isPlaying stays true through a resuming seek, so a row of quick seeks keeps the clip
    // playing.
    seek(seconds, m_isPlaying);
}

void ClipPlaybackController::play()
{
    if (m_loadFailed || m_duration <= 0)
        return;
    if (!m_playsSelection || !m_selection) {
        // On a clip of 10 seconds a playhead at 9.9995 counts as the end and restarts from 0,
        // while 9.99 plays on.
        if (m_currentTime >= m_duration - endSlack) {
            seek(0, true);
            return;
        }
    } else if (m_currentTime < m_selection->start || m_currentTime >= m_selection->end - endSlack) {
        // With 2 to 5 selected, a playhead at 1 or 4.9995 goes back to 2, and one at 3 carries on
        // from there.
        playSelection();
        return;
    }
    if (m_isSeeking) {
        // m_currentTime already holds the target of the running seek, so this repeats that seek
        // with resuming switched on.
        seek(m_currentTime, true);
        return;
    }
    m_player->play();
    setIsPlaying(true);
}

void ClipPlaybackController::pause()
{
    // Without this, the completion of a seek under way would start the player again.
    m_resumeAfterSeek = false;
    m_player->pause();
    setIsPlaying(false);
}

void ClipPlaybackController::playSelection()
{
    if (!m_selection || !m_selection->isValid(m_duration))
        return;
    setPlaysSelection(true);
    // The end limit is set before the seek, since that seek ends by playing.
    if (m_player->hasSource())
        m_player->setForwardEndTime(toMilliseconds(m_selection->end));
    seek(m_selection->start, true);
}

void ClipPlaybackController::setSelection(const ClipTrimRange &range)
{
    if (!range.isValid(m_duration))
        return;
    const bool wasPlaying = m_isPlaying;
    setSelectionValue(range);
    setPlaysSelection(true);
    if (m_player->hasSource())
        m_player->setForwardEndTime(toMilliseconds(range.end));
    // Moves to the new start but leaves a paused clip paused, unlike playSelection().
    seek(range.start, wasPlaying);
}

void ClipPlaybackController::close()
{
    ++m_generation;
    pause();
    ++m_seekGeneration;
    if (m_player->hasSource())
        m_player->cancelPendingSeeks();
    // The completion that would have cleared this is now stale, so it is cleared by hand.
    m_isSeeking = false;
    m_timeObserver.stop();
    disconnect(m_timeConnection);
    disconnect(m_endConnection);
    m_player->clearSource();
    setDuration(0);
    setCurrentTime(0);
    setSelectionValue(std::nullopt);
    setLoadFailed(false);
    setPlaysSelection(false);
}

void ClipPlaybackController::setDuration(double value)
{
    if (value == m_duration)
        return;
    m_duration = value;
    Q_EMIT durationChanged();
}

void ClipPlaybackController::setCurrentTime(double value)
{
    // The timer calls this every 100 ms; a playhead that stands still emits nothing.
    if (value == m_currentTime)
        return;
    m_currentTime = value;
    Q_EMIT currentTimeChanged();
}

void ClipPlaybackController::setIsPlaying(bool value)
{
    if (value == m_isPlaying)
        return;
    m_isPlaying = value;
    Q_EMIT isPlayingChanged();
}

void ClipPlaybackController::setLoadFailed(bool value)
{
    if (value == m_loadFailed)
        return;
    m_loadFailed = value;
    Q_EMIT loadFailedChanged();
}

void ClipPlaybackController::setSelectionValue(std::optional<ClipTrimRange> value)
{
    if (value == m_selection)
        return;
    m_selection = value;
    Q_EMIT selectionChanged();
}

void ClipPlaybackController::setPlaysSelection(bool value)
{
    if (value == m_playsSelection)
        return;
    m_playsSelection = value;
    Q_EMIT playsSelectionChanged();
}
