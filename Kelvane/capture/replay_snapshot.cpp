/*
 * Cuts a stretch of video and sound down to its last seconds and answers questions about its
 * times. Trimming picks its start from the video's keyframes alone, then filters both sound lists
 * against that start, so picture and sound are cut at one point. The snapshot itself stays as it
 * is.
 */
#include "Kelvane/capture/replay_snapshot.h"

#include <algorithm>
#include <optional>

namespace {

// Tests a block's end, not its start: one that straddles the cut stays whole, so sound may begin
// slightly before the picture.
std::vector<BufferedAudioFrame> endingAfter(const std::vector<BufferedAudioFrame> &frames, MediaTime start)
{
    std::vector<BufferedAudioFrame> kept;
    kept.reserve(frames.size());
    std::ranges::copy_if(
        frames, std::back_inserter(kept), [&](const BufferedAudioFrame &frame) { return frame.presentationTime + frame.duration > start; });
    return kept;
}

} // namespace

ReplaySnapshot ReplaySnapshot::trimmed(double seconds) const
{
    // Written as a negation so that NaN is turned away too.
    if (video.empty() || !(seconds > 0))
        return *this;
    const BufferedVideoFrame &last = video.back();
    const MediaTime cutoff = last.presentationTime + last.duration - MediaTime::fromSeconds(seconds, 600);
    // A length beyond any time there is asks for more than is held.
    if (!cutoff.isNumeric())
        return *this;

    std::optional<std::size_t> start;
    for (std::size_t i = 0; i < video.size(); ++i) {
        if (!video[i].isKeyframe)
            continue;
        // Relies on the oldest-first order. With keyframes at 0, 2 and 4 s, an end at 6 s and 3 s
        // asked, the cutoff is 3 s and the cut starts at 2 s.
        if (video[i].presentationTime > cutoff)
            break;
        start = i;
    }
    if (!start || *start == 0)
        return *this;

    const MediaTime startTime = video[*start].presentationTime;
    return ReplaySnapshot {
        .video = std::vector(video.begin() + std::ptrdiff_t(*start), video.end()),
        .audio = endingAfter(audio, startTime),
        .microphone = endingAfter(microphone, startTime),
        .systemAudioRun = systemAudioRun,
    };
}

double ReplaySnapshot::duration() const
{
    if (video.empty())
        return 0;
    return (video.back().presentationTime + video.back().duration - video.front().presentationTime).seconds();
}

bool ReplaySnapshot::systemAudioRanDuring(MediaTime start, MediaTime end) const
{
    if (!systemAudioRun || !(systemAudioRun->start < end))
        return false;
    return !systemAudioRun->end.isValid() || systemAudioRun->end > start;
}
