// Replay buffer costs at full size: one append of each kind while the buffer
// holds up to 600 s of 60 fps video with system audio and microphone (10 ms
// blocks), and a snapshot of the full buffer.
//
// The append benchmark replays the real interleaving (per 1/60 s of capture:
// one video frame and 1.67 blocks of each audio source), times every append
// and reports the median and 99th percentile per kind as counters.
#include "Kelvane/capture/replay_buffer.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int frameRate = 60;
constexpr int keyframeEvery = 120; // the encoder's 2 s
constexpr int audioBlockSamples = 480; // 10 ms
constexpr std::int64_t bitrate = 20'000'000;
constexpr std::int64_t frameBytes = bitrate / 8 / frameRate;

// Frames share one sample each: the buffer only holds references.
struct Source
{
    EncodedSample keySample;
    EncodedSample deltaSample;
    AudioSampleBuffer audioBlock;
    std::int64_t nextVideo = 0;
    std::int64_t nextAudio = 0;

    static Source make()
    {
        const std::vector<std::byte> payload(std::size_t(frameBytes), std::byte {1});
        const auto format = VideoFormatDescription::make("h264", 1920, 1080);
        const std::vector<float> channel(audioBlockSamples, 0.1f);
        return Source {
            *EncodedSample::fromBytes(payload, true, {}, format),
            *EncodedSample::fromBytes(payload, false, {}, format),
            *AudioSampleBuffer::makeNormalized(channel, channel, MediaTime::zero()),
        };
    }

    BufferedVideoFrame video()
    {
        const std::int64_t index = nextVideo++;
        return BufferedVideoFrame {
            index % keyframeEvery == 0 ? keySample : deltaSample,
            MediaTime(index, frameRate),
            MediaTime(1, frameRate),
            index % keyframeEvery == 0,
            frameBytes,
        };
    }

    BufferedAudioFrame audio(std::int64_t index) const
    {
        return BufferedAudioFrame {
            audioBlock, MediaTime(index * audioBlockSamples, 48000), MediaTime(audioBlockSamples, 48000), audioBlockSamples * 8};
    }

    // Everything due up to the next video frame, in arrival order.
    template<typename Timed> void tick(ReplayBuffer &buffer, Timed &&timed)
    {
        timed(0, [&] { buffer.append(video()); });
        const MediaTime videoTime(nextVideo, frameRate);
        while (MediaTime(nextAudio * audioBlockSamples, 48000) < videoTime) {
            const auto block = audio(nextAudio++);
            timed(1, [&] { buffer.append(block); });
            timed(2, [&] { buffer.appendMicrophone(block); });
        }
    }
};

void fill(ReplayBuffer &buffer, Source &source, int seconds)
{
    const auto untimed = [](int, auto &&append) { append(); };
    for (int i = 0; i < seconds * frameRate; ++i)
        source.tick(buffer, untimed);
}

double percentile(std::vector<double> &values, double fraction)
{
    if (values.empty())
        return 0;
    const auto index = std::size_t(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

void silenceBufferLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.Kelvane.ReplayBuffer=false"));
}

void BM_AppendAtSize(benchmark::State &state)
{
    silenceBufferLog();
    const int heldSeconds = int(state.range(0));
    ReplayBuffer buffer(heldSeconds, bitrate);
    Source source = Source::make();
    fill(buffer, source, heldSeconds + 2); // full: trimming runs on every append

    std::vector<double> nanoseconds[3];
    const auto timed = [&](int kind, auto &&append) {
        const auto start = std::chrono::steady_clock::now();
        append();
        const auto stop = std::chrono::steady_clock::now();
        nanoseconds[kind].push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    };
    for (auto _ : state)
        source.tick(buffer, timed);

    const auto statistics = buffer.statistics();
    state.counters["video_p50_ns"] = percentile(nanoseconds[0], 0.5);
    state.counters["video_p99_ns"] = percentile(nanoseconds[0], 0.99);
    state.counters["audio_p50_ns"] = percentile(nanoseconds[1], 0.5);
    state.counters["audio_p99_ns"] = percentile(nanoseconds[1], 0.99);
    state.counters["mic_p50_ns"] = percentile(nanoseconds[2], 0.5);
    state.counters["mic_p99_ns"] = percentile(nanoseconds[2], 0.99);
    state.counters["held_frames"] = double(statistics.frameCount);
    state.counters["held_audio"] = double(statistics.audioFrameCount);
}
BENCHMARK(BM_AppendAtSize)->Arg(15)->Arg(60)->Arg(300)->Arg(600)->Unit(benchmark::kMicrosecond);

void BM_SnapshotOfFullBuffer(benchmark::State &state)
{
    silenceBufferLog();
    ReplayBuffer buffer(600, bitrate);
    Source source = Source::make();
    fill(buffer, source, 602);
    std::size_t frames = 0;
    for (auto _ : state) {
        auto snapshot = std::make_unique<ReplaySnapshot>(buffer.snapshot());
        // Releasing the copy happens later, outside the lock: not timed.
        state.PauseTiming();
        frames = snapshot->video.size() + snapshot->audio.size() + snapshot->microphone.size();
        snapshot.reset();
        state.ResumeTiming();
    }
    state.counters["frames_copied"] = double(frames);
}
BENCHMARK(BM_SnapshotOfFullBuffer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
