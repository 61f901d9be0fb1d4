// The ink map of a 100-megapixel picture (10000 x 10000): from the picture's own 8-bit bytes (grey,
// RGB, RGBA) as the tile reading of a decoded work image does, and through grey renderings for a
// 16-bit picture. Run: build/ink_map_bench (the direct path is the figure to watch; it should stay
// within 150 ms on 2 cores).
#include <benchmark/benchmark.h>

#include <random>

#include "ocr/ink_map.h"
#include "ocr/ink_source.h"

namespace {

constexpr int64_t SIDE = 10000;

// Paragraphs of dark strokes on a light, slightly noisy ground, with wide blank margins.
std::vector<uint8_t> page(int64_t bands) {
    std::vector<uint8_t> px(size_t(SIDE * SIDE * bands));
    std::mt19937 random(1);
    for (auto& v : px)
        v = uint8_t(225 + random() % 30);
    for (int64_t y = 500; y + 20 < SIDE - 500; y += 40) {
        for (int64_t x = 500; x + 8 < SIDE - 500; x += 10 + int64_t(random() % 6)) {
            int64_t strokeHeight = 8 + int64_t(random() % 12);
            for (int64_t r = y; r < y + strokeHeight; ++r) {
                for (int64_t c = x; c < x + 2; ++c) {
                    for (int64_t b = 0; b < bands; ++b)
                        px[size_t((r * SIDE + c) * bands + b)] = 20;
                }
            }
        }
    }
    return px;
}

tw::RasterInkSource sourceOf(const std::vector<uint8_t>& px, int64_t bands) {
    auto colours = bands < 3 ? tw::platform::Colours::Grey : tw::platform::Colours::Rgb;
    auto raster = tw::platform::GreyRaster::fromSamples(px.data(), px.size(), SIDE, SIDE, bands,
                                                        tw::platform::SampleType::UChar, colours);
    if (!raster) std::abort();
    return tw::RasterInkSource(*raster);
}

void directPath(benchmark::State& state) {
    int64_t bands = state.range(0);
    auto source = sourceOf(page(bands), bands);
    if (!source.pixelBytes()) std::abort();
    int64_t ink = 0;
    for (auto _ : state) {
        tw::InkMap map(source);
        ink = map.totalInk();
        benchmark::DoNotOptimize(map.counts.data());
    }
    state.counters["ink"] = double(ink);
    state.counters["Mpx/s"] = benchmark::Counter(
        double(SIDE * SIDE) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(directPath)
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void renderedPath(benchmark::State& state) {
    auto eight = page(3);
    std::vector<uint16_t> wide(eight.begin(), eight.end());
    for (auto& v : wide)
        v = uint16_t(v * 257);
    auto raster = tw::platform::GreyRaster::fromSamples(wide.data(), wide.size() * 2, SIDE, SIDE, 3,
                                                        tw::platform::SampleType::UShort,
                                                        tw::platform::Colours::Rgb);
    if (!raster) std::abort();
    tw::RasterInkSource source(*raster);
    for (auto _ : state) {
        tw::InkMap map(source);
        benchmark::DoNotOptimize(map.counts.data());
    }
}
BENCHMARK(renderedPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
