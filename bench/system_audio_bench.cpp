// System audio recorded two ways on the test server (scripts/test-env):
// the default output's whole monitor, and each other program's stream on
// its own, mixed (which leaves this process's sound out). For N programs
// playing: CPU of the recorder and of the sound server, seconds of audio
// delivered; where a click lands on the host clock in both, for programs
// with small, big and default buffers, with and without busy loops beside;
// and, each way alone, where a new program's click lands against its start.
// Goal for single streams: within 20 ms of the monitor on average, no click
// more than 40 ms off.
//   scripts/test-env build/bench/system_audio_bench

#include "platform/audio/audio_recorder.h"
#include "platform/media/host_clock.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the sound server of scripts/test-env; negative when unknown.
double serverCpuSeconds()
{
    std::ifstream pidFile(std::string(qgetenv("XDG_RUNTIME_DIR").constData()) + "/pulse/pid");
    long pid = 0;
    if (!(pidFile >> pid))
        return -1;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += line[i];
        }
    }
    if (fields.size() < 13)
        return -1;
    return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Programs playing mono float files through pacat, killed at the end.
class Players
{
public:
    // `latency`: the buffer pacat asks for ("--latency-msec=N"), or empty
    // for the server's default (2 s, as paplay and many programs have).
    void play(const std::vector<float> &samples, const char *latency = "--latency-msec=50")
    {
        const QByteArray path = m_folder.path().toUtf8() + "/" + QByteArray::number(qulonglong(m_pids.size())) + ".raw";
        FILE *file = std::fopen(path.constData(), "wb");
        std::fwrite(samples.data(), sizeof(float), samples.size(), file);
        std::fclose(file);
        const pid_t pid = fork();
        if (pid == 0) {
            if (*latency)
                execlp("pacat", "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1", latency,
                    path.constData(), nullptr);
            else
                execlp("pacat", "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1", path.constData(),
                    nullptr);
            _exit(127);
        }
        m_pids.push_back(pid);
    }
    ~Players()
    {
        for (const pid_t pid : m_pids) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    QTemporaryDir m_folder;
    std::vector<pid_t> m_pids;
};

std::vector<float> tone(double seconds, double frequency, double amplitude)
{
    std::vector<float> samples(std::size_t(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(amplitude * std::sin(2 * 3.14159265358979 * frequency * double(i) / 48000.0));
    return samples;
}

// The left channel of what a recording delivered, on its 48 kHz grid.
class Collected
{
public:
    AudioRecorder::Callbacks callbacks()
    {
        return {[this](const AudioSampleBuffer &block) {
                    std::lock_guard lock(m_mutex);
                    const std::int64_t at = block.presentationTime().convertScale(48000).value();
                    const auto channels = std::size_t(block.formatDescription()->channelsPerFrame);
                    const auto values = block.floats(0);
                    if (m_samples.empty())
                        m_start = at;
                    const std::int64_t offset = at - m_start;
                    const std::size_t frames = values.size() / channels;
                    m_delivered += std::int64_t(frames);
                    if (offset < 0 || offset > 48000 * 120)
                        return;
                    m_samples.resize(std::max(m_samples.size(), std::size_t(offset) + frames), 0.0f);
                    for (std::size_t i = 0; i < frames; ++i)
                        m_samples[std::size_t(offset) + i] = values[i * channels];
                },
            {}};
    }
    double seconds()
    {
        std::lock_guard lock(m_mutex);
        return double(m_delivered) / 48000.0;
    }
    // Host-clock ticks of each click: a sample above 0.5 after at least
    // 0.25 s below it.
    std::vector<std::int64_t> clicks()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::int64_t> found;
        std::int64_t last = -48000;
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            if (std::fabs(m_samples[i]) > 0.5f) {
                if (std::int64_t(i) - last > 12000)
                    found.push_back(m_start + std::int64_t(i));
                last = std::int64_t(i);
            }
        }
        return found;
    }

private:
    std::mutex m_mutex;
    std::int64_t m_start = 0;
    std::int64_t m_delivered = 0;
    std::vector<float> m_samples;
};

AudioRecorder::Options options(bool leavesOutOwnSound)
{
    AudioRecorder::Options result {std::nullopt, true, "Ombrix bench"};
    result.leavesOutOwnSound = leavesOutOwnSound;
    return result;
}

// CPU of one way of recording while N programs play quiet tones.
void recorderCpu(benchmark::State &state, bool leavesOutOwnSound)
{
    const auto streams = int(state.range(0));
    for (auto _ : state) {
        Players players;
        for (int i = 0; i < streams; ++i)
            players.play(tone(14, 220.0 + 110.0 * i, 0.02));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Collected collected;
        auto recorder = AudioRecorder::start(options(leavesOutOwnSound), collected.callbacks());
        if (!recorder) {
            state.SkipWithError("no sound server (run under scripts/test-env)");
            return;
        }
        if (leavesOutOwnSound && !(*recorder)->leavesOutOwnSound()) {
            state.SkipWithError("the server cannot record single streams");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpuBefore = processCpuSeconds();
        const double serverBefore = serverCpuSeconds();
        const double secondsBefore = collected.seconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const double cpu = processCpuSeconds() - cpuBefore;
        const double server = serverCpuSeconds() - serverBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double audio = collected.seconds() - secondsBefore;
        (*recorder)->stop();
        state.counters["recorder_cores"] = cpu / wall;
        if (serverBefore >= 0)
            state.counters["server_cores"] = server / wall;
        state.counters["audio_per_second"] = audio / wall;
    }
}

void monitorCpu(benchmark::State &state)
{
    recorderCpu(state, false);
}
void singleStreamsCpu(benchmark::State &state)
{
    recorderCpu(state, true);
}
BENCHMARK(monitorCpu)->Arg(1)->Arg(3)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(singleStreamsCpu)->Arg(1)->Arg(3)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Busy loops in other processes, ended (by pid) when it goes.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                execlp("sh", "sh", "-c", "while :; do :; done", nullptr);
                _exit(127);
            }
            m_pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> m_pids;
};

