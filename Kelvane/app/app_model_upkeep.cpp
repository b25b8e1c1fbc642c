// Upkeep of the clips folder: post-save compression, the files a killed
// compression left behind, and the start-up retention sweep.
#include "Kelvane/app/app_model.h"

#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/log.h"
#include "Kelvane/capture/video_encoder.h"
#include "Kelvane/clips/clip_compressor.h"
#include "Kelvane/clips/clip_library_startup.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/editor_export_activity.h"
#include "Kelvane/clips/output_folder_access.h"
#include "platform/core/main_thread.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/file_system.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <list>
#include <stop_token>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The capture bitrate a compression assumes when no capture runs.
constexpr std::int64_t fallbackCaptureBitrate = 12'000'000;

// Start-up reads at most this many entries of the clips folder on the main
// thread, so even a huge folder cannot hold it up for long; what is left
// goes at a later start.
constexpr int staleFileScanLimit = 50'000;

// The compressor's temporary name for a pass: ".<UUID>.compressing" with the
// UUID in upper case. Nothing else is ever removed.
bool isCompressionPassName(const char *name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.compressing)")));
    // One character per byte: only these very ASCII bytes can match.
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

bool isSameFile(const QString &a, const QString &b)
{
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

} // namespace

struct AppModel::CompressionJobs
{
    struct Job
    {
        QUuid token; // registered with the export activity
        std::stop_source stop;
    };

    explicit CompressionJobs(EditorExportActivity &exports)
        : exports(exports)
    { }

    // A model that goes leaves no compression running and none registered:
    // stopped jobs return at once and publish nothing, and their results
    // are posted to a model that will never read them.
    ~CompressionJobs()
    {
        for (Job &job : jobs)
            job.stop.request_stop();
        queue.reset();
        for (const Job &job : jobs)
            exports.end(job.token);
    }

    CompressionJobs(const CompressionJobs &) = delete;
    CompressionJobs &operator=(const CompressionJobs &) = delete;

    EditorExportActivity &exports;
    std::list<Job> jobs; // main thread; from registration to unregistration
    // The compressor blocks its caller: one compression at a time, off the
    // main thread, so a burst of saves does not take every core from the
    // capture.
    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("app.kelvane.compression");
};

// MARK: - Compression

void AppModel::compress(const Clip &clip)
{
    if (!m_compressionJobs)
        m_compressionJobs = std::make_shared<CompressionJobs>(*m_exports);
    // Listed before it is registered, so whoever sees an export running
    // also finds the job; registered from the first step to the last, so
    // updates wait.
    CompressionJobs::Job &job = m_compressionJobs->jobs.emplace_back();
    job.token = m_exports->begin();
    const QUuid token = job.token;

    const CompressionSettings settings = m_settings->compression();
    const std::optional<EncoderConfiguration> configuration = m_capture->activeConfiguration();
    const std::int64_t captureBitrate = configuration ? configuration->bitrate : fallbackCaptureBitrate;

    // Leaves the job's list entry when the job is over, however it ended.
    const auto end = [token](AppModel &model) {
        model.m_compressionJobs->jobs.remove_if([&](const CompressionJobs::Job &each) { return each.token == token; });
        model.m_exports->end(token);
    };

    // The last steps, once the library shows the result.
    const auto report = [clip, end](AppModel &model, const ClipCompressor::Result &result) {
        if (clip.fileSize - result.byteCount > 0)
            model.present(StatusMessage::Kind::success, QStringLiteral("Compressed to ") + Formatters::fileSize(result.byteCount));
        // Only while the clipboard still holds what the store copied last:
        // something the user copied since is never replaced.
        if (model.m_settings->copiesToClipboard() && Clipboard::changeCount() == model.m_clips->lastCopyChangeCount()
            && !isSameFile(result.url, clip.path()))
            model.m_clips->copy(QUrl::fromLocalFile(result.url));
        qCInfo(Log::storage, "Compressed %s to %lldMB", qUtf8Printable(clip.displayName()),
            static_cast<long long>(result.byteCount / 1'000'000));
        end(model);
    };

    using Outcome = std::expected<ClipCompressor::Result, ClipCompressor::CompressionError>;
    const auto finished = [clip, end, report](AppModel &model, const Outcome &result) {
        if (!result) {
            // Stopped only when the model goes: nobody is left to tell.
            if (result.error().kind != ClipCompressor::CompressionError::Kind::cancelled) {
                qCCritical(Log::storage, "Compression failed: %s", qUtf8Printable(result.error().description()));
                model.present(StatusMessage::Kind::failure, QStringLiteral("Couldn't compress ") + clip.displayName() + u'.');
            }
            end(model);
            return;
        }
        const ClipCompressor::Result &compressed = *result;
        if (!compressed.replacedOriginal && isSameFile(compressed.url, clip.path())) {
            // The original stays as it was (the copy was not smaller).
            report(model, compressed);
            return;
        }
        if (!compressed.replacedOriginal) {
            // The copy carries the original's game name.
            const ClipMetadata *entry = model.m_metadata->entry(clip.fileName());
            model.m_metadata->setGameName(entry ? entry->gameName : std::nullopt, QUrl::fromLocalFile(compressed.url));
        }
        model.m_clips->refresh([self = QPointer<AppModel>(&model), report, compressed](ClipStore::RefreshOutcome) {
            if (self)
                report(*self, compressed);
        });
    };

    m_compressionJobs->queue->async([compressor = m_compressor.get(), source = clip.path(), settings, captureBitrate,
                                        stop = job.stop.get_token(), model = this, self = QPointer<AppModel>(this), finished] {
        auto result = compressor->compress(source, settings, captureBitrate, stop);
        MainThread::post(model, [self, finished, result = std::move(result)] {
            if (self)
                finished(*self, result);
        });
    });
}

