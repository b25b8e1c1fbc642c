#include "Kelvane/capture/replay_buffer.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/encoder_configuration_builder.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t headroomBytes = 64 * 1024 * 1024;
// Every encoder forces a keyframe at least this often.
using EncoderConfigurationBuilder::keyframeInterval;

double sanitizedDuration(double duration)
{
    return std::isfinite(duration) && duration > 0 ? duration : 0;
}

void subtractClamped(std::int64_t &counter, std::int64_t amount)
{
    counter -= amount;
    if (counter < 0)
        counter = 0;
}

// Seconds from the first frame's start to the last frame's end; 0 when empty,
// negative or not a number.
template<typename Frame> double spanSeconds(const FrameRing<Frame> &frames)
{
    if (frames.empty())
        return 0;
    const double seconds = (frames.back().presentationTime + frames.back().duration - frames.front().presentationTime).seconds();
    return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
}

// Removes the audio frames that end before `before` and their bytes and
// captured blocks from the counters; returns how many captured blocks went.
std::int64_t dropEndingBefore(FrameRing<BufferedAudioFrame> &frames, std::int64_t &byteCount, std::int64_t &blockCount, MediaTime before)
{
    // A frame without a usable time gives no bound; it must not empty the list.
    if (!before.isNumeric())
        return 0;
    std::size_t count = 0;
    std::int64_t bytes = 0;
    std::int64_t blocks = 0;
    while (count < frames.size() && frames[count].presentationTime + frames[count].duration < before) {
        bytes += frames[count].byteCount;
        blocks += frames[count].blockCount;
        ++count;
    }
    frames.dropFront(count);
    subtractClamped(byteCount, bytes);
    subtractClamped(blockCount, blocks);
    return blocks;
}

// The sound server delivers blocks of a few milliseconds, and every held
// block costs a couple of hundred bytes of bookkeeping: ten minutes of them
// would hold tens of MiB beyond the samples. A block that follows the newest
// held one without a gap is joined onto it until that one holds this many
// samples (0.1 s).
constexpr std::int64_t joinedAudioSamples = 4800;

// Appends `frame`, joined onto the newest held frame where it can be.
void appendJoining(FrameRing<BufferedAudioFrame> &frames, const BufferedAudioFrame &frame)
{
    if (!frames.empty()) {
        const BufferedAudioFrame &last = frames.back();
        const bool follows
            = last.duration.isNumeric() && frame.duration.isNumeric() && last.presentationTime + last.duration == frame.presentationTime;
        if (follows && last.sampleBuffer.sampleCount() < joinedAudioSamples) {
            if (auto joined = AudioSampleBuffer::joined(last.sampleBuffer, frame.sampleBuffer)) {
                frames.replaceBack(BufferedAudioFrame {
                    .sampleBuffer = std::move(*joined),
                    .presentationTime = last.presentationTime,
                    .duration = last.duration + frame.duration,
                    .byteCount = last.byteCount + frame.byteCount,
                    .blockCount = last.blockCount + frame.blockCount,
                });
                return;
            }
        }
    }
    frames.pushBack(frame);
}

} // namespace

std::int64_t ReplayBuffer::byteBudgetFor(double duration, std::int64_t bitrate)
{
    const double media = sanitizedDuration(duration) * (double(bitrate) / 8) * 2;
    constexpr double limit = double(std::numeric_limits<std::int64_t>::max() - headroomBytes);
    if (!(media > 0))
        return headroomBytes;
    if (media >= limit)
        return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(media) + headroomBytes;
}

ReplayBuffer::ReplayBuffer(double duration, std::int64_t bitrate)
    : m_targetDuration(sanitizedDuration(duration))
    , m_byteBudget(byteBudgetFor(duration, bitrate))
    , m_window(MediaTime::fromSeconds(m_targetDuration, 600))
    , m_audioRetention(m_window + keyframeInterval)
{ }

void ReplayBuffer::append(const BufferedVideoFrame &frame)
{
    // Log lines are written after the lock is released, from figures taken under it.
    std::optional<std::pair<double, double>> backwards;
    std::vector<std::size_t> budgetDrops;
    {
        std::lock_guard lock(m_lock);
        if (!m_video.empty() && frame.presentationTime < m_video.back().presentationTime) {
            backwards.emplace(m_video.back().presentationTime.seconds(), frame.presentationTime.seconds());
            m_video.clear();
            m_audio.clear();
            m_microphone.clear();
            m_videoBytes = 0;
            m_audioBytes = 0;
            m_microphoneBytes = 0;
            m_audioBlocks = 0;
            m_microphoneBlocks = 0;
        }
        m_video.pushBack(frame);
        m_videoBytes += frame.byteCount;
        trimLocked(budgetDrops);
    }
    if (backwards)
        qCCritical(Log::buffer, "Capture timeline moved backwards (%fs -> %fs); clearing buffer", backwards->first, backwards->second);
    for (const std::size_t dropped : budgetDrops)
        qCInfo(Log::buffer, "Replay buffer over budget; dropping %ld frames", long(dropped));
}

