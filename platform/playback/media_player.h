#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

// What the quick editor needs of a media player, in milliseconds: one file
// at a time, play and pause, exact seeks that report whether they landed, an
// optional forward end time, and the end of playback. The real backend is
// Qt Multimedia's; tests drive a fake by hand.
//
// Main thread, except that a seek's completion may be called on any thread.
class MediaPlayer : public QObject
{
    Q_OBJECT
public:
    // `finished` is false when the seek was superseded, cancelled or gave up.
    using SeekCompletion = std::function<void(bool finished)>;

    explicit MediaPlayer(QObject *parent = nullptr);
    ~MediaPlayer() override;

    // Plays only this open file (the one that was checked), paused at 0.
    // `videoFrameStartsUs` (CheckedMediaFile's) lets seeks land on the
    // picture that contains the target; without it they land on the first
    // picture from the target on.
    virtual void setSource(std::unique_ptr<QIODevice> file, std::vector<qint64> videoFrameStartsUs = {}) = 0;
    // Removes the file; pending seeks complete unfinished.
    virtual void clearSource() = 0;
    virtual bool hasSource() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;

    // Shows the frame that contains `targetMs`, then calls `done`.
    virtual void seek(qint64 targetMs, SeekCompletion done) = 0;
    // Every pending seek completes unfinished.
    virtual void cancelPendingSeeks() = 0;
    // Playback pauses there and reports the end; none: at the media's end.
    virtual void setForwardEndTime(std::optional<qint64> endMs) = 0;

    // Stopped at an end, the end itself, not the start of the last picture.
    virtual qint64 currentTime() const = 0;

Q_SIGNALS:
    // Playback reached the media's end or the forward end time, and paused.
    void endReached();
};
