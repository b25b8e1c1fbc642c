#include "platform/playback/qt_media_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QIODevice>
#include <QMediaDevices>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <utility>

namespace {

// Picture times from the file and from Qt are both whole microseconds of
// the same timestamps; this absorbs rounding only.
constexpr qint64 sameFrameSlackUs = 500;

} // namespace

QtMediaPlayer::QtMediaPlayer(QObject *parent)
    : MediaPlayer(parent)
    , m_watchSink(new QVideoSink(this))
{
    m_player.setVideoSink(m_watchSink);
    // Qt's audio output crashes without a sound server to talk to.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        m_audio = new QAudioOutput(this);
        m_player.setAudioOutput(m_audio);
    }
    // Pictures come on Qt's threads; the generation is read there so a
    // picture of a file replaced meanwhile is recognised on arrival.
    connect(
        m_watchSink, &QVideoSink::videoFrameChanged, this,
        [this](const QVideoFrame &frame) {
            const quint64 generation = m_arrivalGeneration.load();
            QMetaObject::invokeMethod(
                this, [this, frame, generation] { frameArrived(frame, generation); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &QtMediaPlayer::mediaStatusChanged);
    // A file Qt cannot play never shows the picture a seek waits for.
    connect(&m_player, &QMediaPlayer::errorOccurred, this, [this] { finishSeek(false); });
    m_seekTimeout.setSingleShot(true);
    m_seekTimeout.setInterval(seekTimeoutMs);
    connect(&m_seekTimeout, &QTimer::timeout, this, [this] {
        if (m_seek && !m_seek->reissued) {
            m_seek->reissued = true;
            m_seekTimeout.start();
            positionAt(m_seek->frameStartUs);
            return;
        }
        finishSeek(false);
    });
}

QtMediaPlayer::~QtMediaPlayer()
{
    clearSource();
    disconnect(m_watchSink, nullptr, this, nullptr);
}

void QtMediaPlayer::setSource(std::unique_ptr<QIODevice> file, std::vector<qint64> videoFrameStartsUs)
{
    clearSource();
    if (!file)
        return;
    m_file = std::move(file);
    m_frameStartsUs = std::move(videoFrameStartsUs);
    std::sort(m_frameStartsUs.begin(), m_frameStartsUs.end());
    // The URL only names the format; what is read is the checked file.
    m_player.setSourceDevice(m_file.get(), QUrl(QStringLiteral("clip.mp4")));
    positionAt(m_frameStartsUs.empty() ? 0 : m_frameStartsUs.front());
}

void QtMediaPlayer::clearSource()
{
    cancelPendingSeeks();
    m_player.stop();
    // Qt lets go of the file before it is closed.
    m_player.setSourceDevice(nullptr);
    // Pictures of the old file still on their way are recognised by this.
    ++m_sourceGeneration;
    m_arrivalGeneration.store(m_sourceGeneration);
    m_file.reset();
    m_frameStartsUs.clear();
    m_playing = false;
    m_forwardEndFrameUs.reset();
    m_forwardEndMs.reset();
    m_stillFrameUs.reset();
    m_stoppedAtEndMs.reset();
    m_shownFrame = QVideoFrame();
    m_shownTimeUs = 0;
    if (m_displaySink)
        m_displaySink->setVideoFrame(QVideoFrame());
}

bool QtMediaPlayer::hasSource() const
{
    return m_file != nullptr;
}

void QtMediaPlayer::play()
{
    if (!m_file)
        return;
    m_stillFrameUs.reset();
    m_stoppedAtEndMs.reset();
    m_playing = true;
    m_player.play();
}

void QtMediaPlayer::pause()
{
    m_playing = false;
    if (m_file && m_player.playbackState() == QMediaPlayer::PlayingState)
        m_player.pause();
}

void QtMediaPlayer::setMuted(bool muted)
{
    m_muted = muted;
    if (m_audio)
        m_audio->setMuted(muted);
}

bool QtMediaPlayer::isMuted() const
{
    return m_muted;
}

void QtMediaPlayer::seek(qint64 targetMs, SeekCompletion done)
{
    finishSeek(false);
    if (!m_file || m_player.mediaStatus() == QMediaPlayer::InvalidMedia || m_player.error() != QMediaPlayer::NoError) {
        if (done)
            done(false);
        return;
    }
    const qint64 frameStart = frameStartAt(std::max<qint64>(targetMs, 0) * 1000);
    m_seek = PendingSeek {.frameStartUs = frameStart, .done = std::move(done)};
    m_seekTimeout.start();
    m_stoppedAtEndMs.reset();
    positionAt(frameStart);
}

void QtMediaPlayer::cancelPendingSeeks()
{
    finishSeek(false);
}

void QtMediaPlayer::setForwardEndTime(std::optional<qint64> endMs)
{
    m_forwardEndMs = endMs ? std::optional(std::max<qint64>(*endMs, 0)) : std::nullopt;
    m_forwardEndFrameUs = m_forwardEndMs ? std::optional(frameStartAt(*m_forwardEndMs * 1000)) : std::nullopt;
}

qint64 QtMediaPlayer::currentTime() const
{
    if (m_stoppedAtEndMs)
        return *m_stoppedAtEndMs;
    if (m_playing && m_player.playbackState() == QMediaPlayer::PlayingState)
        return m_player.position();
    return m_shownTimeUs / 1000;
}

void QtMediaPlayer::setDisplaySink(QVideoSink *sink)
{
    m_displaySink = sink;
    if (m_displaySink && m_shownFrame.isValid())
        m_displaySink->setVideoFrame(m_shownFrame);
}

void QtMediaPlayer::frameArrived(const QVideoFrame &frame, quint64 sourceGeneration)
{
    if (sourceGeneration != m_sourceGeneration || !m_file || !frame.isValid() || frame.startTime() < 0)
        return;
    const qint64 start = frame.startTime();
    if (!m_playing && m_stillFrameUs) {
        if (!isStillFrame(start))
            return;
        holdStill(start, true);
    }
    m_shownFrame = frame;
    m_shownTimeUs = start;
    if (m_displaySink)
        m_displaySink->setVideoFrame(frame);

    if (m_seek) {
        const qint64 wanted = m_seek->frameStartUs;
        const bool landed = m_frameStartsUs.empty() ? start + sameFrameSlackUs >= wanted : std::abs(start - wanted) <= sameFrameSlackUs;
        if (landed)
            finishSeek(true);
    }
    if (m_playing && m_forwardEndFrameUs && start + sameFrameSlackUs >= *m_forwardEndFrameUs) {
        const qint64 end = *m_forwardEndFrameUs;
        m_playing = false;
        // Stopped at the media's end already, pausing would start it over.
        if (m_player.playbackState() == QMediaPlayer::PlayingState)
            m_player.pause();
        m_stoppedAtEndMs = m_forwardEndMs;
        // A picture past the end showed (the end's own was dropped): back to
        // it. Pictures already under way are not shown either way.
        if (start > end + sameFrameSlackUs)
            positionAt(end);
        else
            holdStill(start, true);
        Q_EMIT endReached();
    }
}

void QtMediaPlayer::mediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::InvalidMedia)
        finishSeek(false);
    if (status != QMediaPlayer::EndOfMedia || !m_file)
        return;
    if (m_playing) {
        m_playing = false;
        if (!m_frameStartsUs.empty())
            m_shownTimeUs = m_frameStartsUs.back();
        if (m_player.duration() > 0)
            m_stoppedAtEndMs = m_player.duration();
        Q_EMIT endReached();
    }
}

