// Encoder throughput at 1920x1080 from BGRA pictures (conversion included)
// on the real-time libx264 configuration, and the BGRA→NV12 conversion alone
// with libyuv and with swscale.
//
// Run on two cores as the target asks:  taskset -c 0,1 build/bench/video_encoder_bench
//
// The pictures are a camera pan over a textured scene with a moving
// high-contrast box: motion everywhere, no scene cuts, like a game.
#include "Kelvane/capture/video_encoder.h"
#include "platform/media/pixel_transfer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Measures how fast moving 1080p pictures are encoded, and how long the BGRA to NV12 step takes on
// its own with two libraries. A scene is synthesized once and cut into a short run of shifted
// pictures, which are kept in memory and shared by the benchmarks. The encoding benchmark feeds
// them in a back-and-forth order and counts what the encoder's callback delivers; the two
// conversion benchmarks walk the same order into one reused destination.
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int distinctPictures = 20; // played forwards, then backwards

// A scene larger than the picture: smooth value noise with grain and sharp blocks.
struct Scene
{
    // The margins must cover the largest shift picture() uses. At index 19 that is 114 across and
    // 38 down, so it reads up to column 2034 of 2104 and row 1118 of 1184. Raising the shift per
    // picture there needs the same change here.
    static constexpr int sceneWidth = width + 6 * distinctPictures + 64;
    static constexpr int sceneHeight = height + 2 * distinctPictures + 64;
    std::vector<std::uint8_t> bgra = std::vector<std::uint8_t>(std::size_t(sceneWidth) * sceneHeight * 4);

    Scene()
    {
        // The fixed seed gives the same scene on every run, so results can be compared.
        std::mt19937 random(7);
        constexpr int cell = 24;
        // Two extra nodes because blending reads gx + 1 and gy + 1: the last column, 2103, lies in
        // cell 87 and needs node 88, the last of the 89.
        const int gridWidth = sceneWidth / cell + 2;
        const int gridHeight = sceneHeight / cell + 2;
        std::vector<float> grid(std::size_t(gridWidth) * gridHeight * 3);
        for (float &value : grid)
            value = float(random() % 256);
        for (int y = 0; y < sceneHeight; ++y) {
            for (int x = 0; x < sceneWidth; ++x) {
                const int gx = x / cell;
                const int gy = y / cell;
                const float fx = float(x % cell) / cell;
                const float fy = float(y % cell) / cell;
                std::uint8_t *pixel = &bgra[(std::size_t(y) * sceneWidth + x) * 4];
                for (int channel = 0; channel < 3; ++channel) {
                    const auto at = [&](int cx, int cy) { return grid[(std::size_t(cy) * gridWidth + cx) * 3 + channel]; };
                    const float top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
                    const float bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
                    float value = top * (1 - fy) + bottom * fy + float(int(random() % 17) - 8);
                    // Bars of 120x12 in the corner of every seventh 160x90 tile along the
                    // diagonals, replacing the noise with hard edges.
                    if ((x / 160 + y / 90) % 7 == 0 && x % 160 < 120 && y % 90 < 12)
                        value = channel == 1 ? 250 : 20; // bars of "interface"
                    // Grain of -8 to 8 can push the value outside 0 to 255, and converting such a
                    // float to a byte is undefined without the clamp.
                    pixel[channel] = std::uint8_t(std::clamp(value, 0.0f, 255.0f));
                }
                pixel[3] = 255;
            }
        }
    }

    PixelBuffer picture(int index) const
    {
        auto picture = *PixelBuffer::allocate(width, height, PixelFormat::bgra);
        const int offsetX = 6 * index;
        const int offsetY = 2 * index;
        for (int y = 0; y < height; ++y) {
            std::uint8_t *row = picture.planeData(0) + std::size_t(y) * picture.bytesPerRow(0);
            std::copy_n(&bgra[(std::size_t(y + offsetY) * sceneWidth + offsetX) * 4], width * 4, row);
            // A bright box crossing the picture.
            if (y >= 400 && y < 600) {
                // The box moves 40 pixels right per picture while the background slides 6 left, so
                // the two move against each other. At index 19 it spans 960 to 1160, still inside
                // the row.
                for (int x = 200 + 40 * index; x < 400 + 40 * index; ++x) {
                    row[4 * x] = 240;
                    row[4 * x + 1] = 240;
                    row[4 * x + 2] = 240;
                }
            }
        }
        return picture;
    }
};

