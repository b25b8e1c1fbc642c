#pragma once

#include "Kelvane/clips/clip_export_service.h"
#include "Kelvane/clips/clip_metadata.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

// The quick editor's export state: runs one trimmed export at a time on a
// worker thread and shows its progress, its outcome text and the file it
// made. Every answer from the worker carries the generation it was started
// under and is dropped once reset() has moved on, so a late job never
// touches a newer state. A job registers with EditorExportActivity for as
// long as it runs, however it ends and whether or not the controller is
// still there. Main thread.
class ClipExportController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged FINAL)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged FINAL)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged FINAL)
    Q_PROPERTY(QUrl completedURL READ completedURL NOTIFY completedURLChanged FINAL)
    Q_PROPERTY(bool hasCompletedRange READ hasCompletedRange NOTIFY completedRangeChanged FINAL)
    Q_PROPERTY(double completedRangeStart READ completedRangeStart NOTIFY completedRangeChanged FINAL)
    Q_PROPERTY(double completedRangeEnd READ completedRangeEnd NOTIFY completedRangeChanged FINAL)

public:
    // The export itself; blocks the worker thread that runs it.
    using Operation = std::function<std::expected<QUrl, ClipExportService::ExportError>(const QUrl &source, const ClipTrimRange &range,
        const QUrl &destination, const ClipExportService::Progress &progress, const std::stop_token &stop)>;

    // None: ClipExportService::shared().exportClip.
    explicit ClipExportController(Operation operation = {}, QObject *parent = nullptr);
    // Leaves a running job alone: it ends on its own and still unregisters.
    ~ClipExportController() override;

    bool isExporting() const { return m_isExporting; }
    double progress() const { return m_progress; }
    bool hasMessage() const { return m_message.has_value(); }
    QString message() const { return m_message.value_or(QString()); }
    QUrl completedURL() const { return m_completedURL; }
    const std::optional<ClipTrimRange> &completedRange() const { return m_completedRange; }
    bool hasCompletedRange() const { return m_completedRange.has_value(); }
    double completedRangeStart() const { return m_completedRange ? m_completedRange->start : 0; }
    double completedRangeEnd() const { return m_completedRange ? m_completedRange->end : 0; }

    // Exports `range` of `source` to `destination`; ignored while an export
    // runs. `onCompletion` runs on the main thread with the new file after a
    // success, unless reset() came first.
    void start(const QUrl &source, const ClipTrimRange &range, const QUrl &destination, bool forSharing,
        std::function<void(const QUrl &)> onCompletion = {});
    // Asks the running job to stop; it ends as "Export cancelled".
    Q_INVOKABLE void cancel();
    // Back to idle at once: the running job is asked to stop and forgotten,
    // and nothing it answers later shows.
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void isExportingChanged();
    void progressChanged();
    void messageChanged();
    void completedURLChanged();
    void completedRangeChanged();

private:
    void updateProgress(double value, const QUuid &token);
    void finish(const QUuid &token, const std::expected<QUrl, ClipExportService::ExportError> &result, bool stopped,
        const ClipTrimRange &range, bool forSharing, const std::function<void(const QUrl &)> &onCompletion);

    void setIsExporting(bool value);
    void setProgress(double value);
    void setMessage(std::optional<QString> value);
    void setCompletedURL(const QUrl &value);
    void setCompletedRange(std::optional<ClipTrimRange> value);

    Operation m_operation;
    bool m_isExporting = false;
    double m_progress = 0;
    std::optional<QString> m_message;
    QUrl m_completedURL;
    std::optional<ClipTrimRange> m_completedRange;
    std::optional<std::stop_source> m_job; // the running job's stop
    QUuid m_generation = QUuid::createUuid();
};
