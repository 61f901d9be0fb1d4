// Tile reading with a scripted recogniser on pictures made at test time: blank tiles, where a walk
// starts and stops, quarter readings, and how a tile reaches the recogniser.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "fake_recognizer.h"
#include "ocr/tile_reading.h"
#include "support/helper_process.h"
#include "test_pictures.h"

namespace tw {
namespace {

using namespace test;

constexpr double INF = std::numeric_limits<double>::infinity();

// A white 3000 x 2000 picture with black squares (x, y, side) on it. Its plan: one level at
// magnification 2, 3 rows by 4 columns; tile 7 covers (2000, 500, 1000, 1000).
platform::Picture squaresPicture(const std::string& folder,
                                 const std::vector<std::array<int, 3>>& squares) {
    vips::VImage canvas = vips::VImage::black(3000, 2000) + 255;
    for (auto [x, y, side] : squares) {
        canvas = canvas.insert(vips::VImage::black(side, side), x, y);
    }
    std::string path = folder + "/squares.png";
    canvas.cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
    return openPicture(path);
}

class TileReading : public ::testing::Test {
  protected:
    TempDir dir;
    FakeRecognizer recognizer;
    std::vector<OcrTile> plan = tilePlan(3000, 2000, OCR_TILE_MAX_MAG);

