/*
 * Pushes a synthetic picture sequence through the encoder into a replay buffer, writes what the
 * buffer kept to a temporary clip and reads that back. run() is one straight sequence, since each
 * stage feeds the next, and a failed encoder, allocation or write ends it early with the failures
 * counted so far. The outcomes gather in one Checks object, which the audio sections share, and
 * the video frames kept by the buffer serve again for the clip with sound. The exit status comes
 * from the final count.
 */
#include "Kelvane/diagnostics/self_test.h"

#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/video_encoder.h"
#include "Kelvane/diagnostics/diagnostic_mode.h"
#include "Kelvane/diagnostics/self_test_audio.h"
#include "platform/media/pixel_buffer.h"
#include "platform/mp4/mp4_reader.h"

#include <QFileInfo>

#include <cmath>
#include <cstdlib>

namespace SelfTest {

namespace {

constexpr int width = 640;
constexpr int height = 360;
constexpr int frameRate = 30;
// 180 frames at 30 fps make 6 s, three times the 2 s window, so the buffer has to discard frames
// for the checks to pass.
constexpr int frameCount = 180;
constexpr std::int64_t bitrate = 2'500'000;
constexpr double window = 2;
// At 30 fps 4.5 s is 135 frames, well short of the 180 encoded, so meeting this bound takes real
// trimming.
constexpr double bound = 4.5;

// The synthetic picture of frame n: a diagonal luma ramp crossed by a bright
// bar 79 pixels wide moving 11 pixels right per frame, chroma drifting with n.
void paint(const PixelBuffer &picture, int n)
{
    if (std::uint8_t *luma = picture.planeData(0)) {
        const int stride = picture.bytesPerRow(0);
        // x is the middle of the bar and wraps at the right edge: frame 58 puts it at 638, frame
        // 59 at 649 % 640 = 9. Near an edge the bar is cut off, not wrapped.
        const int x = (11 * n) % width;
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c)
                luma[r * stride + c] = std::abs(c - x) < 40 ? 235 : std::uint8_t((r + c) / 4 + 16);
        }
    }
    if (std::uint8_t *chroma = picture.planeData(1)) {
        const int stride = picture.bytesPerRow(1);
        // NV12 holds chroma at half height with U and V interleaved, so a row still spans 640
        // bytes and c steps over one pair at a time. U runs from 112 to 143 and starts over after
        // 32 frames; V stays neutral.
        for (int r = 0; r < height / 2; ++r) {
            for (int c = 0; c < width; c += 2) {
                chroma[r * stride + c] = std::uint8_t(112 + n % 32);
                chroma[r * stride + c + 1] = 128;
            }
        }
    }
}

