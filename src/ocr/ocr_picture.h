// The `ocr` command: recognises the text of one picture file, either as a whole or, for a large
// picture, tile by tile from a given tile for as long as a time budget allows.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/state.h"
#include "ocr/ocr_common.h"

namespace tw {

// Pictures with more pixels than this are refused.
constexpr int64_t OCR_MAX_PIXELS = 200000000;
// Pixel budget of the work image in tile mode, and of the tile plan.
constexpr double OCR_DECODE_PIXELS = 100000000.0;
// Pixel budget of the work image in whole-picture mode.
constexpr double OCR_WORK_PIXELS = 36000000.0;

// What one `ocr` request asks for, read once from its arguments. Values that do not parse count as
// absent.
struct OcrPictureOptions {
    std::string path;                                         // element 1
    bool background = false;                                  // "--background" anywhere
    double timeout = OCR_DEFAULT_TIMEOUT;                     // "--timeout" seconds
    int64_t page = 0;                                         // "--page": image of a TIFF
    std::optional<int64_t> tiles;                             // "--tiles": first plan tile
    double budget = std::numeric_limits<double>::infinity();  // "--budget" seconds
};

// The options of `ocr PATH [--tiles N] [--budget S] [--timeout S] [--page N] [--background]`;
// nothing when the list names no path.
std::optional<OcrPictureOptions> ocrPictureOptions(const Args& list);

// The command: reads its options, then writes exactly one reply line.
void ocrPicture(const Args& list);

}  // namespace tw
