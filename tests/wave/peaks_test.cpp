// The peak accumulator: bins, re-binning, display buckets, and the magnitude scan under it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "wave/peaks.h"

namespace tw {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The reference for the optimized scans: slow but easy to check by eye. Starting from 0 makes an
// empty or all-NaN input give 0.
float plainMaxMagnitude(const std::vector<float>& samples) {
    float best = 0;
    for (float s : samples) {
        if (!std::isnan(s)) best = std::max(best, std::fabs(s));
    }
    return best;
}

// One channel is passed as an array of one pointer, the same shape add takes for several channels.
void addMono(WavePeaks& peaks, const std::vector<float>& samples) {
    const float* channels[] = {samples.data()};
    peaks.add(channels, static_cast<int64_t>(samples.size()));
}

// Both forms of the scan: the one this processor uses and the one for processors without AVX2.
using Scan = float (*)(const float*, int64_t);
const std::pair<const char*, Scan> SCANS[] = {{"scan", maxMagnitude},
                                              {"portable scan", maxMagnitudePortable}};

TEST(MaxMagnitude, Cases) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float expected;
    };
    // Exact results are expected, with no tolerance. In the long mixed case the NaN at index 1
    // must not hide the -0.7 at index 23, and the subnormal case fails if tiny values are flushed
    // to zero.
    const std::vector<Case> cases = {
        {"no samples", {}, 0},
        {"negative wins", {-0.5f, 0.25f}, 0.5f},
        {"negative zero", {-0.0f, 0.0f}, 0},
        {"beyond full scale", {0.1f, -1.5f, 1.25f}, 1.5f},
        {"full scale both signs", {1.0f, -1.0f}, 1.0f},
        {"infinity", {0.5f, -INF, 0.2f}, INF},
        {"NaN is no level", {NaN, 0.3f, -NaN}, 0.3f},
        {"NaN in the vector part", std::vector<float>(40, NaN), 0},
        {"NaN beside a larger value",
         {0.1f, NaN,  0.2f, 0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f,
          0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, -0.7f,
          0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
         0.7f},
        {"smallest subnormal",
         {-std::numeric_limits<float>::denorm_min()},
         std::numeric_limits<float>::denorm_min()},
    };
    for (const auto& [scanName, scan] : SCANS) {
        for (const auto& c : cases) {
            float got = scan(c.samples.data(), static_cast<int64_t>(c.samples.size()));
            EXPECT_EQ(got, c.expected) << scanName << ": " << c.name;
            // -0.0 equals 0 in the check above, so the sign needs a check of its own.
            EXPECT_FALSE(std::signbit(got)) << scanName << ": " << c.name;
        }
    }
}

TEST(MaxMagnitude, FindsTheLargestAtEveryPositionOfEveryShortLength) {
    // Lengths around the vector step and its tail, the peak at each place, positive and negative.
    for (int length = 1; length <= 70; ++length) {
        for (int at = 0; at < length; ++at) {
            for (float peak : {0.9f, -0.9f}) {
                std::vector<float> samples(static_cast<size_t>(length), 0.25f);
                // The background of 0.25 has -0.5 at every third place, so a scan that dropped
                // signs wrongly or compared signed values would meet both kinds beside the peak.
                for (int i = 0; i < length; i += 3)
                    samples[static_cast<size_t>(i)] = -0.5f;
                // Written after the background, so the peak survives at places 0, 3, 6 and so on.
                samples[static_cast<size_t>(at)] = peak;
                for (const auto& [scanName, scan] : SCANS) {
                    ASSERT_EQ(scan(samples.data(), length), 0.9f)
                        << scanName << ": length " << length << " at " << at;
                }
            }
        }
    }
}

TEST(MaxMagnitude, MatchesAPlainLoopOnRandomDataAtAnyAlignment) {
    std::mt19937 random(42);
    std::normal_distribution<float> level(0, 0.3f);
    std::vector<float> samples(5000);
    for (float& s : samples)
        s = level(random);
    // Eight offsets of one 4-byte float cover each position within a 32-byte vector. The largest
    // reach is 7 + 4991 = 4998, inside the 5000 samples.
    for (int offset = 0; offset < 8; ++offset) {
        for (int length : {0, 1, 15, 16, 17, 63, 64, 65, 1000, 4991}) {
            std::vector<float> part(samples.begin() + offset, samples.begin() + offset + length);
            for (const auto& [scanName, scan] : SCANS) {
                EXPECT_EQ(scan(samples.data() + offset, length), plainMaxMagnitude(part))
                    << scanName << ": offset " << offset << " length " << length;
            }
        }
    }
}

