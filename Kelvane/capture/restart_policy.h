#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// When the capture engine tries again after a failure: the back-off of
// whole-pipeline restarts (1, 2, 4, 8, 16, then 30 s, back to 1 s after a
// completed set-up) with the one pending restart, and the system-audio
// retries, one every second for as long as the sound server stays away, so
// sound resumes within a second or so of its return. It counts and waits;
// what a restart does is the engine's.
//
// Main thread only: every call, and every wait's action.
class RestartPolicy final
{
public:
    // A one-shot wait. The application's runs on the boot-time clock, so a
    // wait that spans a suspend ends when its time has really passed; tests
    // give one they fire by hand.
    // The policy never destroys one from within its own action.
    class Timer
    {
    public:
        virtual ~Timer() = default; // disarms; the action never runs
        // Arms it (again, replacing an earlier arming); `action` runs once on
        // the main thread after `delay`, never from within start().
        virtual void start(std::chrono::nanoseconds delay, std::function<void()> action) = 0;
        // Disarms it; the action of the last start never runs.
        virtual void cancel() = 0;
        // Armed, and its action has not begun.
        virtual bool isActive() const = 0;
    };
    using TimerFactory = std::function<std::unique_ptr<Timer>()>;

    // Timers on the boot-time clock (ContinuousTimer).
    static std::unique_ptr<Timer> continuousTimer();

    // `delayScale` multiplies every wait (tests on real parts shorten them).
    explicit RestartPolicy(TimerFactory makeTimer = continuousTimer, double delayScale = 1.0);
    ~RestartPolicy();

    RestartPolicy(const RestartPolicy &) = delete;
    RestartPolicy &operator=(const RestartPolicy &) = delete;

    // 2^attempt seconds, at most 30.
    static std::chrono::seconds restartDelay(int attempt);
    // 1 s before every system-audio restart, whichever attempt: a failed try
    // costs one refused connection, and a longer wait only leaves clips
    // silent after the server is back.
    static std::chrono::seconds audioRestartDelay();

    static constexpr int maximumRestartAttempt = 6;
    // System-audio restarts after which the engine says the sound stays
    // away (and stops logging each failed try); it keeps trying.
    static constexpr int systemAudioRestartLimit = 3;

    // A restart is waiting for its delay.
    bool isRestartPending() const { return m_restartPending; }
    // Arms the one restart with the delay of the current attempt and counts
    // the attempt (at most 6); `restart` runs after the delay unless
    // cancelled, with no restart pending any more. Gives the delay.
    // Only while none is pending.
    std::chrono::seconds scheduleRestart(std::function<void()> restart);
    // The pending restart never runs.
    void cancelRestart();
    // A set-up completed: the next failure waits 1 s again.
    void setupCompleted() { m_restartAttempt = 0; }

    // A system-audio stream stopped, or a restart of it failed: `restart`
    // runs after the delay of the current system-audio attempt, which is
    // counted. Gives the delay. The wait is not cancelled; it goes only with
    // the policy.
    std::chrono::seconds scheduleSystemAudioRestart(std::function<void()> restart);
    // System-audio restarts scheduled since the last successful start (the
    // count stops at systemAudioRestartLimit + 1).
    int systemAudioRestartAttempt() const { return m_audioRestartAttempt; }
    // A system-audio stream started: the next stop waits 1 s again.
    void systemAudioStarted() { m_audioRestartAttempt = 0; }

private:
    std::chrono::nanoseconds scaled(std::chrono::seconds delay) const;

    const TimerFactory m_makeTimer;
    const double m_delayScale;
    std::unique_ptr<Timer> m_restartTimer;
    bool m_restartPending = false;
    int m_restartAttempt = 0;
    int m_audioRestartAttempt = 0;
    // Waits of system-audio restarts; fired ones are dropped at the next.
    std::vector<std::unique_ptr<Timer>> m_audioTimers;
};
