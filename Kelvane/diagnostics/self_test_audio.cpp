/*
 * Builds synthetic PCM in blocks, runs it through the mixer and through the MP4 writer, and
 * compares the results with values known beforehand. makeBlocks() is the source for both sections:
 * the mixer checks use constant levels, whose sum is easy to predict, and the track checks a sine
 * aligned with the given video. The track section writes that audio twice, the second time
 * stripped of its durations, and its early returns remove the clip once a path has been chosen.
 */
#include "Kelvane/diagnostics/self_test_audio.h"

#include "Kelvane/capture/audio_mixer.h"
#include "platform/mp4/mp4_reader.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace SelfTestAudio {

namespace {

constexpr int rate = AudioSampleBuffer::normalizedSampleRate;
// A tenth of a second at 48 kHz, so 2 s of sound make 20 blocks.
constexpr std::int64_t blockFrames = 4800;

// Blocks of `total` frames whose sample k (over the whole run) is
// sample(k), in both channels, the block at frame k stamped start + k / 48000 s.
std::vector<BufferedAudioFrame> makeBlocks(
    std::int64_t total, MediaTime start, const std::function<float(std::int64_t)> &sample, const AudioStreamDescription &format)
{
    std::vector<BufferedAudioFrame> frames;
    std::vector<float> channel;
    // The last block is shorter when total is no multiple of 4800: 10000 frames give 4800, 4800
    // and 400. Stamps come from the offset, so a block that is skipped leaves a gap and does not
    // shift those after it.
    for (std::int64_t offset = 0; offset < total; offset += blockFrames) {
        const std::int64_t count = std::min(total - offset, blockFrames);
        channel.resize(std::size_t(count));
        for (std::int64_t k = 0; k < count; ++k)
            channel[std::size_t(k)] = sample(offset + k);
        // Two separately held channels, as a planar capture delivers them.
        const std::vector<float> left = channel;
        const std::vector<float> right = channel;
        // The byte spans point into left and right, which must stay alive until make() has
        // returned.
        const AudioSampleBuffer::Buffer buffers[] = {{1, std::as_bytes(std::span(left))}, {1, std::as_bytes(std::span(right))}};
        const auto block = AudioSampleBuffer::make(format, buffers, count, start + MediaTime(offset, rate), MediaTime(count, rate));
        if (!block)
            continue;
        if (auto frame = BufferedAudioFrame::make(*block, MicrophoneChannelMode::stereo))
            frames.push_back(*frame);
    }
    return frames;
}

std::int64_t totalFrames(const std::vector<AudioSampleBuffer> &buffers)
{
    std::int64_t total = 0;
    for (const AudioSampleBuffer &buffer : buffers)
        total += buffer.sampleCount();
    return total;
}

// The number of audio tracks of a clip; a file that cannot be read has none.
int audioTrackCount(const QString &path, double *firstDuration = nullptr)
{
    auto reader = Mp4Reader::open(path);
    if (!reader)
        return 0;
    const auto tracks = reader->tracks(Mp4Reader::TrackType::audio);
    if (firstDuration && !tracks.empty())
        *firstDuration = tracks.front().duration;
    return int(tracks.size());
}

} // namespace

AudioStreamDescription pcmFormat()
{
    return AudioStreamDescription::float32(rate, 2, true);
}

std::vector<BufferedAudioFrame> makeTone(float level, double seconds, const AudioStreamDescription &format)
{
    // The cast drops a fraction of a sample; a length under 1/48000 s, or a negative one, comes
    // out below 1 and gives no blocks.
    const auto total = std::int64_t(seconds * rate);
    if (total < 1)
        return {};
    return makeBlocks(
        total, MediaTime::zero(), [level](std::int64_t) { return level; }, format);
}

void runAudioMixerChecks(DiagnosticMode::Checks &checks)
{
    const AudioStreamDescription format = pcmFormat();
    checks.check(QStringLiteral("Create PCM format"), true, QStringLiteral("48kHz stereo float"));

    // 2 s at 48 kHz is 96000 frames, and the levels 0.5 and 0.25 should add up to 0.75, which the
    // checks below look for.
    const auto mixed = AudioMixer::mix(makeTone(0.5f, 2, format), makeTone(0.25f, 2, format), MediaTime::zero(), 2, 1);
    if (!mixed) {
        checks.check(QStringLiteral("Mix two streams"), false);
        return;
    }
    checks.check(QStringLiteral("Mix two streams"), true, QStringLiteral("%1 buffers").arg(mixed->size()));

    const std::int64_t total = totalFrames(*mixed);
    checks.check(QStringLiteral("Output length matches input"), total == 96000, QStringLiteral("%1 of 96000 frames").arg(total));

    if (mixed->empty()) {
        checks.check(QStringLiteral("Levels sum correctly"), false);
    } else {
        const auto channels = AudioMixer::extractChannels(mixed->front());
        // A front buffer of 100 samples or fewer reads as 0, which fails the level check instead
        // of reading past the end.
        const float level = !channels.empty() && channels[0].size() > 100 ? channels[0][100] : 0.0f;
        checks.check(QStringLiteral("Levels sum correctly"), std::fabs(level - 0.75f) < 0.001f,
            QString::asprintf("%.4f, expected 0.7500", double(level)));
        checks.check(QStringLiteral("Both channels present"), channels.size() == 2, QStringLiteral("%1 channels").arg(channels.size()));
    }

    // Two tones at 0.9 would add up to 1.8, so the mixer has to bring the result down to 1 or
    // less. The check also demands a peak above 0.8, so that silence or a mix made far too quiet
    // does not pass.
    const auto loud = AudioMixer::mix(makeTone(0.9f, 0.5, format), makeTone(0.9f, 0.5, format), MediaTime::zero(), 0.5, 1);
    if (!loud || loud->empty()) {
        checks.check(QStringLiteral("Loud mixes stay inside full scale"), false);
    } else {
        const auto channels = AudioMixer::extractChannels(loud->front());
        float peak = 0;
        if (!channels.empty()) {
            const std::vector<float> &first = channels[0];
            // Samples 100 to 1099 are examined when there are enough. Clamping skip to the size
            // keeps the unsigned subtraction from wrapping: with 60 samples skip is 60, take is 0
            // and the peak stays 0, which fails.
            const std::size_t skip = std::min<std::size_t>(first.size(), 100);
            const std::size_t take = std::min<std::size_t>(first.size() - skip, 1000);
            for (std::size_t i = skip; i < skip + take; ++i)
                peak = std::max(peak, std::fabs(first[i]));
        }
        checks.check(
            QStringLiteral("Loud mixes stay inside full scale"), peak > 0.8f && peak <= 1.0f, QString::asprintf("peak %.4f", double(peak)));
    }
}

