// The peak accumulator of the waveform display: a stream of decoded frames, of a length known only
// roughly or not at all, reduced to a fixed number of peak values in bounded memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tw {

// Fine bins kept per display bucket.
constexpr int64_t WAVE_FINE = 16;
// Largest number of display buckets; requests are clamped to 1...WAVE_MAX_BUCKETS.
constexpr int64_t WAVE_MAX_BUCKETS = 4000;
// Frames decoded per read.
constexpr int64_t WAVE_CHUNK = 65536;

// The largest absolute value of `samples[0...count - 1]`, 0 for no samples. Runs without a branch
// per sample (the float bits are compared with the sign masked off). A NaN sample counts as 0: it
// is no sound level, and letting it through would poison every maximum it meets.
float maxMagnitude(const float* samples, int64_t count);
// The same scan in the form for processors without AVX2 (maxMagnitude picks it there).
float maxMagnitudePortable(const float* samples, int64_t count);

// Peak record, copied by value. Each fine bin is the largest absolute sample, over all channels,
// of `per` consecutive frames; `fine` holds the completed bins, oldest first, and the open bin is
// (`cur`, `inCur`). Between calls 0 <= inCur < per and frames = fine.size() * per + inCur (a record
// merged from parts may end on a partial bin).
struct WavePeaks {
    int64_t per = 1;     // frames per fine bin, at least 1; doubles at each re-binning
    int64_t cap = 0;     // buckets * WAVE_FINE; the list is halved when it reaches 2 * cap bins
    bool grows = false;  // re-binning allowed (built from an estimate)
    std::vector<float> fine;
    float cur = 0;       // running maximum of the open bin
    int64_t inCur = 0;   // frames counted into the open bin
    int64_t frames = 0;  // frames passed to add so far

    WavePeaks() = default;
    // Growing record for a stream of about `estimate` frames (0 when unknown), `buckets` >= 1.
    static WavePeaks fromEstimate(int64_t estimate, int64_t buckets);
    // Record with a fixed bin width (`per` >= 1) that never re-bins.
    static WavePeaks withWidth(int64_t per, int64_t buckets);

    // Counts `count` frames; `channels` holds one pointer per channel to at least `count` samples.
    void add(std::span<const float* const> channels, int64_t count);
    // Exactly `buckets` display peaks spread over max(total, frames) frames. Closes the open bin
    // first (so it changes the record); calling it again gives the same values.
    std::vector<float> result(int64_t buckets, int64_t total);

  private:
    void closeBin();
    void rebin();
};

// The `per` that WavePeaks::fromEstimate starts with: the estimate spread over buckets * WAVE_FINE
// bins, rounded up, at least 1.
int64_t widthForEstimate(int64_t estimate, int64_t buckets);

}  // namespace tw
