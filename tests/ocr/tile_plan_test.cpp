// Tile geometry: rounding, boxes, spans along one axis, the level pyramid and quarters.
#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "ocr/tile_plan.h"

namespace tw {
namespace {

// NaN compares false with everything, itself included, so a size guard made only of tests such as
// "w <= 0" would let it through. The no-plan cases below pass it in for that reason.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Counts into a map that starts empty, so a level without tiles has no entry at all. Comparing the
// whole map therefore checks which levels exist as well as their counts.
std::map<int64_t, int64_t> tilesPerLevel(const std::vector<OcrTile>& plan) {
    std::map<int64_t, int64_t> counts;
    for (const auto& tile : plan)
        ++counts[tile.level];
    return counts;
}

// Tiles of one level overwrite each other, so the entry that stays is the magnification of the
// level's last tile.
std::map<int64_t, double> magnificationPerLevel(const std::vector<OcrTile>& plan) {
    std::map<int64_t, double> mags;
    for (const auto& tile : plan)
        mags[tile.level] = tile.m;
    return mags;
}

// The fifth decimal is decided by magnitude, then the sign is put back: 0.000005 is a half and
// goes up to 0.00001, and its negative goes down to -0.00001. -0.123454 lies under the half, so it
// moves towards zero. The same tie rule holds for whole numbers in roundAway.
TEST(Round5, FiveDecimalsHalvesAwayFromZero) {
    const struct {
        double in, out;
    } cases[] = {
        {0.123456, 0.12346},
        {-0.000005, -0.00001},
        {0.000005, 0.00001},
        {0.5, 0.5},
        {1.0 / 3, 0.33333},
        {-0.123454, -0.12345},
        {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(round5(c.in), c.out) << c.in;
    EXPECT_EQ(roundAway(2.5), 3);
    EXPECT_EQ(roundAway(-2.5), -3);
    EXPECT_EQ(roundAway(1.4999), 1);
}

// The input counts y upwards from the bottom, the box downwards from the top, so the new y is 1 -
// y - height: 1 - 0.2 - 0.4 = 0.4 in the first case. Clipping applies to the edges, not the size:
// x from -0.1 to 0.4 becomes 0 to 0.4, and y from 0.9 to 1.2 becomes 0.9 to 1, which is a top of 0
// and a height of 0.1.
TEST(TopLeftBox, FlipsAndClipsToTheUnitSquare) {
    const struct {
        OcrRect normalised;
        Box box;
    } cases[] = {
        {{0.1, 0.2, 0.3, 0.4}, {0.1, 0.4, 0.3, 0.4}},
        {{-0.1, 0.9, 0.5, 0.3}, {0, 0, 0.4, 0.1}},
        {{0, 0, 1, 1}, {0, 0, 1, 1}},
        {{0.5, -0.5, 1, 1}, {0.5, 0.5, 0.5, 0.5}},
        // Wholly outside: a point on the edge, no negative sizes.
        {{1.5, 0.2, 0.3, 0.3}, {1, 0.5, 0, 0.3}},
        {{0.2, 1.2, 0.3, 0.3}, {0.2, 0, 0.3, 0}},
        {{0.1234567, 0.2, 0.1, 0.1}, {0.12346, 0.7, 0.1, 0.1}},
    };
    for (const auto& c : cases) {
        Box box = topLeftBox(c.normalised);
        // Compared number by number with a tolerance of a few units in the last place, because the
        // flip subtracts fractions that binary cannot hold exactly.
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(box[i], c.box[i])
                << c.normalised.x << "," << c.normalised.y << " #" << i;
        }
    }
}

TEST(FractionBox, DividesWithoutClippingOrFlipping) {
    // x and width are divided by 4000, y and height by 3000, then rounded to five decimals: 1000 /
    // 3000 gives 0.33333.
    Box box = fractionBox({800, 0, 1000, 1000}, 4000, 3000);
    EXPECT_EQ(box, (Box{0.2, 0, 0.25, 0.33333}));
    // Values outside 0 to 1 must come through unchanged: -100 / 4000 is -0.025 and 8000 / 4000 is
    // 2.
    box = fractionBox({-100, 3000, 8000, 1}, 4000, 3000);
    EXPECT_EQ(box, (Box{-0.025, 1, 2, 0.00033}));
}

// Each span is {lo, hi, coreLo, coreHi}. Neighbouring cores meet in the middle of the overlap: at
// magnification 2, spans 0 to 1000 and 800 to 1800 share 800 to 1000, so the border is 900. For
// length 2001 the overlap is 1 to 2000, and its middle of 1000.5 rounds to 1001. Half a pixel over
// 2000 still gives one span, while a whole pixel over gives two.
TEST(TileSpans, CutsAnAxisIntoOverlappingSpans) {
    const struct {
        double length, m;
        std::vector<Span> spans;
    } cases[] = {
        {2000, 1, {{0, 2000, 0, 2000}}},
        {2000.5, 1, {{0, 2000.5, 0, 2000.5}}},
        {2001, 1, {{0, 2000, 0, 1001}, {1, 2001, 1001, 2001}}},
        {5000,
         2,
         {{0, 1000, 0, 900},
          {800, 1800, 900, 1700},
          {1600, 2600, 1700, 2500},
          {2400, 3400, 2500, 3300},
          {3200, 4200, 3300, 4100},
          {4000, 5000, 4100, 5000}}},
        {3000, 2.0 / 3, {{0, 3000, 0, 3000}}},
        {4000, 2.0 / 3, {{0, 3000, 0, 2000}, {1000, 4000, 2000, 4000}}},
        {0, 2, {{0, 0, 0, 0}}},
        // No magnification to cut at: the whole axis is one span.
        {5000, 0, {{0, 5000, 0, 5000}}},
        {5000, -2, {{0, 5000, 0, 5000}}},
        {5000, INF, {{0, 5000, 0, 5000}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tileSpans(c.length, c.m), c.spans) << c.length << " at " << c.m;
    }
}

// Checks the rules behind the worked cases over many lengths and magnifications: the spans reach
// both ends of the axis, no span is longer than a tile, each core lies in its span, and the cores
// join without gap or overlap.
TEST(TileSpans, CoresMeetAndOverlapsAreWideEnough) {
    for (double m : {2.0, 2.0 / 3, 2.0 / 9, 1.0, 0.5}) {
        for (double length : {2001.0, 3333.0, 5000.0, 10000.0, 14142.0, 20000.0}) {
            auto spans = tileSpans(length, m);
            // Has to stop the test when it fails, because front() and back() of an empty vector
            // are undefined.
            ASSERT_FALSE(spans.empty());
            EXPECT_EQ(spans.front().lo, 0);
            EXPECT_EQ(spans.front().coreLo, 0);
            EXPECT_EQ(spans.back().hi, length);
            EXPECT_EQ(spans.back().coreHi, length);
            for (size_t i = 0; i < spans.size(); ++i) {
                EXPECT_LE(spans[i].hi - spans[i].lo, std::round(OCR_TILE_SIDE / m));
                EXPECT_LE(spans[i].lo, spans[i].coreLo);
                EXPECT_LE(spans[i].coreHi, spans[i].hi);
                // The remaining checks compare with the span before, which the first one lacks.
                if (i == 0) continue;
                EXPECT_EQ(spans[i].coreLo, spans[i - 1].coreHi);
                // The allowance of one pixel is for span starts rounded to whole pixels: two
                // neighbours can each move by up to half a pixel, which may narrow their overlap
                // by one.
                EXPECT_GE(spans[i - 1].hi - spans[i].lo, OCR_TILE_OVERLAP / m - 1)
                    << length << " at " << m << " span " << i;
            }
        }
    }
}

// At magnification 2 a tile covers 1000 pixels and neighbours start at most 800 apart. A width of
// 3000 then needs 4 columns and a height of 2000 needs 3 rows, hence 12.
TEST(TileCount, IsTheProductOfBothAxes) {
    const struct {
        double w, h, m;
        int64_t count;
    } cases[] = {
        {3000, 2000, 2, 12}, {4000, 3000, 2, 20},    {4000, 3000, 2.0 / 3, 2},
        {2000, 2000, 1, 1},  {20000, 20000, 2, 625}, {2001, 1000, 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tileCount(c.w, c.h, c.m), c.count) << c.w << "x" << c.h << " at " << c.m;
}

// The finest level has magnification maxMag and each coarser one a third of the next. Levels at
// which the whole picture fits one tile are left out: 20000 * 2/9 is about 4444 and is kept, while
// another third gives about 1481, under the 2000 of a tile. A 900 pixel picture fits even at
// magnification 2, so its plan is empty. Level 1 is the coarsest one kept.
TEST(TilePlan, LevelsAndTileCounts) {
    const struct {
        double w, h, maxMag;
        std::map<int64_t, int64_t> tiles;
        std::map<int64_t, double> mags;
    } cases[] = {
        {3000, 2000, 2, {{1, 12}}, {{1, 2}}},
        {4000, 3000, 2, {{1, 2}, {2, 20}}, {{1, 2.0 / 3}, {2, 2}}},
        {20000, 20000, 2, {{1, 9}, {2, 81}, {3, 625}}, {{1, 2.0 / 9}, {2, 2.0 / 3}, {3, 2}}},
        {900, 900, 2, {}, {}},
        {2000, 2000, 2, {{1, 9}}, {{1, 2}}},
        // The PDF command's finest level is magnification 1.
        {4000, 3000, 1, {{1, 6}}, {{1, 1}}},
        {2000, 1000, 1, {}, {}},
    };
    for (const auto& c : cases) {
        auto plan = tilePlan(c.w, c.h, c.maxMag);
        EXPECT_EQ(tilesPerLevel(plan), c.tiles) << c.w << "x" << c.h;
        auto mags = magnificationPerLevel(plan);
        // With equal sizes and every expected level looked up below, an extra level cannot go
        // unnoticed. A level that is absent would be inserted by the lookup as 0 and fail the
        // comparison.
        ASSERT_EQ(mags.size(), c.mags.size());
        for (auto [level, m] : c.mags)
            EXPECT_DOUBLE_EQ(mags[level], m) << c.w << " level " << level;
    }
}

// Callers address tiles by their index in the plan, so the order is part of the contract. Here
// indexes 0 and 1 are the coarse level, and 2 to 21 are the fine one in 4 rows of 5.
TEST(TilePlan, OrderedByLevelThenRowMajor) {
    auto plan = tilePlan(4000, 3000, 2);
    ASSERT_EQ(plan.size(), 22u);
    EXPECT_EQ(plan[0].rect, (OcrRect{0, 0, 3000, 3000}));
    EXPECT_EQ(plan[1].rect, (OcrRect{1000, 0, 3000, 3000}));
    EXPECT_EQ(plan[0].core, (OcrRect{0, 0, 2000, 3000}));
    EXPECT_EQ(plan[2].level, 2);
    EXPECT_EQ(plan[2].rect, (OcrRect{0, 0, 1000, 1000}));
    // The next column starts at 750 and the next row at 667, so the overlaps 750 to 1000 and 667
    // to 1000 have their middles at 875 and 833.5, the latter rounded to 834.
    EXPECT_EQ(plan[2].core, (OcrRect{0, 0, 875, 834}));
    EXPECT_EQ(plan[3].rect, (OcrRect{750, 0, 1000, 1000}));
    // Four starts spread evenly over 0 to 2000 are two thirds of 1000 apart, so the second row
    // begins at 666.67, rounded to 667.
    EXPECT_EQ(plan[7].rect, (OcrRect{0, 667, 1000, 1000}));
    EXPECT_EQ(plan[21].rect, (OcrRect{3000, 2000, 1000, 1000}));
    for (size_t i = 1; i < plan.size(); ++i) {
        const OcrTile& a = plan[i - 1];
        const OcrTile& b = plan[i];
        bool ordered = a.level < b.level ||
                       (a.level == b.level &&
                        (a.rect.y < b.rect.y || (a.rect.y == b.rect.y && a.rect.x < b.rect.x)));
        EXPECT_TRUE(ordered) << i;
    }
}

// The core areas of a level must add up to the picture's area, so text assigned by core is neither
// lost nor counted twice. The 3001 x 2999 case makes the starts and core borders depend on
// rounding.
TEST(TilePlan, CoresOfEachLevelCoverThePictureOnce) {
    for (auto [w, h] : {std::pair{4000.0, 3000.0}, {12000.0, 9000.0}, {3001.0, 2999.0}}) {
        auto plan = tilePlan(w, h, OCR_TILE_MAX_MAG);
        std::map<int64_t, double> area;
        for (const auto& tile : plan) {
            area[tile.level] += tile.core.width * tile.core.height;
            EXPECT_GE(tile.core.minX(), tile.rect.minX());
            EXPECT_LE(tile.core.maxX(), tile.rect.maxX());
            EXPECT_GE(tile.rect.minX(), 0);
            EXPECT_LE(tile.rect.maxY(), h);
            EXPECT_LE(tile.rect.width, std::round(OCR_TILE_SIDE / tile.m));
        }
        for (auto [level, covered] : area)
            EXPECT_DOUBLE_EQ(covered, w * h) << w << " " << level;
    }
}

// Zero, negative, NaN and infinite values must each give an empty plan, whether they come as
// width, height or finest magnification.
TEST(TilePlan, PicturesWithoutASizeHaveNoPlan) {
    const struct {
        double w, h, maxMag;
    } cases[] = {{0, 3000, 2},   {4000, 0, 2},   {-4000, 3000, 2},  {4000, -1, 2},
                 {NaN, 3000, 2}, {4000, INF, 2}, {4000, 3000, NaN}, {4000, 3000, INF}};
    for (const auto& c : cases)
        EXPECT_TRUE(tilePlan(c.w, c.h, c.maxMag).empty()) << c.w << c.h;
    // A finest magnification below the fit one only leaves the whole-picture level.
    EXPECT_TRUE(tilePlan(4000, 3000, 0.1).empty());
}

// The tile is cut at the middle of its rect, x 1300 and y 500, and each quarter reaches 96 pixels
// past those lines: 800 to 1396 and 1204 to 1800 across. The core is cut at the same lines, not at
// its own middle, so its height of 900 splits into 500 and 400.
TEST(Quarters, SplitATileWithOverlap) {
    OcrTile tile{2, 2, {800, 0, 1000, 1000}, {900, 0, 800, 900}};
    auto q = quarters(tile, 3);
    const OcrRect rects[] = {
        {800, 0, 596, 596}, {1204, 0, 596, 596}, {800, 404, 596, 596}, {1204, 404, 596, 596}};
    const OcrRect cores[] = {
        {900, 0, 400, 500}, {1300, 0, 400, 500}, {900, 500, 400, 400}, {1300, 500, 400, 400}};
    // Order is top left, top right, bottom left, bottom right. The level is the one passed in,
    // while the magnification stays that of the tile.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i].rect, rects[i]) << i;
        EXPECT_EQ(q[i].core, cores[i]) << i;
        EXPECT_EQ(q[i].level, 3);
        EXPECT_EQ(q[i].m, 2);
    }
}

TEST(Quarters, StayInsideTheParentWhenTheOverlapIsWide) {
    // At a low magnification half the overlap exceeds half the tile: quarters reach the far edge
    // but never beyond it.
    OcrTile tile{1, 0.25, {0, 0, 1000, 600}, {0, 0, 700, 600}};
    auto q = quarters(tile, 2);
    // The first and last quarters both grow to the full tile once clipped, so they differ only in
    // their cores.
    EXPECT_EQ(q[0].rect, (OcrRect{0, 0, 1000, 600}));
    EXPECT_EQ(q[3].rect, (OcrRect{0, 0, 1000, 600}));
    // The middle (500) lies inside the core: the cores still split it without gaps.
    EXPECT_EQ(q[0].core, (OcrRect{0, 0, 500, 300}));
    // The core ends at 700, so the part right of the middle is 500 to 700, 200 wide.
    EXPECT_EQ(q[1].core, (OcrRect{500, 0, 200, 300}));
    // A core that ends before the middle gives empty high cores.
    OcrTile edge{1, 2, {0, 0, 1000, 1000}, {0, 0, 400, 1000}};
    auto e = quarters(edge, 2);
    EXPECT_EQ(e[0].core, (OcrRect{0, 0, 400, 500}));
    // The empty core sits at 400, where the parent's core ends, not at the middle of 500, and its
    // width is 0 instead of negative.
    EXPECT_EQ(e[1].core, (OcrRect{400, 0, 0, 500}));
}

}  // namespace
}  // namespace tw
