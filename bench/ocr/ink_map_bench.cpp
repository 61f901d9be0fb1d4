// The ink map of a 100-megapixel picture (10000 x 10000) decoded by the picture layer, as tile
// reading counts its work image: from the picture's own 8-bit bytes (grey, RGB, RGBA), and through
// grey renderings for a picture with grey and alpha bands. Run: build/ink_map_bench (the direct
// path is the figure to watch; it should stay within 150 ms on 2 cores).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <random>
#include <string>

#include <vips/vips8>

#include "ocr/ink_map.h"
#include "ocr/picture_ink.h"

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

// The page written as a file in libvips' own format and decoded again through the picture layer.
tw::platform::Picture pictureOf(const std::vector<uint8_t>& px, int bands) {
    if (VIPS_INIT("ink_map_bench") != 0) std::abort();
    auto interpretation = bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    vips::VImage image =
        vips::VImage::new_from_memory(const_cast<uint8_t*>(px.data()), px.size(), int(SIDE),
                                      int(SIDE), bands, VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", interpretation));
    std::string path = "/tmp/ink-map-bench-" + std::to_string(getpid()) + ".v";
    image.write_to_file(path.c_str());
    auto source = tw::platform::ImageSource::open(path);
    auto picture = source ? source->thumbnail(0, std::nullopt) : std::nullopt;
    unlink(path.c_str());
    if (!picture) std::abort();
    return *picture;
}

void directPath(benchmark::State& state) {
    int64_t bands = state.range(0);
    auto picture = pictureOf(page(bands), int(bands));
    tw::PictureInk source(picture);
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
    // Grey and alpha: two bands a pixel, which the direct path does not read.
    auto px = page(2);
    for (size_t i = 1; i < px.size(); i += 2)
        px[i] = 255;  // opaque
    auto picture = pictureOf(px, 2);
    tw::PictureInk source(picture);
    if (source.pixelBytes()) std::abort();
    for (auto _ : state) {
        tw::InkMap map(source);
        benchmark::DoNotOptimize(map.counts.data());
    }
}
BENCHMARK(renderedPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
