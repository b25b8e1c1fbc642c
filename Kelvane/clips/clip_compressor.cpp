/*
 * Runs a compression as encoding followed by settling. compress() registers the call as running,
 * merges the caller's stop and the compressor's own into one token, and asks encode() for a Pass:
 * a finished temporary file, its size and the identity of the source it was made from. When a size
 * target is missed, that file is dropped and encode() runs again at a scaled bitrate. settle()
 * then compares the Pass with the source as it is now and discards it, renames it over the source
 * or publishes it as a copy. Calls share the queue, the stop source and the running count, which
 * the destructor waits on.
 */
#include "Kelvane/clips/clip_compressor.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/encode_plan.h"
#include "Kelvane/capture/encoder_configuration_builder.h"
#include "Kelvane/clips/clip_transcoder.h"
#include "Kelvane/clips/export_file_publisher.h"
#include "platform/files/file_system.h"
#include "platform/mp4/mp4_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include <sys/stat.h>

namespace {

constexpr AacSettings compressedAudio {48000, 2, 160000};
// A folder holding this many compressed copies of one clip has a problem
// no further number solves.
constexpr int maximumCopyNumber = 10000;

// Device and inode together name one file on the system, whatever its path. The size is carried
// along for the size comparisons and takes no part in deciding whether the source is still the
// same file.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
};

std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity {status.st_dev, status.st_ino, std::int64_t(status.st_size)};
}

// Cancellation keeps its own kind so that callers can tell a stop from a failure; everything else
// becomes writeFailed. The last two kinds leave the switch to share the final return, which passes
// on the transcoder's message, or "did not finish" when it is empty.
ClipCompressor::CompressionError transcodingError(const ClipTranscoder::Error &error)
{
    using Kind = ClipTranscoder::Error::Kind;
    using CompressionError = ClipCompressor::CompressionError;
    switch (error.kind) {
    case Kind::cancelled:
        return CompressionError::cancelled();
    case Kind::encoderUnavailable:
        return CompressionError::writeFailed(QStringLiteral("cannot write the video track"));
    case Kind::readFailed:
        return CompressionError::writeFailed(QStringLiteral("the clip could not be read"));
    case Kind::cannotCreate:
    case Kind::writeFailed:
        break;
    }
    return CompressionError::writeFailed(error.message.isEmpty() ? QStringLiteral("did not finish") : error.message);
}

} // namespace

// Whoever holds a Pass is responsible for its temporary file: each path through compress() and
// settle() must remove it or rename it away.
struct ClipCompressor::Pass
{
    QString temporary; // the finished file, hidden beside the source
    std::int64_t byteCount = 0;
    std::optional<FileIdentity> source; // the source file as it was read
};

QString ClipCompressor::CompressionError::description() const
{
    switch (kind) {
    case Kind::noVideoTrack:
        return QStringLiteral("The clip has no video to compress.");
    case Kind::cancelled:
        return QStringLiteral("Compression failed: the compression was stopped");
    case Kind::writeFailed:
        break;
    }
    return QStringLiteral("Compression failed: ") + message;
}

ClipCompressor::ClipCompressor() = default;

