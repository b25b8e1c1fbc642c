// What leaving the program's own windows out of a display capture costs per
// picture: a 1920x1080 root read as it was, with the exclusion on and none
// of our windows shown, and with one of ours over other windows (a panel,
// and a large overlay over several windows). Wall time per grab, the X
// server's share included. Run under scripts/test-env.
#include "platform/screen/shareable_content.h"
#include "platform/screen/x11_grabber.h"
#include "tests/support/x11_test_window.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

enum class Scene { noExclusion, noWindowOfOurs, panel, overlay };

void grabDisplay(benchmark::State &state)
{
    const auto scene = Scene(state.range(0));
    const auto content = ShareableContent::current(true);
    if (!content || content->displays.empty()) {
        state.SkipWithError("no X display (run under scripts/test-env)");
        return;
    }
    const ScreenDisplay &display = content->displays.front();
    // Other programs' windows, a game behind them.
    std::vector<std::unique_ptr<X11TestWindow>> others;
    others.push_back(std::make_unique<X11TestWindow>(X11TestWindow::Options {.frame = display.frame}));
    for (int i = 0; i < 6; ++i) {
        others.push_back(std::make_unique<X11TestWindow>(X11TestWindow::Options {
            .frame = {100 + i * 250, 150 + i * 60, 400, 300}, .pattern = [i](int, int) { return 0x202020u * uint32_t(i + 1); }}));
    }
    std::unique_ptr<X11TestWindow> ours;
    if (scene == Scene::panel)
        ours = std::make_unique<X11TestWindow>(X11TestWindow::Options {.frame = {1400, 60, 480, 640}, .pid = getpid()});
    if (scene == Scene::overlay)
        ours = std::make_unique<X11TestWindow>(X11TestWindow::Options {.frame = {240, 135, 1440, 810}, .pid = getpid()});

    ScreenContentFilter filter {ScreenContentFilter::Kind::display, display.id, 0, display.frame, 1.0};
    filter.excludedProcess = scene == Scene::noExclusion ? 0 : getpid();
    auto grabber = X11Grabber::open(filter, false);
    if (!grabber) {
        state.SkipWithError("the grabber did not open");
        return;
    }
    for (auto _ : state) {
        auto picture = (*grabber)->grab();
        if (!picture || !picture->isFresh) {
            state.SkipWithError("no picture");
            return;
        }
        benchmark::DoNotOptimize(picture->view.data);
    }
    state.counters["redirected"] = double((*grabber)->redirectedWindows());
}

} // namespace

BENCHMARK(grabDisplay)
    ->ArgName("scene") // 0: no exclusion, 1: none of ours shown, 2: a 480x640 panel, 3: a 1440x810 overlay
    ->Arg(int(Scene::noExclusion))
    ->Arg(int(Scene::noWindowOfOurs))
    ->Arg(int(Scene::panel))
    ->Arg(int(Scene::overlay))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
