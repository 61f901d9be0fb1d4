// Tile reading: walks a picture's tile plan from a given tile for as long as a time budget allows,
// skipping tiles without ink and taking a second look at the quarters of quiet finest-level tiles
// where ink is left unexplained.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ocr/ink_map.h"
#include "ocr/recognize.h"
#include "ocr/tile_plan.h"

namespace tw {

// A finest-level tile that yielded at most this many lines gets its quarters examined.
constexpr int64_t OCR_TILE_QUIET_LINES = 3;
// Above the finest level, text lower than this many recogniser pixels is ignored.
constexpr double OCR_TILE_COARSE_MIN_TEXT = 12.0;

// The lines of one tile of `image`, boxes relative to the whole image. `finest` is true for the
// plan's finest level and for quarters. Fails only when the recogniser does.
LinesResult readTile(const platform::Picture& image, const OcrTile& tile, bool finest,
                     platform::TextRecognizer& recognizer = platform::systemRecognizer());

struct TilesResult {
    Json tiles = Json::array();  // tile records in reading order
    int64_t next = 0;            // first plan tile not yet read
    std::optional<std::string> failure;
};

// Reads the plan from tile `from` until the plan ends or, after a whole tile, `budget` seconds
// have passed since `started` (by default the call itself: a command passes the start of its
// reading, so that decoding the work image counts against the budget too and the whole call
// answers within its budget and one tile). `d` is the work image's scale relative to the source
// picture (for "m").
TilesResult readTiles(const platform::Picture& image, const std::vector<OcrTile>& plan,
                      int64_t from, double budget, double d,
                      platform::TextRecognizer& recognizer = platform::systemRecognizer(),
                      std::optional<std::chrono::steady_clock::time_point> started = {});

}  // namespace tw
