#pragma once

#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/buffered_video_frame.h"
#include "Kelvane/capture/frame_ring.h"
#include "Kelvane/capture/replay_snapshot.h"

#include <QObject>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// What the buffer holds at one instant (ReplayBuffer::Statistics).
struct ReplayBufferStatistics
{
    Q_GADGET
    Q_PROPERTY(double bufferedSeconds MEMBER bufferedSeconds)
    Q_PROPERTY(qint64 frameCount MEMBER frameCount)
    Q_PROPERTY(qint64 byteCount MEMBER byteCount)
    Q_PROPERTY(qint64 audioFrameCount MEMBER audioFrameCount)
    Q_PROPERTY(double audioSeconds MEMBER audioSeconds)
    Q_PROPERTY(qint64 audioDroppedCount MEMBER audioDroppedCount)

public:
    // Seconds of buffered video (never negative).
    double bufferedSeconds = 0;
    std::int64_t frameCount = 0;
    // Bytes of video, system audio and microphone together.
    std::int64_t byteCount = 0;
    // System-audio blocks as captured (the buffer may hold them joined).
    std::int64_t audioFrameCount = 0;
    double audioSeconds = 0;
    std::int64_t audioDroppedCount = 0;

    bool operator==(const ReplayBufferStatistics &) const = default;
};

// The in-memory store of the most recent stretch of encoded video, system
// audio and microphone audio, bounded by the replay length and by a byte
// budget. Nothing in it reaches the disk.
//
// Threads: video is appended on the encoder's output thread, system audio
// on the system-audio queue, microphone audio on the microphone queue;
// statistics and snapshots are read on the main thread. One mutex guards
// everything and is held only for the length of one operation; nothing
// inside it calls out of the buffer. An append does constant work besides
// trimming, which removes frames only from list heads.
//
// The video list starts on the keyframe whose interval holds the cutoff
// (end of the newest frame minus the replay length), so it holds at least the
// replay length once that much has arrived and at most about one keyframe
// interval more. Audio is kept from the first video frame on, the oldest
// kept keyframe, however far that reaches back; audio blocks
// that follow each other without a gap are held joined, up to 0.1 s each.
class ReplayBuffer final
{
public:
    // (Declared outside: moc takes no gadget nested in a class of its own.)
    using Statistics = ReplayBufferStatistics;

    // `duration`: the replay length in seconds; `bitrate`: the encoder's
    // target in bits per second. A length that is not a positive finite
    // number counts as 0.
    ReplayBuffer(double duration, std::int64_t bitrate);

    ReplayBuffer(const ReplayBuffer &) = delete;
    ReplayBuffer &operator=(const ReplayBuffer &) = delete;

    // duration × bitrate / 8 × 2 (truncated, at least 0) + 64 MiB.
    static std::int64_t byteBudgetFor(double duration, std::int64_t bitrate);

    double targetDuration() const { return m_targetDuration; }
    std::int64_t byteBudget() const { return m_byteBudget; }

    // An encoded video frame, then trimming. A frame earlier than the last
    // one held means the capture timeline went backwards: everything is
    // cleared first.
    void append(const BufferedVideoFrame &frame);
    // A system-audio frame.
    void append(const BufferedAudioFrame &frame);
    // A microphone frame.
    void appendMicrophone(const BufferedAudioFrame &frame);

    // The system-audio stream started or stopped at `time`. A snapshot
    // carries the stretch from the first start to the last stop, so a clip
    // has an audio track, silent where the server sent nothing, even when
    // nothing was heard.
    void systemAudioStarted(MediaTime time);
    void systemAudioStopped(MediaTime time);

    Statistics statistics() const;

    // The three lists at this instant, sharing the media data.
    ReplaySnapshot snapshot() const;

private:
    // Appends to `budgetDrops` the frame count of each keyframe interval
    // dropped for the byte budget, for logging after the lock.
    void trimLocked(std::vector<std::size_t> &budgetDrops);
    // Whether no video has come for more than the replay length before the
    // end of `frame`: audio is then bounded on its own.
    bool videoStalledLocked(const BufferedAudioFrame &frame) const;
    void trimAudioLocked(MediaTime before);
    void trimMicrophoneLocked(MediaTime before);
    void dropVideoLocked(std::size_t count);

    mutable std::mutex m_lock;
    // Guarded by m_lock.
    FrameRing<BufferedVideoFrame> m_video;
    FrameRing<BufferedAudioFrame> m_audio;
    FrameRing<BufferedAudioFrame> m_microphone;
    std::int64_t m_videoBytes = 0;
    std::int64_t m_audioBytes = 0;
    std::int64_t m_microphoneBytes = 0;
    // Captured blocks held (several may be joined into one held frame).
    std::int64_t m_audioBlocks = 0;
    std::int64_t m_microphoneBlocks = 0;
    std::int64_t m_audioAppends = 0;
    std::int64_t m_audioDropped = 0;
    std::optional<ReplaySnapshot::AudioRun> m_systemAudioRun;

    // Constant after construction.
    const double m_targetDuration;
    const std::int64_t m_byteBudget;
    // The replay length as a time (timescale 600).
    const MediaTime m_window;
    // How far audio may reach back from the newest audio while no video
    // arrives: the replay length plus one keyframe interval (2 s).
    const MediaTime m_audioRetention;
};
