// The save road: a snapshot of the replay buffer becomes a clip.
#include "Kelvane/app/app_model.h"

#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/log.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/games/game_detector.h"
#include "platform/core/main_thread.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace {

// Something took the name between choosing it and creating the file: the
// next free name, once.
bool takesAnotherName(const std::expected<void, ClipWriter::WriterError> &result, bool retried)
{
    return !result && result.error().kind == ClipWriter::WriterError::Kind::destinationExists && !retried;
}

} // namespace

void AppModel::saveReplay(std::optional<double> seconds)
{
    // Every check below runs in this one turn of the main thread, so a
    // second request finds either a refusal done or isSavingClip set.
    if (m_isSavingClip)
        return;
    const auto refuseSave = [this](const QString &reason) {
        qCInfo(Log::storage, "Save refused: %s", qUtf8Printable(reason));
        present(StatusMessage::Kind::failure, reason);
    };
    if (!isAuthorized()) {
        refuseSave(PlatformTexts::permissionNeededFirst.shown());
        return;
    }
    std::optional<ReplaySnapshot> snapshot = m_capture->state().isActive() ? m_capture->snapshot() : std::nullopt;
    if (!snapshot || snapshot->video.empty()) {
        refuseSave(QStringLiteral("Nothing is buffered yet."));
        m_notifications->failure(QStringLiteral("The replay buffer isn't running."));
        return;
    }
    if (!m_clips->ensureDirectoryExists()) {
        refuseSave(m_clips->storageError().value_or(QStringLiteral("The clips folder isn't writable.")));
        return;
    }
    if (const std::optional<qint64> capacity = m_clips->availableCapacity(); capacity && *capacity <= minimumFreeBytes) {
        refuseSave(QStringLiteral("Not enough disk space to save a clip."));
        m_notifications->failure(QStringLiteral("Your disk is almost full."));
        return;
    }

    setIsSavingClip(true);
    if (seconds) {
        ReplaySnapshot whole = std::move(*snapshot);
        snapshot = whole.trimmed(*seconds);
        // A full buffer holds ~100,000 shared references: released on the
        // save queue, not in this turn.
        m_saveQueue.async([whole = std::move(whole)] {});
    }
    if (snapshot->video.empty()) {
        refuseSave(QStringLiteral("Not enough buffered yet for that length."));
        setIsSavingClip(false);
        return;
    }

    SaveJob job;
    job.duration = snapshot->duration();
    job.snapshot = std::move(*snapshot);
    if (const std::optional<DetectedGame> &game = m_games->currentGame())
        job.gameName = game->name;
    job.destination = m_clips->destinationURL(job.gameName, QDateTime::currentDateTime());
    write(std::move(job));
}

void AppModel::write(SaveJob job)
{
    // The writer blocks its thread until the file is on disk: never the
    // main thread. The queue is drained before the model's parts go.
    m_saveQueue.async([this, job = std::move(job)]() mutable {
        auto result = m_clipWrite(m_clipWriter, job.snapshot, job.destination.toLocalFile());
        // Only a write under another name needs the snapshot again; else it
        // is released here rather than in the main thread's report.
        if (!takesAnotherName(result, job.retried))
            job.snapshot = {};
        MainThread::post(this, [self = QPointer<AppModel>(this), job = std::move(job), result = std::move(result)]() mutable {
            if (self)
                self->writeFinished(std::move(job), result);
        });
    });
}

void AppModel::writeFinished(SaveJob job, const std::expected<void, ClipWriter::WriterError> &result)
{
    if (result) {
        saved(job);
        return;
    }
    if (takesAnotherName(result, job.retried)) {
        job.retried = true;
        const QUrl taken = job.destination;
        job.destination = m_clips->destinationURL(job.gameName, QDateTime::currentDateTime());
        qCInfo(Log::storage, "%s was taken meanwhile; saving as %s", qUtf8Printable(QFileInfo(taken.toLocalFile()).fileName()),
            qUtf8Printable(QFileInfo(job.destination.toLocalFile()).fileName()));
        write(std::move(job));
        return;
    }
    // The writer removed what it created itself; anything else at the path
    // belongs to someone else and stays.
    saveFailed(result.error());
}

void AppModel::saved(const SaveJob &job)
{
    const QFileInfo file(job.destination.toLocalFile());
    Clip clip;
    clip.url = job.destination;
    clip.createdAt = QDateTime::currentDateTime();
    clip.fileSize = file.exists() ? file.size() : 0;
    clip.duration = job.duration;

    m_clips->insert(clip);
    m_metadata->setGameName(job.gameName, job.destination);
    present(StatusMessage::Kind::success, QStringLiteral("Saved ") + Formatters::duration(clip.duration) + QStringLiteral(" clip"));
    m_notifications->clipSaved(clip, m_settings->showsNotifications(), m_settings->playsSoundOnSave());
    qCInfo(Log::storage, "Saved clip: %s", qUtf8Printable(clip.displayName()));
    if (m_settings->copiesToClipboard())
        m_clips->copy(job.destination);
    if (m_settings->compression().mode != CompressionMode::none) {
        // The compression begins once this save has ended.
        MainThread::post(this, [self = QPointer<AppModel>(this), clip] {
            if (self)
                self->compress(clip);
        });
    }
    setIsSavingClip(false);
}

void AppModel::saveFailed(const ClipWriter::WriterError &error)
{
    const QString description = error.description();
    qCCritical(Log::storage, "Save failed: %s", qUtf8Printable(description));
    // A clip file the folder would not take (a read-only folder, /proc) is
    // the folder's fault; the system's reason stays in the log.
    const bool folderRefused = error.kind == ClipWriter::WriterError::Kind::fileNotCreated && !error.isDiskFull();
    const QString message = folderRefused ? QStringLiteral("The clips folder isn't writable.") : description;
    present(StatusMessage::Kind::failure, message);
    m_notifications->failure(message);
    setIsSavingClip(false);
}