// Reads the written clip back: duration, the video track, its size and its
// first picture. Stops at the first thing that cannot be read.
void readBack(const QString &path, double bufferedSeconds, DiagnosticMode::Checks &checks)
{
    auto reader = Mp4Reader::open(path);
    if (!reader) {
        checks.check(QStringLiteral("Read back the file"), false, Mp4Reader::description(reader.error()));
        return;
    }
    const double fileSeconds = reader->duration();
    checks.check(QStringLiteral("File duration matches the buffer"), std::fabs(fileSeconds - bufferedSeconds) < 0.5,
        QString::asprintf("%.2fs in file, %.2fs buffered", fileSeconds, bufferedSeconds));

    const auto tracks = reader->tracks(Mp4Reader::TrackType::video);
    checks.check(QStringLiteral("File has a video track"), tracks.size() == 1);
    // More than one track fails the check above, but the first is still examined; with none there
    // is nothing left to read.
    if (tracks.empty())
        return;
    const QSize size = tracks.front().naturalSize;
    checks.check(QStringLiteral("Dimensions survived the mux"), size == QSize(width, height),
        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    checks.check(QStringLiteral("Video decodes"), reader->firstVideoFrame(tracks.front()).has_value());
}

int run()
{
    DiagnosticMode::Checks checks;
    DiagnosticMode::printLine(std::string_view("Ombrix self-test"));
    DiagnosticMode::printLine(QStringLiteral("Encoding %1x%2 @%3fps\n").arg(width).arg(height).arg(frameRate));

    const EncoderConfiguration configuration {width, height, frameRate, VideoCodec::h264, bitrate};
    // Declared before the encoder, whose callback holds a reference to it: locals are destroyed in
    // reverse order, so the buffer outlives the encoder.
    ReplayBuffer buffer(window, bitrate);
    auto encoder = VideoEncoder::make(
        configuration, [&buffer](const BufferedVideoFrame &frame) { buffer.append(frame); },
        [](const VideoEncoder::EncoderError &error) {
            DiagnosticMode::printLine(QStringLiteral("      encoder error: ") + error.description());
        });
    if (!encoder) {
        checks.check(QStringLiteral("Create encoder"), false, encoder.error().description());
        return checks.failureCount();
    }
    checks.check(QStringLiteral("Create encoder"), true,
        (*encoder)->isHardwareAccelerated() ? QStringLiteral("hardware") : QStringLiteral("software"));

    // Frame n is stamped n/30 s and lasts 1/30 s, so frame 45 falls at 1.5 s and the last one ends
    // at 6 s.
    for (int n = 0; n < frameCount; ++n) {
        const auto picture = PixelBuffer::allocate(width, height, PixelFormat::nv12);
        if (!picture) {
            checks.check(QStringLiteral("Allocate pixel buffer"), false);
            return checks.failureCount();
        }
        paint(*picture, n);
        (*encoder)->encode(*picture, MediaTime(n, frameRate), MediaTime(1, frameRate));
    }
    (*encoder)->invalidate();

    const ReplayBuffer::Statistics statistics = buffer.statistics();
    checks.check(QStringLiteral("Frames reached the buffer"), statistics.frameCount > 0,
        QStringLiteral("%1 frames, %2 KB").arg(statistics.frameCount).arg(statistics.byteCount / 1024));
    checks.check(QStringLiteral("Trimmed to the retention window"), statistics.bufferedSeconds > 1 && statistics.bufferedSeconds <= bound,
        QString::asprintf("%.2fs held (window 2s, bound %.1fs)", statistics.bufferedSeconds, bound));
    checks.check(QStringLiteral("Older frames were discarded"), statistics.frameCount < frameCount,
        QStringLiteral("%1 of %2 retained").arg(statistics.frameCount).arg(frameCount));

    const ReplaySnapshot snapshot = buffer.snapshot();
    checks.check(QStringLiteral("Buffer starts on a keyframe"), !snapshot.video.empty() && snapshot.video.front().isKeyframe);

    const QString clip = DiagnosticMode::temporaryClipPath(DiagnosticMode::selfTestPrefix);
    if (const auto written = DiagnosticMode::writeTemporaryClip(snapshot, clip); !written) {
        checks.check(QStringLiteral("Wrote MP4"), false, written.error().description());
        // A failed write may have left part of a file behind, so the path is cleaned up here too.
        DiagnosticMode::removeTemporaryClip(clip);
        return checks.failureCount();
    }
    checks.check(QStringLiteral("Wrote MP4"), true);

    const qint64 size = QFileInfo(clip).size();
    checks.check(QStringLiteral("File is non-empty"), size > 1024, QStringLiteral("%1 KB").arg(size / 1024));
    readBack(clip, snapshot.duration(), checks);

    DiagnosticMode::printLine(std::string_view("\nAudio mixing (system + microphone):"));
    SelfTestAudio::runAudioMixerChecks(checks);
    DiagnosticMode::printLine(std::string_view("\nWriting a clip with audio:"));
    SelfTestAudio::runAudioTrackChecks(snapshot.video, checks);

    DiagnosticMode::printLine(std::string_view(""));
    const int failures = checks.failureCount();
    DiagnosticMode::printLine(failures == 0 ? QStringLiteral("All checks passed.") : QStringLiteral("%1 check(s) failed.").arg(failures));
    DiagnosticMode::removeTemporaryClip(clip);
    return failures;
}

} // namespace

void runAndExit()
{
    // The count is reduced to 0 or 1 because an exit status keeps only eight bits: 256 failures
    // passed on directly would read as success.
    DiagnosticMode::runAndExit(DiagnosticMode::Output::unbuffered, [] { return run() == 0 ? 0 : 1; });
}

} // namespace SelfTest
