#include "Kelvane/app/resource_monitor.h"
#include "tests/support/bounds.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <pthread.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Counters the test sets by hand; counts the samples taken.
struct FakeCounters
{
    std::optional<double> cpuSeconds = 10.0;
    std::optional<std::uint64_t> memoryBytes = 1000;
    std::optional<std::uint64_t> diskBytes = 5000;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    int readings = 0;

    ResourceMonitor::Counters counters()
    {
        return {
            [this] { return cpuSeconds; },
            [this] { return memoryBytes; },
            [this] { return diskBytes; },
            [this] {
                ++readings;
                return now;
            },
        };
    }

    // Moves the counters on by one interval of `seconds`.
    void advance(double seconds, double cpu, std::uint64_t disk)
    {
        now = now.addMSecs(qint64(seconds * 1000));
        if (cpuSeconds)
            *cpuSeconds += cpu;
        if (diskBytes)
            *diskBytes += disk;
    }
};

class ResourceMonitorTest : public ::testing::Test
{
protected:
    // Lets the monitor take one more sample.
    void nextSample()
    {
        const int before = fake.readings;
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.readings > before; }, Bounds::hangMs));
    }

    FakeCounters fake;
    ResourceMonitor monitor {fake.counters()};
};

} // namespace

TEST_F(ResourceMonitorTest, TheFirstSampleCoversTheFirstInterval)
{
    EXPECT_EQ(monitor.sample(), ResourceMonitor::Sample {});
    QSignalSpy polling(&monitor, &ResourceMonitor::isPollingChanged);
    monitor.start(20ms);
    EXPECT_TRUE(monitor.isPolling());
    fake.advance(2, 1.5, 4000); // 75 % of a core, 2000 bytes per second
    fake.memoryBytes = 4096;
    nextSample();
    EXPECT_DOUBLE_EQ(monitor.sample().cpuPercent, 75);
    EXPECT_EQ(monitor.sample().memoryBytes, 4096u);
    EXPECT_DOUBLE_EQ(monitor.sample().diskBytesPerSecond, 2000);
    monitor.stop();
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_EQ(polling.size(), 2);
}

TEST_F(ResourceMonitorTest, StartWhileRunningDoesNothingAndStopTakesOneLastSample)
{
    monitor.start(10s);
    fake.advance(1, 0.5, 0);
    monitor.start(10ms); // ignored: the baseline and the interval stay
    fake.advance(1, 0.5, 0);
    monitor.stop();
    EXPECT_DOUBLE_EQ(monitor.sample().cpuPercent, 50); // 1 s of CPU over the 2 s since start
    EXPECT_EQ(fake.readings, 2); // start and stop

    // Stopped: no more samples, until it starts again with a new baseline.
    fake.advance(1, 1, 0);
    QTest::qWait(50);
    EXPECT_EQ(fake.readings, 2);
    monitor.start(10ms);
    fake.advance(1, 0.25, 0);
    nextSample();
    EXPECT_DOUBLE_EQ(monitor.sample().cpuPercent, 25);
    monitor.stop();
}

TEST_F(ResourceMonitorTest, CountersThatGoBackOrFailGiveZeroNotNonsense)
{
    monitor.start(10ms);
    fake.advance(1, 1, 1000);
    nextSample();
    const auto memory = monitor.sample().memoryBytes;

    // Disk counters reset, the CPU reading fails, memory cannot be read.
    fake.advance(1, 0, 0);
    fake.diskBytes = 10;
    fake.cpuSeconds.reset();
    fake.memoryBytes.reset();
    nextSample();
    EXPECT_EQ(monitor.sample().diskBytesPerSecond, 0);
    EXPECT_EQ(monitor.sample().cpuPercent, 0);
    EXPECT_EQ(monitor.sample().memoryBytes, memory);

    // Back: rates from the last good readings.
    fake.advance(1, 0, 500);
    fake.cpuSeconds = 13.0; // 2 s after the last good reading of 11
    nextSample();
    EXPECT_DOUBLE_EQ(monitor.sample().diskBytesPerSecond, 500 / 1.0);
    EXPECT_DOUBLE_EQ(monitor.sample().cpuPercent, 200); // two cores' worth
    monitor.stop();
}

