#pragma once

#include "Kelvane/clips/clip_metadata.h"
#include "platform/core/serial_queue.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <expected>
#include <functional>
#include <stop_token>

// Writes a chosen stretch of a clip as a new MP4 file: the stretch is
// decoded and encoded again (video at the best quality the encoder offers,
// the audio tracks mixed into one AAC track) into a private temporary
// folder, read back completely to prove it is sound, and only then given
// its name at the destination, never replacing anything.
//
// One export runs at a time; a second call while one runs fails with busy
// at once and leaves the first alone. Samples are pumped on the service's
// queue "app.kelvane.clip-export".
class ClipExportService final
{
public:
    struct ExportError
    {
        enum class Kind {
            invalidOutput, // carries the reason
            busy,
            invalidRange,
            unsafeDestination,
            unavailableEncoder,
            cancelled,
            failed, // the platform could not read, write or publish; carries its text
        };

        Kind kind = Kind::failed;
        QString message;

        static ExportError of(Kind kind) { return {kind, {}}; }
        static ExportError invalidOutput(QString reason) { return {Kind::invalidOutput, std::move(reason)}; }
        static ExportError failed(QString text) { return {Kind::failed, std::move(text)}; }

        // The user-facing text.
        QString description() const;

        bool operator==(const ExportError &) const = default;
    };

    // Called on the exporting thread with the share done (0...1): 0 before
    // encoding, the encoding's share scaled to at most 0.85 about every
    // 0.2 s, 0.9 before the read-back, 1 once the file is in place.
    using Progress = std::function<void(double)>;

    // The one service of the process, made on first use.
    static ClipExportService &shared();

    ClipExportService();

    // True from the moment an export is accepted until it ends in any way.
    bool isExporting() const { return m_isExporting; }

    // Exports `range` of the clip at `source` to `destination`, a local file
    // that must not exist yet, must not be the source (also through a
    // symbolic link), must not be a symbolic link and must end in ".mp4" in
    // any case. Returns where the file now is: the destination with the
    // symbolic links in its path resolved. Blocks until done; call it from a
    // worker thread. Stops soon after `stop` is requested, leaving nothing
    // behind: no temporary folder, no file at the destination.
    std::expected<QUrl, ExportError> exportClip(const QUrl &source, const ClipTrimRange &range, const QUrl &destination,
        const Progress &progress, const std::stop_token &stop = {});

    // Reads a finished export back before it is published: it must open,
    // last `expectedDuration` seconds (within two frames, at least 0.1 s),
    // hold exactly one video track and `expectedAudioTracks` audio tracks,
    // and every sample of every track must decode. Fails with invalidOutput
    // and the reason, or cancelled.
    static std::expected<void, ExportError> validate(
        const QString &path, double expectedDuration, int expectedAudioTracks, const std::stop_token &stop = {});

private:
    std::expected<QUrl, ExportError> performExport(
        const QUrl &source, const ClipTrimRange &range, const QUrl &destination, const Progress &progress, const std::stop_token &stop);

    std::atomic<bool> m_isExporting = false;
    SerialQueue m_queue {"app.kelvane.clip-export"};
};
