// The shared formatters run for every clip row a view draws.
#include "Kelvane/base/formatters.h"

#include <benchmark/benchmark.h>

namespace {

// Times three text formatters one call at a time, with input that changes on each iteration, so
// the figure covers many values and not one repeated case.
void durationText(benchmark::State &state)
{
    double seconds = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Formatters::duration(seconds));
        seconds += 1.37;
    }
}
BENCHMARK(durationText);

void fileSizeText(benchmark::State &state)
{
    std::int64_t bytes = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Formatters::fileSize(bytes));
        // Stays between 1 and 9,000,000,006: the modulus is no multiple of 3, so the value never
        // becomes 0.
        bytes = bytes * 3 % 9'000'000'007;
    }
}
BENCHMARK(fileSizeText);

void clipTimestampText(benchmark::State &state)
{
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime date = now;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Formatters::clipTimestamp(date, now));
        date = date.addSecs(-3600);
    }
}
BENCHMARK(clipTimestampText);

} // namespace

BENCHMARK_MAIN();
