#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// One reading of the resource monitor.
struct ResourceSample
{
    Q_GADGET
    Q_PROPERTY(double cpuPercent MEMBER cpuPercent)
    Q_PROPERTY(quint64 memoryBytes MEMBER memoryBytes)
    Q_PROPERTY(double diskBytesPerSecond MEMBER diskBytesPerSecond)

public:
    // Process CPU time per wall-clock time since the previous sample, times
    // 100; above 100 on several cores; never negative.
    double cpuPercent = 0;
    // The process's physical memory footprint.
    quint64 memoryBytes = 0;
    // Bytes read plus written to the disk per second since the previous sample.
    double diskBytesPerSecond = 0;

    bool operator==(const ResourceSample &) const = default;
};

// The application's own cost while it runs, for the resource readout: CPU
// (percent of one core), memory footprint and disk traffic per second.
// Sampling runs while the readout is shown. Main thread only.
class ResourceMonitor final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ResourceSample sample READ sample NOTIFY sampleChanged FINAL)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged FINAL)

public:
    using Sample = ResourceSample;

    // Where the numbers come from; the process's own counters by default.
    struct Counters
    {
        std::function<std::optional<double>()> cpuSeconds;
        std::function<std::optional<std::uint64_t>()> memoryBytes;
        std::function<std::optional<std::uint64_t>()> diskBytes;
        std::function<QDateTime()> now; // the wall clock
    };
    static Counters processCounters();

    explicit ResourceMonitor(QObject *parent = nullptr);
    explicit ResourceMonitor(Counters counters, QObject *parent = nullptr);

    Sample sample() const { return m_sample; }
    bool isPolling() const { return m_timer.isActive(); }

    // Samples every `interval` from now on; does nothing while sampling.
    // The first sample covers the first interval.
    void start(std::chrono::milliseconds interval);
    // Ends sampling after one last sample taken at once.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void sampleChanged();
    void isPollingChanged();

private:
    void refresh();

    Counters m_counters;
    QTimer m_timer;
    Sample m_sample;
    // The previous sample's readings, the baseline of the next.
    std::optional<double> m_lastCPUTime;
    std::optional<std::uint64_t> m_lastDiskBytes;
    std::optional<QDateTime> m_lastSampledAt;
};
