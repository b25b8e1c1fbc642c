// The icons drawn on every appearance change (the application icon at all
// its sizes) and on every status change (the tray icon at 18 and 36 px).
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"

#include <benchmark/benchmark.h>

namespace {

ProductIconStyle contrastStyle()
{
    AppearanceSettings settings;
    settings.logoTreatment = LogoTreatment::contrastRing;
    return ProductIconStyle(settings);
}

void applicationImage(benchmark::State &state)
{
    const ProductIconStyle style = contrastStyle();
    for (auto _ : state) {
        auto image = ProductIconRenderer::applicationImage(style);
        if (!image)
            state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel("16 to 1024 px, 7 sizes");
}
BENCHMARK(applicationImage)->Unit(benchmark::kMillisecond);

void menuImage(benchmark::State &state)
{
    const ProductIconStyle style = contrastStyle();
    for (auto _ : state) {
        auto image = ProductIconRenderer::menuImage(style, ProductIconBadge::saving);
        if (!image)
            state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel("18 and 36 px, saving badge");
}
BENCHMARK(menuImage)->Unit(benchmark::kMillisecond);

// The largest size alone, the bulk of applicationImage's time.
void applicationBitmap1024(benchmark::State &state)
{
    const ProductIconStyle style = contrastStyle();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProductIconRenderer::bitmap(style, 1024, false));
}
BENCHMARK(applicationBitmap1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