    std::vector<int64_t> indexes(const Json& tiles) {
        std::vector<int64_t> found;
        for (const auto& tile : tiles)
            found.push_back(tile["i"].get<int64_t>());
        return found;
    }
};

TEST_F(TileReading, BlankTilesAreRecordedWithoutReading) {
    ASSERT_EQ(plan.size(), 12u);
    auto picture = whitePicture(dir.path(), 3000, 2000);
    auto result = readTiles(picture, plan, 0, INF, 0.5, recognizer);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.next, 12);
    ASSERT_EQ(result.tiles.size(), 12u);
    EXPECT_TRUE(recognizer.calls.empty());
    const Json& first = result.tiles[0];
    EXPECT_EQ(first["i"], 0);
    EXPECT_EQ(first["level"], 1);
    EXPECT_EQ(first["m"], 1.0);  // magnification 2 of a work image at half the source's scale
    EXPECT_EQ(first["blank"], true);
    EXPECT_EQ(first["lines"], Json::array());
    EXPECT_FALSE(first.contains("again"));
    EXPECT_EQ(first["rect"], Json::parse("[0,0,0.33333,0.5]"));
}

TEST_F(TileReading, WalkStartsAtFromAndStopsAfterTheTileThatUsesUpTheBudget) {
    auto picture = whitePicture(dir.path(), 3000, 2000);
    const struct {
        int64_t from;
        double budget;
        std::vector<int64_t> read;
        int64_t next;
    } cases[] = {
        {12, INF, {}, 12}, {40, INF, {}, 40}, {-5, 0, {0}, 1},
        {5, 0, {5}, 6},    {5, -1, {5}, 6},   {10, INF, {10, 11}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto result = readTiles(picture, plan, c.from, c.budget, 1, recognizer);
        EXPECT_EQ(indexes(result.tiles), c.read);
        EXPECT_EQ(result.next, c.next);
    }
    auto empty = readTiles(picture, {}, -3, INF, 1, recognizer);
    EXPECT_EQ(empty.next, 0);
    EXPECT_TRUE(empty.tiles.empty());
}

TEST_F(TileReading, BudgetCountsFromTheStartOfTheCallersReading) {
    auto picture = whitePicture(dir.path(), 3000, 2000);
    auto now = std::chrono::steady_clock::now();
    // The caller spent 10 s decoding: a 5 s budget is gone after the first tile.
    auto late = readTiles(picture, plan, 3, 5, 1, recognizer, now - std::chrono::seconds(10));
    EXPECT_EQ(indexes(late.tiles), std::vector<int64_t>{3});
    EXPECT_EQ(late.next, 4);
    auto early = readTiles(picture, plan, 3, 3600, 1, recognizer, now);
    EXPECT_EQ(early.next, 12);
}

TEST_F(TileReading, QuietFinestTilesGetQuarterReadingsWhereInkIsUnexplained) {
    // A square in the first quarter of tile 7 only (quarters split near x 2500, y 1000). It lies
    // also in tiles 2, 3 and 6, which get their own quarter readings.
    auto picture = squaresPicture(dir.path(), {{{2100, 600, 40}}});
    auto result = readTiles(picture, plan, 7, 0, 1, recognizer);
    ASSERT_EQ(result.tiles.size(), 2u) << result.tiles.dump();
    EXPECT_EQ(result.next, 8);
    const Json& quarter = result.tiles[1];
    EXPECT_EQ(quarter["i"], 12 + 4 * 7 + 0);
    EXPECT_EQ(quarter["level"], 2);
    EXPECT_EQ(quarter["again"], true);
    EXPECT_FALSE(quarter.contains("blank"));
    EXPECT_EQ(quarter["rect"], Json::parse("[0.66667,0.25,0.19867,0.298]"));
    // The tile and its one quarter.
    EXPECT_EQ(recognizer.calls.size(), 2u);

    auto walk = readTiles(picture, plan, 0, INF, 1, recognizer);
    EXPECT_EQ(indexes(walk.tiles),
              (std::vector<int64_t>{0, 1, 2, 12 + 8 + 3, 3, 12 + 12 + 2, 4, 5, 6, 12 + 24 + 1, 7,
                                    12 + 28, 8, 9, 10, 11}));
}

TEST_F(TileReading, TilesWithFoundLinesGetNoQuarterReadings) {
    auto picture = squaresPicture(dir.path(), {{{2100, 600, 40}}});
    // A line whose box covers the whole tile explains all its ink.
    recognizer.respond = [](const Raster&, const RecognitionRequest&) {
        return RecognitionResult(std::vector<TextObservation>{observationFor("all", {0, 0, 1, 1})});
    };
    auto explained = readTiles(picture, plan, 7, 0, 1, recognizer);
    EXPECT_EQ(indexes(explained.tiles), std::vector<int64_t>{7});
    // Four lines far from the ink: more than a quiet tile holds, so no second look either.
    recognizer.respond = [](const Raster&, const RecognitionRequest&) {
        std::vector<TextObservation> lines;
        for (int i = 0; i < 4; ++i)
            lines.push_back(observationFor("x", {0.9, 0.01 * i, 0.05, 0.01}));
        return RecognitionResult(lines);
    };
    auto crowded = readTiles(picture, plan, 7, 0, 1, recognizer);
    EXPECT_EQ(indexes(crowded.tiles), std::vector<int64_t>{7});
    ASSERT_EQ(crowded.tiles[0]["lines"].size(), 4u);
}

TEST_F(TileReading, RecognizerFailureEndsTheWalk) {
    auto picture = squaresPicture(dir.path(), {{{100, 100, 40}}});
    recognizer.respond = [](const Raster&, const RecognitionRequest&) {
        return RecognitionResult(platform::RecognitionError{"engine broke"});
    };
    auto result = readTiles(picture, plan, 0, INF, 1, recognizer);
    EXPECT_EQ(result.failure, "engine broke");
}

TEST_F(TileReading, TileReachesTheRecognizerAsItsPixelsAtItsMagnification) {
    auto picture = whitePicture(dir.path(), 400, 300);
    const struct {
        double m;
        bool finest;
        int64_t width, height;  // what the recogniser gets
        float minHeight;
    } cases[] = {
        {1.0005, true, 101, 51, 0},  // the plain crop, rounded outwards
        {2, true, 200, 100, 0},
        {2, false, 200, 100, 0.12f},  // coarse levels skip text under 12 recogniser pixels
        {0.01, true, 3, 3, 0},        // never under three pixels a side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        recognizer.calls.clear();
        OcrTile tile{1, c.m, {10.5, 20.2, 100, 50}, {10.5, 20.2, 100, 50}};
        readTile(picture, tile, c.finest, recognizer);
        ASSERT_EQ(recognizer.calls.size(), 1u);
        EXPECT_EQ(recognizer.calls[0].width, c.width);
        EXPECT_EQ(recognizer.calls[0].height, c.height);
        EXPECT_FLOAT_EQ(recognizer.calls[0].request.minimumTextHeight, c.minHeight);
        EXPECT_FALSE(recognizer.calls[0].request.regionOfInterest);
    }
}

TEST_F(TileReading, LineBoxesAreFractionsOfTheWholePicture) {
    auto picture = whitePicture(dir.path(), 400, 300);
    recognizer.respond = [](const Raster&, const RecognitionRequest&) {
        // The lower-right quarter of the tile, in the recogniser's bottom-left space.
        return RecognitionResult(
            std::vector<TextObservation>{observationFor("word", {0.5, 0, 0.5, 0.5})});
    };
    OcrTile tile{1, 2, {100, 100, 200, 100}, {100, 100, 200, 100}};
    auto lines = readTile(picture, tile, true, recognizer).lines;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["box"], Json::parse("[0.5,0.5,0.25,0.16667]"));
    EXPECT_EQ(lines[0]["words"][0]["box"], Json::parse("[0.5,0.5,0.25,0.16667]"));
}

}  // namespace
}  // namespace tw