// MARK: - Stale compression files

// Runs on the main thread at start-up: one pass over one folder, a status
// read only for the names a compression pass uses, and a fixed limit on the
// entries read.
void AppModel::removeStaleCompressionFiles()
{
    // A running compression of ours has its pass file in the folder.
    if (m_compressionJobs && !m_compressionJobs->jobs.empty())
        return;
    // A folder with an access problem is never touched.
    if (m_settings->outputFolder().accessProblem())
        return;
    const QString folder = m_clips->directory().toLocalFile();
    if (folder.isEmpty())
        return;

    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return; // no folder yet: nothing was left in it
    DIR *directory = ::fdopendir(descriptor);
    if (!directory) {
        ::close(descriptor);
        return;
    }
    const auto closing = qScopeGuard([directory] { ::closedir(directory); });

    int removed = 0;
    for (int read = 0; read < staleFileScanLimit; ++read) {
        const dirent *entry = ::readdir(directory);
        if (!entry)
            break;
        if (!isCompressionPassName(entry->d_name))
            continue;
        // Relative to the folder already open, and never through a link.
        struct stat status
        {
        };
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (::unlinkat(descriptor, entry->d_name, 0) == 0)
            ++removed;
        else
            qCWarning(Log::storage, "Could not remove %s: %s", entry->d_name, qUtf8Printable(FileSystem::errorText(errno)));
    }
    if (removed > 0)
        qCInfo(Log::storage, "Removed %d stale compression file(s)", removed);
}

// MARK: - Retention

RetentionSweeper::Rules AppModel::retentionRules() const
{
    const bool folderUsable = !m_settings->outputFolder().accessProblem();
    return {
        .policy = folderUsable ? m_settings->retention() : RetentionPolicy::never,
        .keepsFavorites = m_settings->retentionKeepsFavorites(),
        .keepsNamed = m_settings->retentionKeepsNamed(),
    };
}

void AppModel::reportRetired(int moved)
{
    if (moved > 0)
        present(StatusMessage::Kind::success,
            QStringLiteral("Moved %1 old clip%2 to the Trash").arg(moved).arg(moved == 1 ? QString() : QStringLiteral("s")));
}

// Retention only: the start-up's own listing, pruning and watching are
// ClipLibraryStartup::run's, which start() calls.
void AppModel::applyRetentionPolicy(std::function<void()> done)
{
    ClipLibraryStartup::retire(
        *m_clips, *m_metadata, retentionRules(), [self = QPointer<AppModel>(this), done = std::move(done)](int moved) {
            if (self)
                self->reportRetired(moved);
            if (done)
                done();
        });
}
