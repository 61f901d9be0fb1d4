// The peak scan against a plain loop over the same samples: one decoded chunk, and a long run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "wave/peaks.h"

namespace {

std::vector<float> samples(int64_t count) {
    std::mt19937 random(1);
    std::normal_distribution<float> level(0, 0.3f);
    std::vector<float> out(static_cast<size_t>(count));
    for (float& s : out) s = level(random);
    return out;
}

void peakScan(benchmark::State& state) {
    auto data = samples(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tw::maxMagnitude(data.data(), std::ssize(data)));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void plainLoop(benchmark::State& state) {
    auto data = samples(state.range(0));
    for (auto _ : state) {
        float best = 0;
        for (float s : data) best = std::max(best, std::fabs(s));
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A whole stereo chunk through the accumulator, as the decoder hands it over.
void accumulateChunk(benchmark::State& state) {
    auto left = samples(tw::WAVE_CHUNK);
    auto right = samples(tw::WAVE_CHUNK);
    const float* channels[] = {left.data(), right.data()};
    for (auto _ : state) {
        tw::WavePeaks peaks = tw::WavePeaks::fromEstimate(52'920'000, 400);
        peaks.add(channels, tw::WAVE_CHUNK);
        benchmark::DoNotOptimize(peaks.fine.data());
    }
    state.SetItemsProcessed(state.iterations() * tw::WAVE_CHUNK * 2);
}

}  // namespace

BENCHMARK(peakScan)->Arg(tw::WAVE_CHUNK)->Arg(1 << 22);
BENCHMARK(plainLoop)->Arg(tw::WAVE_CHUNK)->Arg(1 << 22);
BENCHMARK(accumulateChunk);
BENCHMARK_MAIN();
