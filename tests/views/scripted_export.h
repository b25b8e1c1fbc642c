#pragma once

#include "Kelvane/clips/editor_export_activity.h"
#include "Kelvane/ui/editor/clip_export_controller.h"
#include "platform/core/main_thread.h"
#include "tests/support/bounds.h"

#include <QTest>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <vector>

// An export the test drives step by step from the main thread: it reports
// the progress it is told to and ends the way it is told to, on the
// controller's worker thread.
class ScriptedExport final
{
    static constexpr auto blockingWait = Bounds::hang;

public:
    using Result = std::expected<QUrl, ClipExportService::ExportError>;

    static Result cancelledResult()
    {
        return std::unexpected(ClipExportService::ExportError::of(ClipExportService::ExportError::Kind::cancelled));
    }

    struct Call
    {
        QUrl source;
        ClipTrimRange range;
        QUrl destination;
    };

    // How a job ends once its stop is requested; none: it ignores the stop
    // and waits for the test.
    explicit ScriptedExport(std::optional<Result> onStop = cancelledResult())
        : m_onStop(std::move(onStop))
    { }

    ~ScriptedExport() { endAll(); }

    ClipExportController::Operation operation()
    {
        return [this](const QUrl &source, const ClipTrimRange &range, const QUrl &destination, const ClipExportService::Progress &progress,
                   const std::stop_token &stop) -> Result {
            std::unique_lock lock(m_mutex);
            m_calls.push_back({source, range, destination});
            ++m_running;
            m_changed.notify_all();
            const auto hasStep = [this] { return !m_steps.empty(); };
            for (;;) {
                if (m_onStop)
                    m_changed.wait(lock, stop, hasStep);
                else
                    m_changed.wait(lock, hasStep);
                if (m_steps.empty()) {
                    --m_running;
                    m_changed.notify_all();
                    return *m_onStop;
                }
                Step step = std::move(m_steps.front());
                m_steps.pop_front();
                if (step.report) {
                    lock.unlock();
                    progress(*step.report);
                    lock.lock();
                    ++m_reported;
                    m_changed.notify_all();
                    continue;
                }
                --m_running;
                m_changed.notify_all();
                return *step.result;
            }
        };
    }

    // Blocks until `count` jobs have begun.
    bool waitForCalls(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, blockingWait, [&] { return m_calls.size() >= count; });
    }

    // The running job reports `value`; returns once it has.
    bool report(double value)
    {
        std::unique_lock lock(m_mutex);
        const int before = m_reported;
        m_steps.push_back({.report = value, .result = {}});
        m_changed.notify_all();
        return m_changed.wait_for(lock, blockingWait, [&] { return m_reported > before; });
    }

    // The running job returns `result`; returns once it has.
    bool end(Result result)
    {
        std::unique_lock lock(m_mutex);
        m_steps.push_back({.report = {}, .result = std::move(result)});
        m_changed.notify_all();
        return m_changed.wait_for(lock, blockingWait, [&] { return m_steps.empty() && m_running == 0; });
    }

    // Ends whatever still runs, as cancelled.
    void endAll()
    {
        std::unique_lock lock(m_mutex);
        for (int i = 0; i < m_running; ++i)
            m_steps.push_back({.report = {}, .result = cancelledResult()});
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_running == 0; });
        m_steps.clear();
    }

    std::vector<Call> calls()
    {
        std::scoped_lock lock(m_mutex);
        return m_calls;
    }

private:
    struct Step
    {
        std::optional<double> report;
        std::optional<Result> result;
    };

    std::optional<Result> m_onStop;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<Step> m_steps;
    std::vector<Call> m_calls;
    int m_running = 0;
    int m_reported = 0;
};

// Runs everything posted to the main thread so far: a job's reports and
// outcome are posted before the job tells the test it has made them.
inline bool drainMainThread(int timeoutMs = Bounds::hangMs)
{
    bool ran = false;
    MainThread::post([&ran] { ran = true; });
    return QTest::qWaitFor([&] { return ran; }, timeoutMs);
}

// Ends the one running job and waits until its outcome has reached the main
// thread: the job's last word is the end of its registry entry.
inline bool endDelivered(ScriptedExport &script, ScriptedExport::Result result, int timeoutMs = Bounds::hangMs)
{
    return script.end(std::move(result)) && QTest::qWaitFor([] { return !EditorExportActivity::shared().isActive(); }, timeoutMs)
        && drainMainThread(timeoutMs);
}