ClipCompressor::~ClipCompressor()
{
    // The stop must come before the wait, or the destructor would sit through whole encodings. It
    // reaches running calls through the byOwner callback in compress().
    m_stop.request_stop();
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

std::expected<ClipCompressor::Result, ClipCompressor::CompressionError> ClipCompressor::compress(
    const QString &source, const CompressionSettings &settings, std::int64_t captureBitrate, std::stop_token stop, const Progress &progress)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    // Notified under the lock: the destructor may end the object as soon as
    // it sees the count reach zero.
    const auto running = qScopeGuard([this] {
        std::lock_guard lock(m_mutex);
        --m_running;
        m_idle.notify_all();
    });
    // This call stops when its caller asks or when the compressor goes.
    std::stop_source stopping;
    // A callback whose token is already stopped runs at once in its constructor, so an early stop
    // is not lost. Both callbacks are declared after `stopping` and are therefore destroyed before
    // it, which keeps their reference valid.
    const std::stop_callback byCaller(stop, [&stopping] { stopping.request_stop(); });
    const std::stop_callback byOwner(m_stop.get_token(), [&stopping] { stopping.request_stop(); });
    const std::stop_token stopped = stopping.get_token();

    auto pass = encode(source, settings, captureBitrate, 1, stopped, progress);
    if (!pass)
        return std::unexpected(pass.error());

    // A missed size target gets one more pass, from the original again,
    // before anything is published: no stray copy, no second generation.
    const double target = double(settings.targetMegabytes) * 1'000'000;
    // Megabytes are decimal here. With a target of 10 and a first pass of 12,000,000 bytes, the
    // ratio is 1.2 and the log reports a miss of about 20%.
    if (settings.hasSizeTarget() && target < double(pass->byteCount)) {
        const double ratio = double(pass->byteCount) / target;
        qCInfo(Log::storage).noquote() << QStringLiteral("Compressed clip missed its size target by %1%; retrying at a lower bitrate")
                                              .arg(saturatingTruncation((ratio - 1) * 100));
        ExportFilePublisher::removeTemporaryItem(pass->temporary);
        // Dividing by the ratio aims at the target and the further 1.05 leaves a margin below it:
        // a ratio of 1.2 gives a scale of 1 / 1.26, about 0.79. There is no third pass, so this
        // result is settled even if it is still too big.
        pass = encode(source, settings, captureBitrate, 1 / (ratio * 1.05), stopped, progress);
        if (!pass)
            return std::unexpected(pass.error());
    }
    return settle(source, settings, *pass, stopped);
}

