#include "wave/peaks.h"

#include <algorithm>
#include <cstring>

namespace tw {

namespace {

// Four lanes of float bits. Masked of their sign, the bits of non-negative floats order like the
// floats themselves, so an integer maximum is a magnitude maximum; the compiler turns these into
// plain SIMD compares and selects on any target.
using Lanes = int32_t __attribute__((vector_size(16)));
constexpr int32_t MAGNITUDE_BITS = 0x7fffffff;
constexpr int32_t INFINITY_BITS = 0x7f800000;
constexpr int64_t LANES = 4;
constexpr int64_t STEP = 4 * LANES;  // four accumulators hide the compare latency

Lanes load(const float* at) {
    Lanes v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Magnitude bits of four samples; NaNs (bits above infinity) become 0.
Lanes magnitudes(Lanes bits) {
    Lanes m = bits & MAGNITUDE_BITS;
    return m & (m <= INFINITY_BITS);
}

Lanes larger(Lanes a, Lanes b) {
    Lanes aWins = a > b;
    return (a & aWins) | (b & ~aWins);
}

int32_t magnitudeBits(float sample) {
    int32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    bits &= MAGNITUDE_BITS;
    return bits > INFINITY_BITS ? 0 : bits;
}

}  // namespace

float maxMagnitude(const float* samples, int64_t count) {
    Lanes a = {0, 0, 0, 0}, b = a, c = a, d = a;
    int64_t i = 0;
    for (; i + STEP <= count; i += STEP) {
        a = larger(a, magnitudes(load(samples + i)));
        b = larger(b, magnitudes(load(samples + i + LANES)));
        c = larger(c, magnitudes(load(samples + i + 2 * LANES)));
        d = larger(d, magnitudes(load(samples + i + 3 * LANES)));
    }
    Lanes all = larger(larger(a, b), larger(c, d));
    int32_t best = std::max(std::max(all[0], all[1]), std::max(all[2], all[3]));
    for (; i < count; ++i)
        best = std::max(best, magnitudeBits(samples[i]));
    float result;
    std::memcpy(&result, &best, sizeof result);
    return result;
}

int64_t widthForEstimate(int64_t estimate, int64_t buckets) {
    int64_t cap = buckets * WAVE_FINE;
    // Rounded up without forming estimate + cap - 1, which a stated length near the top of the
    // 64-bit range would overflow.
    int64_t per = estimate / cap + (estimate % cap > 0 ? 1 : 0);
    return std::max<int64_t>(per, 1);
}

WavePeaks WavePeaks::fromEstimate(int64_t estimate, int64_t buckets) {
    WavePeaks peaks;
    peaks.cap = buckets * WAVE_FINE;
    peaks.per = widthForEstimate(estimate, buckets);
    peaks.grows = true;
    peaks.fine.reserve(static_cast<size_t>(2 * peaks.cap));
    return peaks;
}

WavePeaks WavePeaks::withWidth(int64_t per, int64_t buckets) {
    WavePeaks peaks;
    peaks.per = per;
    peaks.cap = buckets * WAVE_FINE;
    return peaks;
}

void WavePeaks::add(std::span<const float* const> channels, int64_t count) {
    int64_t i = 0;
    while (i < count) {
        int64_t n = std::min(count - i, per - inCur);
        for (const float* channel : channels)
            cur = std::max(cur, maxMagnitude(channel + i, n));
        inCur += n;
        i += n;
        frames += n;
        if (inCur < per) continue;
        fine.push_back(cur);
        cur = 0;
        inCur = 0;
        if (grows && static_cast<int64_t>(fine.size()) >= 2 * cap) rebin();
    }
}

void WavePeaks::rebin() {
    size_t pairs = fine.size() / 2;
    for (size_t k = 0; k < pairs; ++k)
        fine[k] = std::max(fine[2 * k], fine[2 * k + 1]);
    if (fine.size() % 2 != 0) fine[pairs] = fine.back();
    fine.resize((fine.size() + 1) / 2);
    per *= 2;
}

void WavePeaks::closeBin() {
    if (inCur <= 0) return;
    fine.push_back(cur);
    cur = 0;
    inCur = 0;
}

std::vector<float> WavePeaks::result(int64_t buckets, int64_t total) {
    closeBin();
    std::vector<float> peaks(static_cast<size_t>(std::max<int64_t>(buckets, 0)), 0.0f);
    int64_t span = std::max(total, frames);
    if (span <= 0 || buckets <= 0 || fine.empty()) return peaks;
    int64_t last = static_cast<int64_t>(fine.size()) - 1;
    for (int64_t i = 0; i < buckets; ++i) {
        // 128-bit products: a stated length may be anywhere in the 64-bit range.
        auto a = static_cast<int64_t>(static_cast<__int128>(i) * span / buckets);
        auto b = static_cast<int64_t>(static_cast<__int128>(i + 1) * span / buckets);
        int64_t end = std::max(a + 1, b) - 1;
        int64_t lo = a / per;
        int64_t hi = std::min(end / per, last);
        if (hi < lo) continue;
        float peak = *std::max_element(fine.begin() + lo, fine.begin() + hi + 1);
        peaks[static_cast<size_t>(i)] = std::max(0.0f, peak);
    }
    return peaks;
}

}  // namespace tw