TEST(WavePeaks, Construction) {
    struct Case {
        int64_t estimate, buckets, per, cap;
    };
    // The cap is 16 bins per bucket, and the width is the estimate divided by the cap, rounded up
    // and at least 1: 6401 / 6400 gives 2, and 1000000 / 6400 = 156.25 gives 157. The last case
    // must round up without adding to the estimate first, which would overflow.
    const std::vector<Case> cases = {
        {0, 400, 1, 6400},
        {6400, 400, 1, 6400},
        {6401, 400, 2, 6400},
        {1'000'000, 400, 157, 6400},
        {26'460'000, 4000, 414, 64000},
        {std::numeric_limits<int64_t>::max(), 1, std::numeric_limits<int64_t>::max() / 16 + 1, 16},
    };
    for (const auto& c : cases) {
        WavePeaks peaks = WavePeaks::fromEstimate(c.estimate, c.buckets);
        EXPECT_EQ(peaks.per, c.per) << c.estimate;
        EXPECT_EQ(peaks.cap, c.cap);
        EXPECT_TRUE(peaks.grows);
        // Room for twice the cap is reserved up front, as that is how many bins gather before they
        // are merged.
        EXPECT_GE(peaks.fine.capacity(), static_cast<size_t>(2 * c.cap));
        EXPECT_EQ(widthForEstimate(c.estimate, c.buckets), c.per);
    }
    // A fixed width has the same cap of 16 per bucket, but its bins don't widen as the stream gets
    // longer.
    WavePeaks fixed = WavePeaks::withWidth(7, 10);
    EXPECT_EQ(fixed.per, 7);
    EXPECT_EQ(fixed.cap, 160);
    EXPECT_FALSE(fixed.grows);
}

TEST(WavePeaks, EmptyStreamGivesZeros) {
    WavePeaks peaks = WavePeaks::fromEstimate(1000, 5);
    EXPECT_EQ(peaks.result(5, 0), std::vector<float>(5, 0));
    // The bucket count asked for may differ from the one given at construction, and a stated total
    // without samples still gives zeros.
    EXPECT_EQ(peaks.result(3, 1000), std::vector<float>(3, 0));
    addMono(peaks, {});
    EXPECT_EQ(peaks.frames, 0);
}

TEST(WavePeaks, ChannelsAndSignsMeetInOneBin) {
    std::vector<float> left = {-0.5f, 0.25f, 0, 0};
    std::vector<float> silent(4, 0.0f);
    std::vector<float> right = {0, 0, 0.1f, -0.75f};
    WavePeaks peaks = WavePeaks::withWidth(2, 1);
    const float* both[] = {left.data(), right.data()};
    peaks.add(both, 4);
    // Bins hold the largest magnitude over both channels, not an average: frames 0 and 1 give 0.5
    // from the left, frames 2 and 3 give 0.75 from the right.
    EXPECT_EQ(peaks.fine, (std::vector<float>{0.5f, 0.75f}));
    WavePeaks oneSilent = WavePeaks::withWidth(2, 1);
    const float* withSilence[] = {silent.data(), right.data()};
    oneSilent.add(withSilence, 4);
    EXPECT_EQ(oneSilent.fine, (std::vector<float>{0.0f, 0.75f}));
}

TEST(WavePeaks, BinsSpanChunksAndThePartialLastBinCounts) {
    WavePeaks peaks = WavePeaks::withWidth(4, 1);
    addMono(peaks, {0.1f, 0.2f, 0.3f});
    EXPECT_TRUE(peaks.fine.empty());
    EXPECT_EQ(peaks.inCur, 3);
    // The 0.05 completes the first bin of four, whose peak stays 0.3. The other two samples open
    // the next bin, with 0.7 as its running peak.
    addMono(peaks, {0.05f, 0.6f, -0.7f});
    EXPECT_EQ(peaks.fine, std::vector<float>{0.3f});
    EXPECT_EQ(peaks.inCur, 2);
    EXPECT_EQ(peaks.cur, 0.7f);
    EXPECT_EQ(peaks.frames, 6);
    // Asking for the result closes the partial bin, which is why inCur is 0 afterwards. A second
    // request must not add that bin again.
    auto first = peaks.result(2, 0);
    EXPECT_EQ(first, (std::vector<float>{0.3f, 0.7f}));
    EXPECT_EQ(peaks.result(2, 0), first);
    EXPECT_EQ(peaks.inCur, 0);
}

TEST(WavePeaks, RebinningKeepsPairwiseMaxima) {
    // One bucket: re-binning happens when 32 bins are complete.
    WavePeaks peaks = WavePeaks::fromEstimate(0, 1);
    std::vector<float> stream = {0.1f, 0.7f, 0.3f, 0.2f};
    stream.resize(32, 0.05f);
    addMono(peaks, std::vector<float>(stream.begin(), stream.begin() + 31));
    EXPECT_EQ(peaks.fine.size(), 31u);
    // The cap is 16, so the 32nd bin reaches twice the cap and neighbours merge: (0.1, 0.7) gives
    // 0.7 and (0.3, 0.2) gives 0.3. That leaves 16 bins, each 2 frames wide.
    addMono(peaks, {stream[31]});
    EXPECT_EQ(peaks.per, 2);
    ASSERT_EQ(peaks.fine.size(), 16u);
    EXPECT_EQ(peaks.fine[0], 0.7f);
    EXPECT_EQ(peaks.fine[1], 0.3f);
}

