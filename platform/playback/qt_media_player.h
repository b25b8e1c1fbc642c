#pragma once

#include "platform/playback/media_player.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QAudioOutput;
class QVideoSink;

// The media player of the quick editor, over Qt Multimedia (its ffmpeg
// backend: the application picks it before the first player exists).
//
// Qt shows, after a seek, the first picture that starts at or after the
// position asked for; seeks here go to the start of the picture that
// contains the target, from the picture times the checked file gave. The
// player's own sink watches every picture (they come on Qt's threads and are
// handled here on the main thread) and hands it on to the display sink.
//
// Paused, the player shows the one picture it was last positioned on (by a
// seek, the load, or the forward end time) until playback starts or another
// position is asked for: Qt's player may send more than one picture for a
// paused positioning, and any other picture is dropped.
class QtMediaPlayer final : public MediaPlayer
{
    Q_OBJECT
public:
    // A seek that shows nothing by then is asked once more (Qt's player now
    // and then drops one when a seek lands while it is still decoding), and
    // after the second wait gives up.
    static constexpr int seekTimeoutMs = 5000;

    explicit QtMediaPlayer(QObject *parent = nullptr);
    ~QtMediaPlayer() override;

    void setSource(std::unique_ptr<QIODevice> file, std::vector<qint64> videoFrameStartsUs = {}) override;
    void clearSource() override;
    bool hasSource() const override;

    void play() override;
    void pause() override;
    void setMuted(bool muted) override;
    bool isMuted() const override;

    void seek(qint64 targetMs, SeekCompletion done) override;
    void cancelPendingSeeks() override;
    void setForwardEndTime(std::optional<qint64> endMs) override;

    qint64 currentTime() const override;

    // Where pictures are shown (a QML VideoOutput's videoSink); may be null.
    // Not owned: a sink destroyed first is simply no longer fed.
    void setDisplaySink(QVideoSink *sink);

    // The picture shown last (invalid before the first one).
    QVideoFrame shownFrame() const { return m_shownFrame; }

private:
    struct PendingSeek
    {
        qint64 frameStartUs = 0; // the picture that must arrive
        SeekCompletion done;
        bool reissued = false;
    };

    void frameArrived(const QVideoFrame &frame, quint64 sourceGeneration);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void finishSeek(bool finished);
    // The start of the picture that contains `timeUs`.
    qint64 frameStartAt(qint64 timeUs) const;
    void positionAt(qint64 frameStartUs);
    // The picture a paused player shows from now on, or the first one from
    // `startUs` on (not `exact`).
    void holdStill(qint64 startUs, bool exact);
    // Whether a paused player shows a picture that starts there.
    bool isStillFrame(qint64 startUs) const;

    QMediaPlayer m_player;
    QVideoSink *m_watchSink = nullptr;
    QAudioOutput *m_audio = nullptr;
    QPointer<QVideoSink> m_displaySink;
    std::unique_ptr<QIODevice> m_file;
    std::vector<qint64> m_frameStartsUs;
    quint64 m_sourceGeneration = 0;
    std::atomic<quint64> m_arrivalGeneration = 0; // the same, read where pictures come
    bool m_muted = false;
    bool m_playing = false;
    std::optional<PendingSeek> m_seek;
    QTimer m_seekTimeout;
    std::optional<qint64> m_forwardEndFrameUs;
    // Paused: the start of the only picture shown (with no picture times,
    // the first from there on, then that picture's own start).
    std::optional<qint64> m_stillFrameUs;
    bool m_stillFrameExact = false; // m_stillFrameUs is a picture's own start
    std::optional<qint64> m_forwardEndMs;
    std::optional<qint64> m_stoppedAtEndMs; // the time reported until playback or a seek moves on
    QVideoFrame m_shownFrame;
    qint64 m_shownTimeUs = 0;
};
