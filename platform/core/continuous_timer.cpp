/*
 * Waits on a timerfd that a QSocketNotifier watches from the thread's event loop. start() stores
 * the handler and arms the descriptor; expiry makes it readable, and fire() drains it and runs the
 * handler. The stored handler is also what isActive() reports, so cancel() and fire() both clear
 * it.
 */
#include "platform/core/continuous_timer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

ContinuousTimer::ContinuousTimer(QObject *parent)
    : QObject(parent)
    , m_descriptor(timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_descriptor < 0)
        m_descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); // kernels without the boot-time timer
    if (m_descriptor < 0)
        qFatal("ContinuousTimer: timerfd_create failed");
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ContinuousTimer::fire);
}

ContinuousTimer::~ContinuousTimer()
{
    delete m_notifier; // before its descriptor goes
    ::close(m_descriptor);
}

void ContinuousTimer::start(std::chrono::nanoseconds delay, std::function<void()> onTimeout)
{
    // A zero expiry would disarm the timer: the shortest wait is 1 ns.
    const std::int64_t ns = std::max<std::int64_t>(delay.count(), 1);
    itimerspec spec {};
    // 1,500,000,000 ns splits into 1 s and 500,000,000 ns, as tv_nsec must stay below one second.
    spec.it_value.tv_sec = time_t(ns / 1'000'000'000);
    spec.it_value.tv_nsec = long(ns % 1'000'000'000);
    m_onTimeout = std::move(onTimeout);
    timerfd_settime(m_descriptor, 0, &spec, nullptr);
}

void ContinuousTimer::cancel()
{
    const itimerspec disarmed {};
    timerfd_settime(m_descriptor, 0, &disarmed, nullptr);
    m_onTimeout = {};
}

void ContinuousTimer::fire()
{
    std::uint64_t expirations = 0;
    if (::read(m_descriptor, &expirations, sizeof expirations) != sizeof expirations || !m_onTimeout)
        return; // disarmed after it became readable
    // Takes the handler out first, so it can call start() again or destroy the timer; no member is
    // touched after the call.
    auto action = std::move(m_onTimeout);
    m_onTimeout = {};
    action();
}

void ContinuousTimer::singleShot(QObject *context, std::chrono::nanoseconds delay, std::function<void()> action)
{
    auto *timer = new ContinuousTimer(context);
    timer->start(delay, [timer, action = std::move(action)] {
        // Queued before the action runs, because the action may destroy the context and this child
        // timer with it.
        timer->deleteLater();
        action();
    });
}
