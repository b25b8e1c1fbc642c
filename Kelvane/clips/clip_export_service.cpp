#include "Kelvane/clips/clip_export_service.h"

#include "Kelvane/capture/encoder_configuration_builder.h"
#include "Kelvane/clips/clip_transcoder.h"
#include "Kelvane/clips/export_file_publisher.h"
#include "platform/files/file_system.h"
#include "platform/mp4/mp4_reader.h"
#include "platform/mp4/mp4_track_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <sys/stat.h>

namespace {

using ExportError = ClipExportService::ExportError;

constexpr int exportAudioBitRate = 256000;

// The path cleaned up, with the symbolic links in it resolved; for a file
// that does not exist yet, its folder's links.
QString resolved(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo info(clean);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? clean : folder + u'/' + info.fileName();
}

bool isSymbolicLink(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Even sides, as 4:2:0 video needs; at least 2.
int evenSide(int side)
{
    return std::max(2, side - side % 2);
}

ExportError transcodingError(const ClipTranscoder::Error &error)
{
    using Kind = ClipTranscoder::Error::Kind;
    switch (error.kind) {
    case Kind::cancelled:
        return ExportError::of(ExportError::Kind::cancelled);
    case Kind::encoderUnavailable:
        return ExportError::of(ExportError::Kind::unavailableEncoder);
    case Kind::readFailed:
        return ExportError::failed(QStringLiteral("The recording is damaged: it could not be read to its end."));
    case Kind::cannotCreate:
    case Kind::writeFailed:
        break;
    }
    if (error.message.isEmpty())
        return ExportError::invalidOutput(QStringLiteral("Encoding did not complete."));
    return ExportError::failed(QStringLiteral("The recording could not be exported: %1.").arg(error.message));
}

} // namespace

QString ClipExportService::ExportError::description() const
{
    switch (kind) {
    case Kind::invalidOutput:
        return QStringLiteral("The export could not be verified: ") + message;
    case Kind::busy:
        return QStringLiteral("Another clip is being exported. Wait for it to finish or cancel it.");
    case Kind::invalidRange:
        return QStringLiteral("Choose a non-empty range within the recording.");
    case Kind::unsafeDestination:
        return QStringLiteral("Choose a new MP4 filename. Existing files and the original recording cannot be overwritten.");
    case Kind::unavailableEncoder:
        return QStringLiteral("The recording cannot be exported to MP4 with the available encoder.");
    case Kind::cancelled:
        return QStringLiteral("The export was cancelled.");
    case Kind::failed:
        return message;
    }
    return {};
}

ClipExportService &ClipExportService::shared()
{
    static ClipExportService service;
    return service;
}

ClipExportService::ClipExportService() = default;

std::expected<QUrl, ClipExportService::ExportError> ClipExportService::exportClip(
    const QUrl &source, const ClipTrimRange &range, const QUrl &destination, const Progress &progress, const std::stop_token &stop)
{
    if (m_isExporting.exchange(true))
        return std::unexpected(ExportError::of(ExportError::Kind::busy));
    const auto done = qScopeGuard([this] { m_isExporting = false; });
    return performExport(source, range, destination, progress, stop);
}

std::expected<QUrl, ClipExportService::ExportError> ClipExportService::performExport(
    const QUrl &source, const ClipTrimRange &range, const QUrl &destination, const Progress &progress, const std::stop_token &stop)
{
    const auto report = [&](double value) {
        if (progress)
            progress(value);
    };
    const auto cancelled = [] { return std::unexpected(ExportError::of(ExportError::Kind::cancelled)); };
    if (stop.stop_requested())
        return cancelled();

    // Nothing that exists, nor the recording itself, is ever a destination.
    const auto unsafe = std::unexpected(ExportError::of(ExportError::Kind::unsafeDestination));
    if (!destination.isLocalFile() || destination.toLocalFile().isEmpty() || !source.isLocalFile())
        return unsafe;
    if (isSymbolicLink(destination.toLocalFile()))
        return unsafe;
    const QString sourcePath = resolved(source.toLocalFile());
    const QString destinationPath = resolved(destination.toLocalFile());
    if (sourcePath == destinationPath)
        return unsafe;
    if (QFileInfo(destinationPath).suffix().toLower() != QStringLiteral("mp4"))
        return unsafe;
    if (FileSystem::exists(destinationPath))
        return unsafe;

    auto reader = Mp4Reader::open(sourcePath);
    if (!reader)
        return std::unexpected(ExportError::failed(Mp4Reader::description(reader.error())));
    if (!range.isValid(reader->duration()))
        return std::unexpected(ExportError::of(ExportError::Kind::invalidRange));

    // The tracks whose own time range reaches into the selection. A track
    // keeps its place in the file: one that starts late (an edit list, a
    // first sample after 0) begins that much into the export, and the
    // track readers time its samples from the selection's start.
    const auto overlaps = [&](const Mp4Reader::Track &track) {
        const double end = track.duration > 0 ? track.start + track.duration : reader->duration();
        return std::min(end, range.end) - std::max(track.start, range.start) > 0;
    };
    std::vector<Mp4Reader::Track> videoTracks;
    std::ranges::copy_if(reader->tracks(Mp4Reader::TrackType::video), std::back_inserter(videoTracks), overlaps);
    std::vector<Mp4Reader::Track> audioTracks;
    std::ranges::copy_if(reader->tracks(Mp4Reader::TrackType::audio), std::back_inserter(audioTracks), overlaps);
    if (videoTracks.size() != 1 || videoTracks.front().naturalSize.isEmpty())
        return std::unexpected(ExportError::of(ExportError::Kind::unavailableEncoder));
    const Mp4Reader::Track &video = videoTracks.front();

    const QString folder
        = QDir::tempPath() + QStringLiteral("/Ombrix-export-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::unexpected(
            ExportError::failed(QStringLiteral("The export could not be prepared: %1.").arg(FileSystem::errorText(errno))));
    const auto removeFolder = qScopeGuard([&] { ExportFilePublisher::removeTemporaryItem(folder); });
    const QString output = folder + QStringLiteral("/export.mp4");

    ClipTranscoder::Request request;
    request.source = sourcePath;
    request.destination = output;
    request.range = {range.start, range.end - range.start};
    request.video = video;
    request.audio = audioTracks;
    request.encoder = EncoderConfigurationBuilder::trimmedExport(
        evenSide(video.naturalSize.width()), evenSide(video.naturalSize.height()), video.frameRate);
    request.aac.bitRate = exportAudioBitRate;

    report(0);
    const auto transcoded = ClipTranscoder::run(request, m_queue, stop, [&](double share) { report(std::clamp(share * 0.85, 0.0, 0.85)); });
    if (stop.stop_requested())
        return cancelled();
    if (!transcoded)
        return std::unexpected(transcodingError(transcoded.error()));

    report(0.9);
    if (auto valid = validate(output, range.end - range.start, audioTracks.empty() ? 0 : 1, stop); !valid)
        return std::unexpected(valid.error());
    if (stop.stop_requested())
        return cancelled();

    if (auto published = ExportFilePublisher::publish(output, destinationPath, stop); !published) {
        if (published.error().code == ExportFilePublisher::Error::Code::cancelled)
            return cancelled();
        return std::unexpected(
            ExportError::failed(QStringLiteral("The export could not be saved: %1.").arg(published.error().description())));
    }
    report(1.0);
    return QUrl::fromLocalFile(destinationPath);
}

std::expected<void, ClipExportService::ExportError> ClipExportService::validate(
    const QString &path, double expectedDuration, int expectedAudioTracks, const std::stop_token &stop)
{
    auto reader = Mp4Reader::open(path);
    if (!reader)
        return std::unexpected(ExportError::invalidOutput(QStringLiteral("Cannot read the export.")));
    const double duration = reader->duration();
    const auto video = reader->tracks(Mp4Reader::TrackType::video);
    const auto audio = reader->tracks(Mp4Reader::TrackType::audio);
    if (!std::isfinite(duration) || duration <= 0 || video.size() != 1 || int(audio.size()) != expectedAudioTracks)
        return std::unexpected(ExportError::invalidOutput(QStringLiteral("Video or audio tracks are missing or unexpected.")));

    const double frameRate = video.front().frameRate;
    const double tolerance = frameRate > 0 ? std::max(2 / frameRate, 0.1) : 0.1;
    if (std::abs(duration - expectedDuration) > tolerance)
        return std::unexpected(ExportError::invalidOutput(QStringLiteral("The resulting duration does not match the selection.")));

    std::vector<Mp4Reader::Track> tracks = video;
    tracks.insert(tracks.end(), audio.begin(), audio.end());
    for (const auto &track : tracks) {
        if (stop.stop_requested())
            return std::unexpected(ExportError::of(ExportError::Kind::cancelled));
        auto samples = Mp4TrackReader::open(path, track);
        if (!samples) {
            if (samples.error() == Mp4Reader::Error::cannotDecode)
                return std::unexpected(ExportError::invalidOutput(QStringLiteral("An output track cannot be decoded.")));
            return std::unexpected(ExportError::invalidOutput(QStringLiteral("Cannot read the export.")));
        }
        std::int64_t count = 0;
        for (;;) {
            const bool more
                = track.type == Mp4Reader::TrackType::video ? samples->nextPicture().has_value() : samples->nextAudio().has_value();
            if (!more)
                break;
            ++count;
            if (stop.stop_requested())
                return std::unexpected(ExportError::of(ExportError::Kind::cancelled));
        }
        if (samples->status() != Mp4TrackReader::Status::completed || count < 1)
            return std::unexpected(ExportError::invalidOutput(QStringLiteral("An output track is empty or damaged.")));
    }
    return {};
}
