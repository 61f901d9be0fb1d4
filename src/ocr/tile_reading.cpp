/*
 * Takes a plan tile by tile: measures its ink, crops and redraws it at its magnification, has it
 * recognised, and maps the found lines to fractions of the whole image. A finest-level tile with
 * few lines is followed by those of its quarters that still hold unexplained ink. The records
 * carry indices that do not depend on where the call began, so the results of successive calls fit
 * together. A recogniser failure discards what the call gathered and returns its starting index as
 * the place to resume.
 */
#include "ocr/tile_reading.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ocr/picture_ink.h"

namespace tw {

using platform::Picture;
using platform::PixelRect;
using platform::TextObservation;
using platform::TextRecognizer;

namespace {

// A magnification this close to 1 reads the plain crop, without redrawing.
constexpr double UNIT_MAGNIFICATION_TOLERANCE = 0.001;
// Tiles narrower or lower than this hold nothing to read.
constexpr int64_t SMALLEST_TILE_SIDE = 3;

// The tile's rect rounded outwards to whole pixels, inside the image.
PixelRect cropOf(const OcrRect& rect, int64_t width, int64_t height) {
    // Rounding outwards keeps pixels that the rect only partly covers: 10.4 to 20.2 becomes 10 to
    // 21, width 11. A rect wholly past the right edge has both ends clamped to the width, so its
    // crop is empty, which readTile tests for.
    int64_t left = std::clamp<int64_t>(int64_t(std::floor(rect.minX())), 0, width);
    int64_t top = std::clamp<int64_t>(int64_t(std::floor(rect.minY())), 0, height);
    int64_t right = std::clamp<int64_t>(int64_t(std::ceil(rect.maxX())), 0, width);
    int64_t bottom = std::clamp<int64_t>(int64_t(std::ceil(rect.maxY())), 0, height);
    return PixelRect{left, top, right - left, bottom - top};
}

int64_t scaledSide(double side, double m) {
    return std::max<int64_t>(SMALLEST_TILE_SIDE, int64_t(roundAway(side * m)));
}

// The tile as the recogniser gets it: the crop, drawn at the tile's magnification when that is
// not 1.
std::optional<Picture> tileImage(const Picture& image, const OcrTile& tile, const PixelRect& crop) {
    auto cropped = image.cropped(crop);
    if (!cropped) return std::nullopt;
    if (std::abs(tile.m - 1) <= UNIT_MAGNIFICATION_TOLERANCE) return cropped;
    // The size comes from the fractional rect while the pixels come from the slightly larger crop,
    // so the drawing may be stretched a little. Boxes stay right because readTile maps fractions
    // of the drawing onto the crop, whatever the scale.
    return cropped->drawnOnWhite(scaledSide(tile.rect.width, tile.m),
                                 scaledSide(tile.rect.height, tile.m));
}

Json tileRecord(int64_t index, const OcrTile& tile, double d, double width, double height) {
    return {{"i", index},
            {"level", tile.level},
            {"m", round5(tile.m * d)},
            {"rect", boxJson(fractionBox(tile.rect, width, height))},
            {"core", boxJson(fractionBox(tile.core, width, height))},
            {"lines", Json::array()}};
}

// Higher numbers are finer levels; an empty plan gives 0.
int64_t finestLevel(const std::vector<OcrTile>& plan) {
    int64_t level = 0;
    for (const auto& tile : plan)
        level = std::max(level, tile.level);
    return level;
}

}  // namespace

LinesResult readTile(const Picture& image, const OcrTile& tile, bool finest,
                     TextRecognizer& recognizer) {
    LinesResult result;
    double W = double(image.width()), H = double(image.height());
    PixelRect cr = cropOf(tile.rect, image.width(), image.height());
    // An empty crop counts as a successful reading without lines, not as a failure.
    if (cr.width <= 0 || cr.height <= 0) return result;
    auto tileImg = tileImage(image, tile, cr);
    if (!tileImg || tileImg->width() < SMALLEST_TILE_SIDE ||
        tileImg->height() < SMALLEST_TILE_SIDE) {
        return result;
    }
    // The limit is a fraction of the drawn tile's height: 12 pixels in a tile 2000 high give
    // 0.006. Coarse levels leave smaller text to the finer ones; the finest has none below it and
    // so takes all sizes.
    float minHeight = finest ? 0.0f : float(OCR_TILE_COARSE_MIN_TEXT / double(tileImg->height()));
    auto read = recognizeRegion(*tileImg, std::nullopt, minHeight, recognizer);
    if (auto* error = std::get_if<platform::RecognitionError>(&read)) {
        result.failure = error->description;
        return result;
    }
    // Vertical positions are flipped to count from the top, placed in the image, then flipped
    // back. With a crop at y 100, 200 high, in an image 1000 high, a box bottom at 0.25 lies at
    // 100 + 0.75 * 200 = 250 pixels from the top, which gives 0.75.
    ToWhole toWhole = [cr, W, H](const OcrRect& b) {
        return OcrRect{(double(cr.x) + b.minX() * double(cr.width)) / W,
                       1 - (double(cr.y) + (1 - b.minY()) * double(cr.height)) / H,
                       b.width * double(cr.width) / W, b.height * double(cr.height) / H};
    };
    for (const auto& observation : std::get<std::vector<TextObservation>>(read)) {
        if (!observation.top || isBlankText(observation.top->text)) continue;
        result.lines.push_back(
            lineOf(*observation.top, toWhole(ocrRectOf(observation.box)), toWhole));
    }
    return result;
}

TilesResult readTiles(const Picture& image, const std::vector<OcrTile>& plan, int64_t from,
                      double budget, double d, TextRecognizer& recognizer,
                      std::optional<std::chrono::steady_clock::time_point> started) {
    auto start = started.value_or(std::chrono::steady_clock::now());
    TilesResult result;
    int64_t maxLevel = finestLevel(plan);
    PictureInk source(image);
    InkMap map(source);
    int64_t count = int64_t(plan.size());
    from = std::max<int64_t>(0, from);
    result.next = from;
    // A start at or past the end returns no tiles, with next equal to that start.
    if (from >= count) return result;
    double W = double(image.width()), H = double(image.height());
    for (int64_t a = from; a < count; ++a) {
        auto tileStart = std::chrono::steady_clock::now();
        const OcrTile& tile = plan[size_t(a)];
        Json record = tileRecord(a, tile, d, W, H);
        bool read = map.ink(tile.rect) >= OCR_INK_MIN;
        if (read) {
            LinesResult lines = readTile(image, tile, tile.level == maxLevel, recognizer);
            if (lines.failure) return TilesResult{Json::array(), from, lines.failure};
            record["lines"] = std::move(lines.lines);
        } else {
            record["blank"] = true;
        }
        // Copied before the record is moved away, since the quiet test and the quarters below
        // still need the lines.
        const Json tileLines = record["lines"];
        result.tiles.push_back(std::move(record));
        bool quiet = int64_t(tileLines.size()) <= OCR_TILE_QUIET_LINES;
        if (read && tile.level == maxLevel && maxLevel >= 1 && quiet) {
            auto parts = quarters(tile, maxLevel + 1);
            for (int64_t j = 0; j < 4; ++j) {
                const OcrTile& quarter = parts[size_t(j)];
                // Compared with the full tile's lines alone; what an earlier quarter found is not
                // added to them.
                if (!unexplainedInk(source, quarter.rect, tileLines)) continue;
                LinesResult lines = readTile(image, quarter, true, recognizer);
                if (lines.failure) return TilesResult{Json::array(), from, lines.failure};
                // Quarter indices follow the plan's own and cannot collide: in a plan of 10 tiles,
                // quarter 2 of tile 3 gets 10 + 12 + 2 = 24.
                Json again = tileRecord(count + 4 * a + j, quarter, d, W, H);
                again["lines"] = std::move(lines.lines);
                again["again"] = true;
                result.tiles.push_back(std::move(again));
            }
        }
        // Advanced after the quarters are done, so a resumed call does not miss them.
        result.next = a + 1;
        auto now = std::chrono::steady_clock::now();
        debug("tile " + std::to_string(a) + (read ? " read" : " blank") + " in " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - tileStart).count()) +
              " ms");
        std::chrono::duration<double> spent = now - start;
        // Tested after the tile, so a call with a spent or zero budget still moves forward by one
        // tile.
        if (spent.count() >= budget) return result;
    }
    result.next = count;
    return result;
}

}  // namespace tw