TEST(WavePeaks, LongStreamOfUnknownLengthStaysBounded) {
    WavePeaks peaks = WavePeaks::fromEstimate(0, 400);
    std::vector<float> chunk(65536, 0.5f);
    int64_t left = 1'000'000;
    while (left > 0) {
        auto n = std::min<int64_t>(left, 65536);
        const float* channels[] = {chunk.data()};
        peaks.add(channels, n);
        left -= n;
    }
    // From width 1, bins double whenever 12800 are complete. Width 64 would need 15625 bins, so
    // the width ends at 128, with 7812 full bins and 64 frames in the open one.
    EXPECT_EQ(peaks.per, 128);
    EXPECT_GE(peaks.fine.size(), 6400u);
    EXPECT_LE(peaks.fine.size(), 12799u);
    EXPECT_EQ(peaks.frames, 1'000'000);
    // No frame is lost in merging: 7812 * 128 + 64 = 1000000.
    EXPECT_EQ(peaks.frames, static_cast<int64_t>(peaks.fine.size()) * peaks.per + peaks.inCur);
}

TEST(WavePeaks, GrowingBinsEqualBinsOfTheFinalWidthWhateverTheChunking) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1, 1);
    std::uniform_int_distribution<int> chunkSize(0, 900);
    std::vector<float> stream(200'003);
    for (float& s : stream)
        s = level(random);
    // The estimate is far too low on purpose. The cap is 48 and the first width 21; seven
    // doublings bring it to 2688, where 74 full bins hold 198912 of the 200003 frames.
    WavePeaks peaks = WavePeaks::fromEstimate(1000, 3);
    size_t at = 0;
    while (at < stream.size()) {
        // The size may be 0, so empty chunks between others are tried too.
        size_t n = std::min(stream.size() - at, static_cast<size_t>(chunkSize(random)));
        const float* channels[] = {stream.data() + at};
        peaks.add(channels, static_cast<int64_t>(n));
        at += n;
        // Checked after each chunk, since a single add may complete several bins and has to merge
        // before it returns.
        ASSERT_LT(static_cast<int64_t>(peaks.fine.size()), 2 * peaks.cap);
    }
    ASSERT_EQ(peaks.frames, static_cast<int64_t>(stream.size()));
    for (size_t k = 0; k < peaks.fine.size(); ++k) {
        auto from = stream.begin() + static_cast<int64_t>(k) * peaks.per;
        // Only full bins are compared, so the slice stays inside the stream. It works because
        // merging pairs from the front keeps bin k starting at k * per.
        std::vector<float> bin(from, from + peaks.per);
        ASSERT_EQ(peaks.fine[k], plainMaxMagnitude(bin)) << "bin " << k;
    }
}

TEST(WavePeaks, DisplayBuckets) {
    struct Case {
        const char* name;
        int64_t per;
        std::vector<float> stream;
        int64_t buckets, total;
        std::vector<float> expected;
    };
    const std::vector<float> ten = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.95f};
    // A total of 0 means the frames received are the whole stream. With 20 stated frames and 3
    // buckets, the first covers frames 0 to 5 and peaks at 0.6. In "wide bins" the first bucket is
    // frames 0 to 4 but takes the whole bin of frames 3 to 5, so its peak is 0.6, not 0.5.
    const std::vector<Case> cases = {
        {"even split", 1, ten, 5, 0, {0.2f, 0.4f, 0.6f, 0.8f, 0.95f}},
        {"more buckets than frames",
         1,
         {0.1f, 0.2f, 0.3f},
         6,
         0,
         {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}},
        {"stopped early: tail zeros", 1, ten, 4, 20, {0.5f, 0.95f, 0, 0}},
        {"stopped early: straddling bucket", 1, ten, 3, 20, {0.6f, 0.95f, 0}},
        {"total below frames is ignored", 1, ten, 2, 4, {0.5f, 0.95f}},
        {"wide bins", 3, ten, 2, 0, {0.6f, 0.95f}},
        {"no buckets", 1, ten, 0, 0, {}},
    };
    for (const auto& c : cases) {
        // Construction gets at least one bucket, even where the result is asked for none.
        WavePeaks peaks = WavePeaks::withWidth(c.per, std::max<int64_t>(c.buckets, 1));
        addMono(peaks, c.stream);
        EXPECT_EQ(peaks.result(c.buckets, c.total), c.expected) << c.name;
    }
}

TEST(WavePeaks, HugeStatedTotalDoesNotOverflow) {
    WavePeaks peaks = WavePeaks::withWidth(1, 4000);
    addMono(peaks, {0.5f, 0.25f});
    // Bucket bounds computed as index times total would overflow 64 bits from the third bucket on.
    // Here a bucket spans about 2.3e15 frames, so both samples fall into the first and the rest
    // stay 0.
    auto result = peaks.result(4000, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(result[0], 0.5f);
    EXPECT_EQ(result[1], 0.0f);
    EXPECT_EQ(result[3999], 0.0f);
}

}  // namespace
}  // namespace tw
