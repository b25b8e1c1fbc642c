/*
 * Turns running totals of CPU time and disk bytes into rates by comparing each reading with the
 * one before. start() takes the baseline and arms the timer, whose ticks call refresh(). stop()
 * disarms it and calls refresh() once more for the partial interval. Listeners hear of a sample
 * only when it differs from the last.
 */
#include "Kelvane/app/resource_monitor.h"

#include "platform/core/process_usage.h"

ResourceMonitor::Counters ResourceMonitor::processCounters()
{
    return {
        [] { return ProcessUsage::cpuSeconds(); },
        [] { return ProcessUsage::memoryFootprint(); },
        [] { return ProcessUsage::diskBytes(); },
        [] { return QDateTime::currentDateTimeUtc(); },
    };
}

ResourceMonitor::ResourceMonitor(QObject *parent)
    : ResourceMonitor(processCounters(), parent)
{ }

ResourceMonitor::ResourceMonitor(Counters counters, QObject *parent)
    : QObject(parent)
    , m_counters(std::move(counters))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ResourceMonitor::refresh);
}

void ResourceMonitor::start(std::chrono::milliseconds interval)
{
    if (m_timer.isActive())
        return;
    // Baseline for the first tick; without it the first rates would have nothing to subtract.
    m_lastCPUTime = m_counters.cpuSeconds();
    m_lastDiskBytes = m_counters.diskBytes();
    m_lastSampledAt = m_counters.now();
    m_timer.start(interval);
    Q_EMIT isPollingChanged();
}

void ResourceMonitor::stop()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    refresh();
    Q_EMIT isPollingChanged();
}

void ResourceMonitor::refresh()
{
    const QDateTime now = m_counters.now();
    const double elapsed = m_lastSampledAt ? double(m_lastSampledAt->msecsTo(now)) / 1000.0 : 1.0;
    m_lastSampledAt = now;
    // A wall clock set back gives no honest rate: skip this one.
    if (elapsed <= 0)
        return;

    Sample next = m_sample;

    next.cpuPercent = 0;
    // CPU time going from 2.0 s to 3.0 s within 0.5 s gives 200 percent. An unreadable counter
    // leaves the rate at 0 and keeps the older baseline.
    if (const auto cpu = m_counters.cpuSeconds()) {
        if (m_lastCPUTime)
            next.cpuPercent = std::max(0.0, (*cpu - *m_lastCPUTime) / elapsed * 100.0);
        m_lastCPUTime = cpu;
    }

    // Memory is a level, not a rate, so a failed reading keeps the last known value.
    if (const auto memory = m_counters.memoryBytes())
        next.memoryBytes = *memory;

    next.diskBytesPerSecond = 0;
    if (const auto disk = m_counters.diskBytes()) {
        // Counters that went down were reset: no rate for this interval.
        if (m_lastDiskBytes && *disk >= *m_lastDiskBytes)
            next.diskBytesPerSecond = double(*disk - *m_lastDiskBytes) / elapsed;
        m_lastDiskBytes = disk;
    }

    if (next == m_sample)
        return;
    m_sample = next;
    Q_EMIT sampleChanged();
}
