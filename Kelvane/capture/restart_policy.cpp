/*
 * Waits in two different ways. The pipeline restart reuses one timer, and its attempt count picks
 * a doubling delay; a system-audio restart gets a timer of its own and a fixed delay. The scale is
 * applied when a timer is armed, while the delay handed back to the caller stays unscaled.
 */
#include "Kelvane/capture/restart_policy.h"

#include "platform/core/continuous_timer.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int maximumRestartSeconds = 30;

class ContinuousWait final : public RestartPolicy::Timer
{
public:
    void start(std::chrono::nanoseconds delay, std::function<void()> action) override { m_timer.start(delay, std::move(action)); }
    void cancel() override { m_timer.cancel(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    ContinuousTimer m_timer;
};

} // namespace

std::unique_ptr<RestartPolicy::Timer> RestartPolicy::continuousTimer()
{
    return std::make_unique<ContinuousWait>();
}

RestartPolicy::RestartPolicy(TimerFactory makeTimer, double delayScale)
    : m_makeTimer(std::move(makeTimer))
    , m_delayScale(delayScale)
{ }

RestartPolicy::~RestartPolicy() = default;

std::chrono::seconds RestartPolicy::restartDelay(int attempt)
{
    // High attempts are decided before the shift, which would otherwise exceed the width of int,
    // and negative ones count as 0. Attempt 4 gives 16 s; attempt 5 gives 30 s, not 32.
    return std::chrono::seconds(attempt >= 5 ? maximumRestartSeconds : std::min(1 << std::max(attempt, 0), maximumRestartSeconds));
}

std::chrono::seconds RestartPolicy::audioRestartDelay()
{
    return std::chrono::seconds(1);
}

std::chrono::seconds RestartPolicy::scheduleRestart(std::function<void()> restart)
{
    // The delay comes from the count before it is raised, so a first failure waits 1 s.
    const int attempt = m_restartAttempt;
    m_restartAttempt = std::min(attempt + 1, maximumRestartAttempt);
    const auto delay = restartDelay(attempt);
    if (!m_restartTimer)
        m_restartTimer = m_makeTimer();
    m_restartPending = true;
    m_restartTimer->start(scaled(delay), [this, restart = std::move(restart)] {
        // Cleared before the call: clearing afterwards would wipe the mark of a new restart
        // scheduled by the action.
        m_restartPending = false;
        restart();
    });
    return delay;
}

void RestartPolicy::cancelRestart()
{
    if (!m_restartPending)
        return;
    m_restartPending = false;
    m_restartTimer->cancel();
}

std::chrono::seconds RestartPolicy::scheduleSystemAudioRestart(std::function<void()> restart)
{
    // Counted only as far as the engine's rules need it.
    m_audioRestartAttempt = std::min(m_audioRestartAttempt + 1, systemAudioRestartLimit + 1);
    const auto delay = audioRestartDelay();
    std::erase_if(m_audioTimers, [](const auto &timer) { return !timer->isActive(); });
    // A separate timer, because arming a shared one again would replace a wait still running.
    m_audioTimers.push_back(m_makeTimer());
    m_audioTimers.back()->start(scaled(delay), std::move(restart));
    return delay;
}

std::chrono::nanoseconds RestartPolicy::scaled(std::chrono::seconds delay) const
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(delay);
    // Scaled as nanoseconds so that fractions survive: 1 s at a scale of 0.5 becomes 500 ms.
    return std::chrono::nanoseconds(std::int64_t(double(nanoseconds.count()) * m_delayScale));
}