TEST_F(ResourceMonitorTest, AClockSetBackSkipsASampleAndEqualSamplesAreSilent)
{
    monitor.start(10ms);
    fake.advance(1, 0.5, 100);
    nextSample();
    const auto before = monitor.sample();
    QSignalSpy changed(&monitor, &ResourceMonitor::sampleChanged);

    fake.advance(-60, 0.75, 900);
    nextSample();
    EXPECT_EQ(monitor.sample(), before);

    // The next interval counts from the clock's new reading; the CPU and disk
    // baselines were not moved by the skipped sample.
    fake.advance(1, 0.25, 100);
    nextSample();
    EXPECT_DOUBLE_EQ(monitor.sample().cpuPercent, 100);
    EXPECT_DOUBLE_EQ(monitor.sample().diskBytesPerSecond, 1000);
    EXPECT_EQ(changed.size(), 1);

    // A new rate is heard of; the same rate again is not.
    fake.advance(1, 0.5, 1000);
    nextSample();
    fake.advance(1, 0.5, 1000);
    nextSample();
    EXPECT_DOUBLE_EQ(monitor.sample().cpuPercent, 50);
    EXPECT_EQ(changed.size(), 2);
    monitor.stop();
}

TEST(ResourceMonitor, TheCPUFigureTracksABusyLoop)
{
    // The process's CPU time, measured apart from /proc.
    auto processCPU = [] {
        timespec time {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
    };
    struct Reading
    {
        double cpuSeconds;
        double wallSeconds;
        double percent;
        double loopSeconds = 0; // the busy loop's own CPU time
    };
    // The loop's thread CPU time: how much of a core the machine really gave it.
    clockid_t loopClock {};
    std::atomic<bool> loopClockSet = false;
    auto loopCPU = [&] {
        timespec time {};
        if (!loopClockSet || clock_gettime(loopClock, &time) != 0)
            return 0.0;
        return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
    };
    // One reading per sample taken, announced or not: the monitor rightly
    // stays silent when a sample equals the previous one (two idle ones).
    // The process's own counters are read where the monitor reads them, and
    // its figure once the sample is done.
    QElapsedTimer wall;
    QList<Reading> readings;
    bool started = false;
    ResourceMonitor *observed = nullptr;
    auto counters = ResourceMonitor::processCounters();
    counters.cpuSeconds = [&, read = counters.cpuSeconds] {
        const auto seconds = read();
        if (started) {
            const qsizetype index = readings.size();
            readings << Reading {processCPU(), double(wall.nsecsElapsed()) / 1e9, std::nan(""), loopCPU()};
            QTimer::singleShot(0, observed, [&, index] { readings[index].percent = observed->sample().cpuPercent; });
        }
        return seconds;
    };
    ResourceMonitor monitor(counters);
    observed = &monitor;

    std::atomic<bool> stop = false;
    std::thread busy([&] {
        while (!stop.load(std::memory_order_relaxed)) { }
    });
    loopClockSet = pthread_getcpuclockid(busy.native_handle(), &loopClock) == 0;
    wall.start();
    const Reading atStart {processCPU(), 0, 0, loopCPU()};
    monitor.start(500ms);
    started = true;
    const auto sampled = [&](qsizetype count) { return readings.size() >= count && !std::isnan(readings[count - 1].percent); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sampled(1); }, Bounds::hangMs));
    stop = true;
    busy.join();
    // On a loaded machine the loop may outlive the next sample or two: the
    // idle interval is between two readings taken after it ended.
    const qsizetype idleFrom = readings.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sampled(idleFrom + 2); }, Bounds::hangMs));
    monitor.stop();

    // Each figure is what the process really used over its interval (however
    // busy the machine is), within the clock-tick resolution of /proc.
    auto used = [](const Reading &from, const Reading &to) {
        return (to.cpuSeconds - from.cpuSeconds) / (to.wallSeconds - from.wallSeconds) * 100;
    };
    const Reading &idle = readings[idleFrom + 1];
    const double whileBusy = used(atStart, readings[0]);
    const double whileIdle = used(readings[idleFrom], idle);
    EXPECT_NEAR(readings[0].percent, whileBusy, 15);
    EXPECT_NEAR(idle.percent, whileIdle, 15);
    // The figure takes in the loop, however little of a core a loaded
    // machine gave it: at least the loop's own share of the interval.
    ASSERT_TRUE(loopClockSet);
    const double loopShare = (readings[0].loopSeconds - atStart.loopSeconds) / readings[0].wallSeconds * 100;
    EXPECT_GT(loopShare, 0);
    EXPECT_GE(readings[0].percent, loopShare - 15);
    EXPECT_GE(whileBusy, loopShare - 5);
    EXPECT_GT(monitor.sample().memoryBytes, 0u);
}