const std::vector<PixelBuffer> &pictures()
{
    // Built on the first call and kept until exit; the larger scene is freed once the pictures are
    // cut.
    static const std::vector<PixelBuffer> cached = [] {
        const Scene scene;
        std::vector<PixelBuffer> result;
        for (int i = 0; i < distinctPictures; ++i)
            result.push_back(scene.picture(i));
        return result;
    }();
    return cached;
}

// Forwards, then backwards: a continuous pan without jumps.
const PixelBuffer &pictureAt(std::int64_t n)
{
    const std::int64_t period = 2 * distinctPictures;
    const std::int64_t phase = n % period;
    // With a period of 40, n = 19 and n = 20 both give picture 19, and n = 39 and n = 40 both give
    // picture 0, so each end shows twice in a row. n must not be negative, or the index would
    // wrap.
    return pictures()[std::size_t(phase < distinctPictures ? phase : period - 1 - phase)];
}

void BM_EncodeBgra1080p(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.Kelvane.*.info=false"));
    const bool convertFirst = state.range(0) == 1;
    std::vector<PixelBuffer> nv12;
    if (convertFirst) {
        for (const PixelBuffer &picture : pictures()) {
            nv12.push_back(*PixelBuffer::allocate(width, height, PixelFormat::nv12));
            PixelTransfer::transfer(picture, nv12.back());
        }
    }
    // Declared before the encoder, and so destroyed after it, because its callbacks hold these by
    // reference.
    std::atomic<std::int64_t> delivered {0};
    std::atomic<std::int64_t> bytes {0};
    auto encoder = VideoEncoder::make(
        {.width = width, .height = height, .frameRate = 60, .codec = VideoCodec::h264, .bitrate = 20'000'000},
        [&](const BufferedVideoFrame &frame) {
            ++delivered;
            bytes += frame.byteCount;
        },
        [&](const VideoEncoder::EncoderError &error) { state.SkipWithError(qPrintable(error.description())); });
    if (!encoder) {
        state.SkipWithError(qPrintable(encoder.error().description()));
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        // The same mirrored order as pictureAt(), so both cases encode the same motion.
        const std::int64_t period = 2 * distinctPictures;
        const std::int64_t phase = n % period;
        const PixelBuffer &picture = convertFirst ? nv12[std::size_t(phase < distinctPictures ? phase : period - 1 - phase)] : pictureAt(n);
        (*encoder)->encode(picture, MediaTime(n, 60), MediaTime(1, 60));
        ++n;
    }
    (*encoder)->invalidate(); // the last frames count too
    // Read after invalidate(), so the time covers finishing the queued frames, which the
    // benchmark's own loop timing leaves out.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["fps"] = double(delivered) / seconds;
    // Scaled to playback time, not to the time spent encoding: 1200 delivered frames are 20 s of
    // video, so 50,000,000 bytes would give 20 Mbit/s.
    state.counters["Mbit_per_s_at_60fps"] = double(bytes) * 8 / (double(delivered) / 60) / 1e6;
    state.SetLabel(convertFirst ? "NV12 in (no conversion)" : "BGRA in (libyuv conversion included)");
}
// 1200 frames are 30 passes through the 40-step picture cycle. Wall time is used because this
// thread's CPU time would miss work done on other threads.
BENCHMARK(BM_EncodeBgra1080p)->Arg(0)->Arg(1)->Iterations(1200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ConvertLibyuv(benchmark::State &state)
{
    const auto destination = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
    std::int64_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(PixelTransfer::transfer(pictureAt(n++), destination));
}
BENCHMARK(BM_ConvertLibyuv)->Unit(benchmark::kMillisecond);

void BM_ConvertSwscale(benchmark::State &state)
{
    const auto destination = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
    // Source and target sizes are equal, so swscale only changes the pixel format. The context is
    // made once, outside the timed loop.
    const std::unique_ptr<SwsContext, void (*)(SwsContext *)> context(
        sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr),
        sws_freeContext);
    std::int64_t n = 0;
    for (auto _ : state) {
        const AVFrame *source = pictureAt(n++).frame();
        const AVFrame *target = destination.frame();
        sws_scale(context.get(), source->data, source->linesize, 0, height, target->data, target->linesize);
    }
}
BENCHMARK(BM_ConvertSwscale)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