void ReplayBuffer::append(const BufferedAudioFrame &frame)
{
    struct Figures
    {
        long audioFrames;
        double audioSpan;
        long videoFrames;
        double videoSpan;
        long appended;
        long dropped;
    };
    std::optional<Figures> figures;
    {
        std::lock_guard lock(m_lock);
        appendJoining(m_audio, frame);
        m_audioBytes += frame.byteCount;
        m_audioBlocks += frame.blockCount;
        ++m_audioAppends;
        if (m_audioAppends % 250 == 0) {
            figures = Figures {
                .audioFrames = long(m_audioBlocks),
                .audioSpan = (m_audio.back().presentationTime + m_audio.back().duration - m_audio.front().presentationTime).seconds(),
                .videoFrames = long(m_video.size()),
                .videoSpan = m_video.empty() ? 0 : (m_video.back().presentationTime - m_video.front().presentationTime).seconds(),
                .appended = long(m_audioAppends),
                .dropped = long(m_audioDropped),
            };
        }
        if (m_video.empty())
            trimAudioLocked(frame.presentationTime - m_window);
        else if (videoStalledLocked(frame))
            trimAudioLocked(frame.presentationTime + frame.duration - m_audioRetention);
    }
    if (figures)
        qCDebug(Log::buffer, "Buffer: audio=%ld frames (%fs) video=%ld frames (%fs) appended=%ld droppedAudio=%ld", figures->audioFrames,
            figures->audioSpan, figures->videoFrames, figures->videoSpan, figures->appended, figures->dropped);
}

void ReplayBuffer::appendMicrophone(const BufferedAudioFrame &frame)
{
    std::lock_guard lock(m_lock);
    appendJoining(m_microphone, frame);
    m_microphoneBytes += frame.byteCount;
    m_microphoneBlocks += frame.blockCount;
    if (m_video.empty())
        trimMicrophoneLocked(frame.presentationTime - m_window);
    else if (videoStalledLocked(frame))
        trimMicrophoneLocked(frame.presentationTime + frame.duration - m_audioRetention);
    else
        trimMicrophoneLocked(m_video.front().presentationTime);
}

void ReplayBuffer::systemAudioStarted(MediaTime time)
{
    std::lock_guard lock(m_lock);
    if (m_systemAudioRun)
        m_systemAudioRun->end = MediaTime::invalid();
    else
        m_systemAudioRun = ReplaySnapshot::AudioRun {time};
}

void ReplayBuffer::systemAudioStopped(MediaTime time)
{
    std::lock_guard lock(m_lock);
    if (m_systemAudioRun && !m_systemAudioRun->end.isValid())
        m_systemAudioRun->end = time;
}

ReplayBuffer::Statistics ReplayBuffer::statistics() const
{
    std::lock_guard lock(m_lock);
    return Statistics {
        .bufferedSeconds = spanSeconds(m_video),
        .frameCount = std::int64_t(m_video.size()),
        .byteCount = m_videoBytes + m_audioBytes + m_microphoneBytes,
        .audioFrameCount = m_audioBlocks,
        .audioSeconds = spanSeconds(m_audio),
        .audioDroppedCount = m_audioDropped,
    };
}

ReplaySnapshot ReplayBuffer::snapshot() const
{
    std::lock_guard lock(m_lock);
    return ReplaySnapshot {.video = m_video.toVector(),
        .audio = m_audio.toVector(),
        .microphone = m_microphone.toVector(),
        .systemAudioRun = m_systemAudioRun};
}

void ReplayBuffer::trimLocked(std::vector<std::size_t> &budgetDrops)
{
    if (m_video.empty())
        return;

    // Time window: keep the keyframe interval that holds the cutoff. Frames
    // are in presentation order (a step back clears the buffer), so the walk
    // stops at the first frame after the cutoff.
    const BufferedVideoFrame &last = m_video.back();
    const MediaTime cutoff = last.presentationTime + last.duration - m_window;
    if (cutoff.isNumeric()) {
        std::size_t keyframe = 0;
        for (std::size_t i = 0; i < m_video.size(); ++i) {
            const BufferedVideoFrame &frame = m_video[i];
            if (frame.presentationTime > cutoff)
                break;
            if (frame.isKeyframe)
                keyframe = i;
        }
        dropVideoLocked(keyframe);
    }

    // Byte budget: drop whole keyframe intervals from the head. Audio follows
    // the new head on every pass, so its bytes cannot make the loop strip the
    // video down to its last interval.
    while (m_videoBytes + m_audioBytes + m_microphoneBytes > m_byteBudget && m_video.size() >= 2) {
        std::size_t next = 0;
        for (std::size_t i = 1; i < m_video.size(); ++i) {
            if (m_video[i].isKeyframe) {
                next = i;
                break;
            }
        }
        if (next == 0)
            break;
        budgetDrops.push_back(next);
        dropVideoLocked(next);
        trimAudioLocked(m_video.front().presentationTime);
        trimMicrophoneLocked(m_video.front().presentationTime);
    }

    if (!m_video.empty()) {
        trimAudioLocked(m_video.front().presentationTime);
        trimMicrophoneLocked(m_video.front().presentationTime);
    }
}

bool ReplayBuffer::videoStalledLocked(const BufferedAudioFrame &frame) const
{
    const BufferedVideoFrame &last = m_video.back();
    return frame.presentationTime + frame.duration - (last.presentationTime + last.duration) > m_window;
}

void ReplayBuffer::trimAudioLocked(MediaTime before)
{
    m_audioDropped += dropEndingBefore(m_audio, m_audioBytes, m_audioBlocks, before);
}

void ReplayBuffer::trimMicrophoneLocked(MediaTime before)
{
    dropEndingBefore(m_microphone, m_microphoneBytes, m_microphoneBlocks, before);
}

void ReplayBuffer::dropVideoLocked(std::size_t count)
{
    if (count == 0 || count > m_video.size())
        return;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        bytes += m_video[i].byteCount;
    m_video.dropFront(count);
    subtractClamped(m_videoBytes, bytes);
}