// How a click is played: one program with a small buffer (20 ms), one with
// a big one (300 ms), one with the server's default (2 s), or a new
// program with the default buffer for each click (as a desktop sound).
enum ClickPlayer { smallBuffer, bigBuffer, defaultBuffer, programPerClick };

// Both ways at once; a click every second for 20 s while two other programs
// play quiet tones, with range(1) busy loops beside. Offset of each click
// (single streams less monitor) in milliseconds: mean, extremes, and how it
// moved from the first 5 clicks to the last 5.
void clickOffsets(benchmark::State &state)
{
    const auto player = ClickPlayer(state.range(0));
    for (auto _ : state) {
        BusyLoops load(int(state.range(1)));
        Collected whole;
        Collected single;
        auto monitor = AudioRecorder::start(options(false), whole.callbacks());
        auto singles = AudioRecorder::start(options(true), single.callbacks());
        if (!monitor || !singles || !(*singles)->leavesOutOwnSound()) {
            state.SkipWithError("no sound server, or it cannot record single streams");
            return;
        }
        Players players;
        for (int i = 1; i < 3; ++i)
            players.play(tone(22, 220.0 + 110.0 * i, 0.02));
        if (player == programPerClick) {
            // The click a quarter second in: a new program's first
            // moments are not recorded on their own.
            std::vector<float> click(24000, 0.0f);
            std::fill_n(click.begin() + 12000, 48, 0.8f);
            Players clickers;
            for (int i = 0; i < 20; ++i) {
                clickers.play(click, "");
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        } else {
            std::vector<float> clicks(48000 * 21, 0.0f);
            for (std::size_t at = 24000; at + 48 < clicks.size(); at += 48000)
                for (std::size_t i = 0; i < 48; ++i)
                    clicks[at + i] = 0.8f;
            players.play(clicks, player == smallBuffer ? "--latency-msec=20" : player == bigBuffer ? "--latency-msec=300" : "");
            std::this_thread::sleep_for(std::chrono::seconds(player == defaultBuffer ? 24 : 22));
        }
        (*monitor)->stop();
        (*singles)->stop();

        const auto inWhole = whole.clicks();
        const auto inSingle = single.clicks();
        std::vector<double> offsets;
        for (const std::int64_t at : inSingle) {
            const auto nearest = std::ranges::min_element(inWhole, {}, [at](std::int64_t other) { return std::llabs(other - at); });
            if (nearest != inWhole.end() && std::llabs(*nearest - at) < 24000)
                offsets.push_back(double(at - *nearest) / 48.0);
        }
        state.counters["clicks_monitor"] = double(inWhole.size());
        state.counters["clicks_single"] = double(inSingle.size());
        state.counters["clicks_matched"] = double(offsets.size());
        if (offsets.size() < 10)
            continue;
        double sum = 0;
        for (const double offset : offsets)
            sum += offset;
        const auto [low, high] = std::ranges::minmax(offsets);
        double first = 0;
        double last = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            first += offsets[i] / 5;
            last += offsets[offsets.size() - 1 - i] / 5;
        }
        state.counters["offset_mean_ms"] = sum / double(offsets.size());
        state.counters["offset_min_ms"] = low;
        state.counters["offset_max_ms"] = high;
        state.counters["drift_ms"] = last - first;
    }
}
BENCHMARK(clickOffsets)
    ->ArgsProduct({{smallBuffer, bigBuffer, defaultBuffer, programPerClick}, {0, 8}})
    ->ArgNames({"player", "busy"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One way alone (range(0): 0 the monitor, 1 single streams), so nothing
// else sets the output's latency: a new program with the server's default
// buffer (2 s) plays a click 0.25 s into its sound, every second for 20 s,
// with range(1) busy loops beside. Where each click lands less when its
// program was started plus 0.25 s, in milliseconds (the program's own
// start-up, some 10-30 ms, is in it for both ways).
void clickAfterStart(benchmark::State &state)
{
    const bool singleStreams = state.range(0) == 1;
    for (auto _ : state) {
        BusyLoops load(int(state.range(1)));
        Collected heard;
        auto recorder = AudioRecorder::start(options(singleStreams), heard.callbacks());
        if (!recorder || (singleStreams && !(*recorder)->leavesOutOwnSound())) {
            state.SkipWithError("no sound server, or it cannot record single streams");
            return;
        }
        std::vector<std::int64_t> expected;
        {
            std::vector<float> click(24000, 0.0f);
            std::fill_n(click.begin() + 12000, 48, 0.8f);
            Players clickers;
            for (int i = 0; i < 20; ++i) {
                expected.push_back(std::llround(double(HostClock::nowNanoseconds()) / 1e9 * 48000) + 12000);
                clickers.play(click, "");
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        (*recorder)->stop();
        std::vector<double> offsets;
        for (const std::int64_t at : heard.clicks()) {
            const auto nearest = std::ranges::min_element(expected, {}, [at](std::int64_t other) { return std::llabs(other - at); });
            if (nearest != expected.end() && std::llabs(*nearest - at) < 24000)
                offsets.push_back(double(at - *nearest) / 48.0);
        }
        state.counters["clicks"] = double(offsets.size());
        if (offsets.empty())
            continue;
        double sum = 0;
        for (const double offset : offsets)
            sum += offset;
        const auto [low, high] = std::ranges::minmax(offsets);
        state.counters["late_mean_ms"] = sum / double(offsets.size());
        state.counters["late_min_ms"] = low;
        state.counters["late_max_ms"] = high;
    }
}
BENCHMARK(clickAfterStart)
    ->ArgsProduct({{0, 1}, {0, 8}})
    ->ArgNames({"single", "busy"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// How much of a program's sound is lost before its own stream is recorded:
// a tone that starts loud, started 10 times while both ways record; the
// start of each in single streams less its start in the monitor, in ms.
void startLoss(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<double> losses;
        int heardInMonitor = 0;
        int heardInSingle = 0;
        for (int run = 0; run < 10; ++run) {
            Collected whole;
            Collected single;
            auto monitor = AudioRecorder::start(options(false), whole.callbacks());
            auto singles = AudioRecorder::start(options(true), single.callbacks());
            if (!monitor || !singles || !(*singles)->leavesOutOwnSound()) {
                state.SkipWithError("no sound server, or it cannot record single streams");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            {
                Players players;
                players.play(std::vector<float>(48000, 0.8f));
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
            (*monitor)->stop();
            (*singles)->stop();
            const auto inWhole = whole.clicks();
            const auto inSingle = single.clicks();
            heardInMonitor += !inWhole.empty();
            heardInSingle += !inSingle.empty();
            if (!inWhole.empty() && !inSingle.empty())
                losses.push_back(double(inSingle.front() - inWhole.front()) / 48.0);
        }
        state.counters["heard_monitor"] = heardInMonitor;
        state.counters["heard_single"] = heardInSingle;
        if (losses.empty())
            continue;
        std::ranges::sort(losses);
        state.counters["starts"] = double(losses.size());
        state.counters["loss_min_ms"] = losses.front();
        state.counters["loss_median_ms"] = losses[losses.size() / 2];
        state.counters["loss_max_ms"] = losses.back();
    }
}
BENCHMARK(startLoss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
