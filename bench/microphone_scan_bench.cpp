// The main thread while the microphone control scans the sound server's
// inputs (run in scripts/test-env, which starts PulseAudio):
// - mainThreadDuringScans: the control's model scans back to back, each
//   scan asked for again at once and, meanwhile, every 5 ms (so the
//   coalescing runs too), while a 1 ms main-thread timer measures the gaps
//   between its ticks. longest_gap_ms is the longest of them; gaps_over_16
//   counts those above a frame at 60 Hz.
// - mainThreadIdle: the same timer for the same time without scans: the
//   machine's own noise.
#include "Kelvane/app/app_model.h" // the model's pointer to it needs the whole type
#include "Kelvane/ui/settings/microphone_control_model.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr int scansPerRun = 40;

struct Gaps
{
    double longestMs = 0;
    int over16 = 0;
};

// Runs the event loop until `done`, with a 1 ms timer measuring its gaps.
template<typename Done> Gaps watchMainThread(Done done, int timeoutMs)
{
    Gaps gaps;
    QElapsedTimer clock;
    clock.start();
    auto last = std::chrono::steady_clock::now();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        gaps.longestMs = std::max(gaps.longestMs, gap);
        gaps.over16 += gap > 16 ? 1 : 0;
    });
    ticks.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return gaps;
}

void report(benchmark::State &state, const Gaps &gaps)
{
    state.counters["longest_gap_ms"] = gaps.longestMs;
    state.counters["gaps_over_16"] = gaps.over16;
}

void mainThreadDuringScans(benchmark::State &state)
{
    for (auto _ : state) {
        MicrophoneControlModel model;
        int scans = 0;
        QObject::connect(&model, &MicrophoneControlModel::scanFinished, [&] {
            ++scans;
            model.refreshDevices();
        });
        QTimer pokes;
        pokes.setInterval(5);
        QObject::connect(&pokes, &QTimer::timeout, &model, &MicrophoneControlModel::refreshDevices);
        pokes.start();
        QElapsedTimer elapsed;
        elapsed.start();
        model.appear();
        const Gaps gaps = watchMainThread([&] { return scans >= scansPerRun; }, 60000);
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        model.disappear();
        report(state, gaps);
        state.counters["scans"] = scans;
        if (scans < scansPerRun)
            state.SkipWithError("the scans did not finish (is the sound server running?)");
    }
}

void mainThreadIdle(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        const Gaps gaps = watchMainThread([&] { return elapsed.elapsed() >= 2000; }, 2000);
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        report(state, gaps);
    }
}

} // namespace

BENCHMARK(mainThreadDuringScans)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mainThreadIdle)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
