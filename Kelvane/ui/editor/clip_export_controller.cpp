/*
 * Runs one trimmed export at a time on a worker pool and shows its state through notifying
 * properties. start() clears the last outcome, registers the activity and queues the job, which
 * posts its progress, its result and the end of its activity back to the main thread.
 * updateProgress() and finish() compare the token they bring with m_generation, which reset()
 * replaces, before they touch a member. The worker uses copies of what it needs and passes the
 * controller along as a QPointer that is tested on the main thread, so the members need no lock.
 */
#include "Kelvane/ui/editor/clip_export_controller.h"

#include "Kelvane/clips/editor_export_activity.h"
#include "platform/core/main_thread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Jobs run here rather than on the global pool, so an export never waits
// behind other work, and a job that was just asked to stop never holds up
// the next one: the service itself says when it is still busy.
QThreadPool &exportPool()
{
    static QThreadPool *const pool = [] {
        // Made first, so it outlives the pool, which waits for its jobs when
        // the process ends.
        ClipExportService::shared();
        static QThreadPool instance;
        // After reset() a stopped job may still hold a thread while the next start() queues its
        // own, so one controller can need more than one thread.
        instance.setMaxThreadCount(4);
        return &instance;
    }();
    return *pool;
}

// The application object outlives every controller; a job that ends while
// the process shuts down has nowhere to report to.
template<typename F> void postToMainThread(F &&callable)
{
    if (QCoreApplication::instance())
        MainThread::post(std::forward<F>(callable));
}

} // namespace

ClipExportController::ClipExportController(Operation operation, QObject *parent)
    : QObject(parent)
    , m_operation(std::move(operation))
{
    // Calling an empty std::function throws, so the shared service stands in before a job can be
    // started.
    if (!m_operation)
        m_operation = [](const QUrl &source, const ClipTrimRange &range, const QUrl &destination,
                          const ClipExportService::Progress &progress, const std::stop_token &stop) {
            return ClipExportService::shared().exportClip(source, range, destination, progress, stop);
        };
}

ClipExportController::~ClipExportController() = default;

void ClipExportController::start(const QUrl &source, const ClipTrimRange &range, const QUrl &destination, bool forSharing,
    std::function<void(const QUrl &)> onCompletion)
{
    // A refused call is dropped whole: its onCompletion never runs, and m_job keeps the stop
    // source of the running job.
    if (m_isExporting)
        return;
    // Raised before the other setters emit, so a slot that calls start() on one of their signals
    // is turned away.
    setIsExporting(true);
    setProgress(0);
    setMessage(std::nullopt);
    setCompletedURL({});
    setCompletedRange(std::nullopt);

    // Two exports in a row may share a token: the second can begin only once finish() has ended
    // the first or reset() has replaced the generation.
    const QUuid token = m_generation;
    // Registered here and not in the job, so an export still waiting for a thread already counts.
    const QUuid activity = EditorExportActivity::shared().begin();
    // Copies of a stop_source share one stop state: a request made through m_job reaches the token
    // that the operation is given.
    std::stop_source stop;
    m_job = stop;

    exportPool().start([self = QPointer(this), token, activity, stop, operation = m_operation, source, range, destination, forSharing,
                           onCompletion = std::move(onCompletion)] {
        // Posted last whatever happens below, so the registry never keeps a
        // finished job.
        const auto endActivity
            = qScopeGuard([activity] { postToMainThread([activity] { EditorExportActivity::shared().end(activity); }); });
        const ClipExportService::Progress progress = [self, token](double value) {
            postToMainThread([self, token, value] {
                if (self)
                    self->updateProgress(value, token);
            });
        };
        auto result = std::make_shared<std::expected<QUrl, ClipExportService::ExportError>>(
            operation(source, range, destination, progress, stop.get_token()));
        // Read as soon as the operation returns, so a cancel() that arrives between a real failure
        // and finish() does not relabel it as cancelled.
        const bool stopped = stop.stop_requested();
        postToMainThread([self, token, result, stopped, range, forSharing, onCompletion] {
            if (self)
                self->finish(token, *result, stopped, range, forSharing, onCompletion);
        });
    });
}

void ClipExportController::cancel()
{
    // Only asks: m_isExporting stays true until finish() arrives. Without a job there is nothing
    // to ask.
    if (m_job)
        m_job->request_stop();
}

void ClipExportController::reset()
{
    // Replaced first, because a stop request can't call back answers already queued for the main
    // thread; their old token now fails the comparison.
    m_generation = QUuid::createUuid();
    if (m_job)
        m_job->request_stop();
    // Drops this handle only. The job has its own copy of the stop source and still sees the
    // request above.
    m_job.reset();
    setIsExporting(false);
    setProgress(0);
    setMessage(std::nullopt);
    setCompletedURL({});
    setCompletedRange(std::nullopt);
}

void ClipExportController::updateProgress(double value, const QUuid &token)
{
    if (token != m_generation || std::isnan(value))
        return;
    // Progress never runs backwards within an export: with 0.6 shown, a report of 0.4 leaves 0.6,
    // and 1.3 becomes 1.
    setProgress(std::max(m_progress, std::clamp(value, 0.0, 1.0)));
}

void ClipExportController::finish(const QUuid &token, const std::expected<QUrl, ClipExportService::ExportError> &result, bool stopped,
    const ClipTrimRange &range, bool forSharing, const std::function<void(const QUrl &)> &onCompletion)
{
    if (token != m_generation)
        return;
    // A file that was made counts as a success even if a stop was requested; `stopped` matters
    // only beside an error.
    if (result) {
        setCompletedURL(*result);
        setCompletedRange(range);
        setMessage(forSharing ? QStringLiteral("Ready to share — choose Share clip below.") : QStringLiteral("Edited clip saved"));
        const QPointer self(this);
        // m_isExporting is still true here, so a start() from inside the callback is ignored
        // unless reset() comes first.
        if (onCompletion)
            onCompletion(*result);
        // The callback may have reset or released the controller.
        if (!self || token != m_generation)
            return;
    } else if (result.error().kind == ClipExportService::ExportError::Kind::cancelled || stopped) {
        // Either sign is enough, so an error that follows a stop request isn't shown as a failure.
        setMessage(QStringLiteral("Export cancelled"));
    } else {
        setMessage(result.error().description());
    }
    // Lowered after the outcome is set, so a listener to isExportingChanged finds the message and
    // the file in place.
    setIsExporting(false);
    m_job.reset();
}

void ClipExportController::setIsExporting(bool value)
{
    if (m_isExporting == value)
        return;
    m_isExporting = value;
    Q_EMIT isExportingChanged();
}

void ClipExportController::setProgress(double value)
{
    if (m_progress == value)
        return;
    m_progress = value;
    Q_EMIT progressChanged();
}

void ClipExportController::setMessage(std::optional<QString> value)
{
    if (m_message == value)
        return;
    m_message = std::move(value);
    Q_EMIT messageChanged();
}

void ClipExportController::setCompletedURL(const QUrl &value)
{
    if (m_completedURL == value)
        return;
    m_completedURL = value;
    Q_EMIT completedURLChanged();
}

void ClipExportController::setCompletedRange(std::optional<ClipTrimRange> value)
{
    if (m_completedRange == value)
        return;
    m_completedRange = value;
    Q_EMIT completedRangeChanged();
}