// The sine takes its start from the first video frame, since a trimmed buffer need not begin at
// zero and sound stamped from there would lie before the picture. It advances 0.05 rad a sample,
// about 382 Hz, and runs on unbroken across the blocks. An empty video list counts as a failure.
void runAudioTrackChecks(const std::vector<BufferedVideoFrame> &videoFrames, DiagnosticMode::Checks &checks)
{
    if (videoFrames.empty()) {
        checks.check(QStringLiteral("Prepare audio"), false);
        return;
    }
    const AudioStreamDescription format = pcmFormat();

    // 2 s of a sine that starts with the video.
    const auto built = makeBlocks(
        96000, videoFrames.front().presentationTime, [](std::int64_t k) { return float(std::sin(0.05 * double(k))) * 0.3f; }, format);
    checks.check(QStringLiteral("Build PCM audio"), !built.empty(), QStringLiteral("%1 buffers").arg(built.size()));
    if (built.empty())
        return;

    const QString audioClip = DiagnosticMode::temporaryClipPath(DiagnosticMode::audioPrefix);
    if (const auto written = DiagnosticMode::writeTemporaryClip(ReplaySnapshot {videoFrames, built, {}}, audioClip); !written) {
        checks.check(QStringLiteral("Write clip with audio"), false, written.error().description());
        DiagnosticMode::removeTemporaryClip(audioClip);
        return;
    }
    checks.check(QStringLiteral("Write clip with audio"), true);

    // audioTrackCount() leaves this untouched when it finds no track. A missing track is then
    // reported once, by the count check, because the duration check is skipped.
    double trackDuration = 0;
    const int tracks = audioTrackCount(audioClip, &trackDuration);
    checks.check(QStringLiteral("Clip contains an audio track"), tracks == 1, QStringLiteral("%1 audio track(s)").arg(tracks));
    if (tracks >= 1)
        checks.check(QStringLiteral("Audio track has content"), trackDuration > 0.5, QString::asprintf("%.2fs", trackDuration));

    // The same audio again without durations: the frames must recover them
    // from their sample counts.
    std::vector<BufferedAudioFrame> rebuilt;
    // Format, samples and start time are carried over and the duration alone is withheld. Blocks
    // that cannot be remade are skipped here and show up as a smaller count in the check below.
    for (const BufferedAudioFrame &frame : built) {
        const AudioSampleBuffer &source = frame.sampleBuffer;
        if (!source.formatDescription())
            continue;
        std::vector<AudioSampleBuffer::Buffer> buffers;
        for (std::size_t index = 0; index < source.bufferCount(); ++index)
            buffers.push_back(source.buffer(index));
        const auto untimed = AudioSampleBuffer::make(
            source.formatDescription(), buffers, source.sampleCount(), source.presentationTime(), MediaTime::invalid());
        if (!untimed)
            continue;
        if (auto rebuiltFrame = BufferedAudioFrame::make(*untimed, MicrophoneChannelMode::stereo))
            rebuilt.push_back(*rebuiltFrame);
    }
    checks.check(QStringLiteral("Rebuild audio without timing"), rebuilt.size() == built.size(),
        QStringLiteral("%1 of %2").arg(rebuilt.size()).arg(built.size()));
    if (rebuilt.size() != built.size()) {
        DiagnosticMode::removeTemporaryClip(audioClip);
        return;
    }

    // all_of() is true for an empty range, but rebuilt has as many frames as built here, and built
    // is not empty. A full block should come out as 4800 / 48000 = 0.1 s.
    const bool durationsRecovered = std::ranges::all_of(
        rebuilt, [](const BufferedAudioFrame &frame) { return frame.duration.isNumeric() && frame.duration > MediaTime::zero(); });
    checks.check(QStringLiteral("Duration recovered from sample count"), durationsRecovered,
        QString::asprintf("%.4fs each", rebuilt.empty() ? 0.0 : rebuilt.front().duration.seconds()));

    const QString untimedClip = DiagnosticMode::temporaryClipPath(DiagnosticMode::untimedPrefix);
    if (const auto written = DiagnosticMode::writeTemporaryClip(ReplaySnapshot {videoFrames, rebuilt, {}}, untimedClip); !written) {
        checks.check(QStringLiteral("Untimed audio still produces sound"), false, written.error().description());
    } else {
        const int untimedTracks = audioTrackCount(untimedClip);
        checks.check(QStringLiteral("Untimed audio still produces sound"), untimedTracks == 1,
            QStringLiteral("%1 audio track(s)").arg(untimedTracks));
    }

    DiagnosticMode::removeTemporaryClip(untimedClip);
    DiagnosticMode::removeTemporaryClip(audioClip);
}

} // namespace SelfTestAudio
