#include "wave/peaks.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tw {

namespace {

// Masked of their sign, the bits of non-negative floats order like the floats themselves, so an
// integer maximum over the masked bits is the magnitude maximum, with no branch per sample. Bits
// above those of infinity are NaNs, which count as 0.
constexpr int32_t MAGNITUDE_BITS = 0x7fffffff;
constexpr int32_t INFINITY_BITS = 0x7f800000;

int32_t magnitudeBits(float sample) {
    int32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    bits &= MAGNITUDE_BITS;
    return bits > INFINITY_BITS ? 0 : bits;
}

// Four lanes of float bits in the compiler's portable vectors: plain SIMD compares and selects on
// any target.
using Lanes = int32_t __attribute__((vector_size(16)));
constexpr int64_t LANES = 4;
constexpr int64_t STEP = 4 * LANES;  // four accumulators hide the compare latency

Lanes load(const float* at) {
    Lanes v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <bool dropNaN>
Lanes magnitudes(Lanes bits) {
    Lanes m = bits & MAGNITUDE_BITS;
    if constexpr (dropNaN) m &= m <= INFINITY_BITS;
    return m;
}

Lanes larger(Lanes a, Lanes b) {
    Lanes aWins = a > b;
    return (a & aWins) | (b & ~aWins);
}

// The largest magnitude bits of the whole steps of `samples`; `done` tells how many were scanned.
template <bool dropNaN>
int32_t portableScan(const float* samples, int64_t count, int64_t& done) {
    Lanes a = {0, 0, 0, 0}, b = a, c = a, d = a;
    int64_t i = 0;
    for (; i + STEP <= count; i += STEP) {
        a = larger(a, magnitudes<dropNaN>(load(samples + i)));
        b = larger(b, magnitudes<dropNaN>(load(samples + i + LANES)));
        c = larger(c, magnitudes<dropNaN>(load(samples + i + 2 * LANES)));
        d = larger(d, magnitudes<dropNaN>(load(samples + i + 3 * LANES)));
    }
    done = i;
    Lanes all = larger(larger(a, b), larger(c, d));
    return std::max(std::max(all[0], all[1]), std::max(all[2], all[3]));
}

#if defined(__x86_64__)
template <bool dropNaN>
__attribute__((target("avx2"))) inline __m256i avx2Magnitudes(const float* at) {
    __m256i m = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                 _mm256_set1_epi32(MAGNITUDE_BITS));
    if constexpr (!dropNaN) return m;
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(m, _mm256_set1_epi32(INFINITY_BITS)), m);
}

// The same scan eight lanes at a time with the processor's own integer maximum, where it has AVX2
// (the portable form has to build the maximum from compares on the baseline instruction set).
template <bool dropNaN>
__attribute__((target("avx2"))) int32_t avx2Scan(const float* samples, int64_t count,
                                                 int64_t& done) {
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    int64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        a = _mm256_max_epi32(a, avx2Magnitudes<dropNaN>(samples + i));
        b = _mm256_max_epi32(b, avx2Magnitudes<dropNaN>(samples + i + 8));
        c = _mm256_max_epi32(c, avx2Magnitudes<dropNaN>(samples + i + 16));
        d = _mm256_max_epi32(d, avx2Magnitudes<dropNaN>(samples + i + 24));
    }
    done = i;
    __m256i all = _mm256_max_epi32(_mm256_max_epi32(a, b), _mm256_max_epi32(c, d));
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
    return *std::max_element(lanes, lanes + 8);
}

const bool HAS_AVX2 = [] {
    __builtin_cpu_init();  // this runs among the static constructors
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

template <bool dropNaN>
int32_t vectorScan(const float* samples, int64_t count, int64_t& done, bool avx2) {
#if defined(__x86_64__)
    if (avx2) return avx2Scan<dropNaN>(samples, count, done);
#else
    (void)avx2;
#endif
    return portableScan<dropNaN>(samples, count, done);
}

float scan(const float* samples, int64_t count, bool avx2) {
    // Decoded audio holds no NaN, so the scan first keeps to the masked bits alone; only when a
    // NaN shows up (bits above infinity) is the run scanned again with NaNs dropped.
    int64_t done = 0;
    int32_t best = vectorScan<false>(samples, count, done, avx2);
    if (best > INFINITY_BITS) best = vectorScan<true>(samples, count, done, avx2);
    for (int64_t i = done; i < count; ++i)
        best = std::max(best, magnitudeBits(samples[i]));
    float result;
    std::memcpy(&result, &best, sizeof result);
    return result;
}

}  // namespace

float maxMagnitude(const float* samples, int64_t count) {
#if defined(__x86_64__)
    return scan(samples, count, HAS_AVX2);
#else
    return scan(samples, count, false);
#endif
}

float maxMagnitudePortable(const float* samples, int64_t count) {
    return scan(samples, count, false);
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
