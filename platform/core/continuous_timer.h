#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

// A one-shot timer on the boot-time clock, which keeps counting while the
// computer is suspended (Qt's timers follow the monotonic clock, which
// stops), so a wait that spans a sleep ends when its time has really
// passed. Fires on the thread it lives on; created, used and destroyed there.
class ContinuousTimer final : public QObject
{
public:
    explicit ContinuousTimer(QObject *parent = nullptr);
    ~ContinuousTimer() override;

    // Arms the timer (again, replacing an earlier arming); `onTimeout` runs
    // once after `delay`. The timer may be destroyed from `onTimeout`.
    void start(std::chrono::nanoseconds delay, std::function<void()> onTimeout);
    // Disarms it; the handler of the last start never runs.
    void cancel();
    bool isActive() const { return bool(m_onTimeout); }

    // Runs `action` once after `delay` unless `context` is gone by then.
    static void singleShot(QObject *context, std::chrono::nanoseconds delay, std::function<void()> action);

private:
    void fire();

    int m_descriptor = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void()> m_onTimeout;
};