std::expected<ClipCompressor::Pass, ClipCompressor::CompressionError> ClipCompressor::encode(const QString &source,
    const CompressionSettings &settings, std::int64_t captureBitrate, double bitrateScale, const std::stop_token &stop,
    const Progress &progress)
{
    if (stop.stop_requested())
        return std::unexpected(CompressionError::cancelled());
    // Taken before the file is opened. If another file takes over the path afterwards, settle()
    // sees a different identity and does not replace it.
    const std::optional<FileIdentity> identity = identityOf(source);
    auto reader = Mp4Reader::open(source);
    if (!reader)
        return std::unexpected(CompressionError::writeFailed(Mp4Reader::description(reader.error())));
    const auto videoTracks = reader->tracks(Mp4Reader::TrackType::video);
    if (videoTracks.empty())
        return std::unexpected(CompressionError::noVideoTrack());
    const Mp4Reader::Track &video = videoTracks.front();
    const auto audioTracks = reader->tracks(Mp4Reader::TrackType::audio);
    const double duration = reader->duration();
    const bool hasAudio = !audioTracks.empty();

    // The floor is applied after scaling, so a retry cannot push the bitrate below the minimum,
    // even if the size target is then missed.
    const std::int64_t bitrate
        = std::max(saturatingTruncation(bitrateScale * double(settings.targetBitrate(duration, captureBitrate, hasAudio))),
            CompressionSettings::minimumBitrate);
    const double frameRate = EncoderConfigurationBuilder::sanitizedFrameRate(video.frameRate);
    EncodePlan plan = EncodePlan::fitting(bitrate, video.naturalSize.width(), video.naturalSize.height(), frameRate);
    // The H.264 limit is applied to the size already fitted to the bitrate, not to the source's
    // own size.
    if (settings.codec == VideoCodec::h264)
        plan = EncodePlan::withinH264Level(plan.width, plan.height, frameRate);
    const QString codec = EnumText::toString(settings.codec);
    qCInfo(Log::storage).noquote()
        << QStringLiteral("Compressing to %1x%2 %3 @ %4kbps").arg(plan.width).arg(plan.height).arg(codec).arg(bitrate / 1000);

    ClipTranscoder::Request request;
    request.source = source;
    const QFileInfo sourceInfo(source);
    // Being in the source's folder lets settle() put the file in place with a plain rename, which
    // does not work across file systems. The fresh UUID keeps passes and simultaneous calls from
    // sharing a name.
    request.destination = sourceInfo.absolutePath() + QStringLiteral("/.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".compressing");
    request.video = video;
    if (hasAudio)
        request.audio = {audioTracks.front()};
    request.aac = compressedAudio;
    // A size target holds every second to the bitrate.
    const std::int64_t constantBitRate = settings.hasSizeTarget() && duration > 0 ? bitrate : 0;
    request.encoder
        = EncoderConfigurationBuilder::compression(settings.codec, plan.width, plan.height, frameRate, bitrate, constantBitRate);

    const auto transcoded = ClipTranscoder::run(request, m_queue, stop, progress);
    if (!transcoded)
        return std::unexpected(transcodingError(transcoded.error()));
    const auto written = identityOf(request.destination);
    return Pass {request.destination, written ? written->size : 0, identity};
}

std::expected<ClipCompressor::Result, ClipCompressor::CompressionError> ClipCompressor::settle(
    const QString &source, const CompressionSettings &settings, const Pass &pass, const std::stop_token &stop)
{
    // A stop may come while the pass's file is being finished: a stopped
    // compression publishes nothing and leaves the clip as it was.
    const auto cancelled = [&] {
        ExportFilePublisher::removeTemporaryItem(pass.temporary);
        return std::unexpected(CompressionError::cancelled());
    };
    if (stop.stop_requested())
        return cancelled();
    // Looked up again because the source may have changed or vanished during the encoding.
    const std::optional<FileIdentity> current = identityOf(source);
    // Equal size also keeps the original, since nothing would be gained. A source that is missing
    // or empty now skips this test, so the compressed result is kept.
    if (current && current->size >= 1 && pass.byteCount >= current->size) {
        qCInfo(Log::storage) << "Compressed copy was larger than the original; keeping the original";
        ExportFilePublisher::removeTemporaryItem(pass.temporary);
        return Result {source, current->size, false};
    }

    if (!settings.keepsOriginal) {
        if (stop.stop_requested())
            return cancelled();
        // Only the very file that was compressed is replaced.
        const bool unchanged = current && pass.source && current->device == pass.source->device && current->inode == pass.source->inode;
        // The rename swaps the file in one step, so the path holds either the old clip or the
        // complete new one. It is attempted only when the identity matches.
        if (unchanged && ::rename(QFile::encodeName(pass.temporary).constData(), QFile::encodeName(source).constData()) == 0)
            return Result {source, pass.byteCount, true};
        // errno has a meaning only when the rename was tried, hence the separate text for a
        // changed clip. Neither case ends the call: the result is saved as a copy below instead,
        // and replacedOriginal stays false.
        const QString why = unchanged ? FileSystem::errorText(errno) : QStringLiteral("the clip changed while it was compressed");
        qCWarning(Log::storage).noquote() << QStringLiteral("Could not replace original: %1").arg(why);
    }

    // The copy takes the first free name; nothing at a taken one is touched.
    const QFileInfo info(source);
    // Only the last suffix is dropped, so the dots in a timestamp survive: "Racer 2025-03-09 at
    // 21.04.17.mp4" gives "Racer 2025-03-09 at 21.04.17 (compressed)".
    const QString stem = info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral(" (compressed)");
    for (int number = 1; number <= maximumCopyNumber; ++number) {
        const QString candidate = number == 1 ? stem + QStringLiteral(".mp4") : stem + QStringLiteral(" (%1).mp4").arg(number);
        const auto published = ExportFilePublisher::publish(pass.temporary, candidate, stop);
        if (published) {
            ExportFilePublisher::removeTemporaryItem(pass.temporary);
            return Result {candidate, pass.byteCount, false};
        }
        if (published.error() == ExportFilePublisher::Error::cancelled())
            return cancelled();
        // Only a taken name is worth another number. Any other error ends the search, and the
        // temporary file goes with it.
        if (published.error() != ExportFilePublisher::Error::system(EEXIST)) {
            ExportFilePublisher::removeTemporaryItem(pass.temporary);
            return std::unexpected(CompressionError::writeFailed(
                QStringLiteral("the compressed copy could not be saved: %1").arg(published.error().description())));
        }
    }
    ExportFilePublisher::removeTemporaryItem(pass.temporary);
    return std::unexpected(CompressionError::writeFailed(QStringLiteral("no free name for the compressed copy")));
}