void QtMediaPlayer::finishSeek(bool finished)
{
    m_seekTimeout.stop();
    std::optional<PendingSeek> seek = std::exchange(m_seek, std::nullopt);
    if (seek && seek->done)
        seek->done(finished);
}

qint64 QtMediaPlayer::frameStartAt(qint64 timeUs) const
{
    if (m_frameStartsUs.empty())
        return timeUs;
    const auto after = std::upper_bound(m_frameStartsUs.begin(), m_frameStartsUs.end(), timeUs);
    return after == m_frameStartsUs.begin() ? m_frameStartsUs.front() : *std::prev(after);
}

void QtMediaPlayer::holdStill(qint64 startUs, bool exact)
{
    m_stillFrameUs = startUs;
    m_stillFrameExact = exact;
}

bool QtMediaPlayer::isStillFrame(qint64 startUs) const
{
    if (!m_stillFrameUs)
        return true;
    return m_stillFrameExact ? std::abs(startUs - *m_stillFrameUs) <= sameFrameSlackUs : startUs + sameFrameSlackUs >= *m_stillFrameUs;
}

void QtMediaPlayer::positionAt(qint64 frameStartUs)
{
    // Qt seeks in whole milliseconds and shows the first picture from there
    // on: rounding down keeps the picture that starts here the first one.
    const qint64 positionMs = frameStartUs / 1000;
    if (!m_playing)
        holdStill(frameStartUs, !m_frameStartsUs.empty());
    if (m_player.playbackState() == QMediaPlayer::PlayingState) {
        m_player.setPosition(positionMs);
        return;
    }
    // Paused, Qt's player often shows nothing for a seek (backwards, after
    // an earlier seek, at the media's end) until it plays again; from
    // stopped it always shows the picture the seek asks for. But it steps
    // its renderer twice on the way, for the stop (which seeks to 0 while
    // still paused) and for the pause. The first step shows the clip's first
    // picture when the decoder has it before the seek below; and when Qt's
    // threads take the asked picture for the first step before this thread
    // asks for the second (a busy machine), the second shows the picture
    // after it. The picture held above keeps both off.
    m_player.stop();
    m_player.setPosition(positionMs);
    m_player.pause();
}
