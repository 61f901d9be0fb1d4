// The `ocr` command: recognises the text of one picture file, either as a whole or, for a large
// picture, tile by tile from a given tile for as long as a time budget allows.
#pragma once

#include <cstdint>

#include "core/state.h"

namespace tw {

// Pictures with more pixels than this are refused.
constexpr int64_t OCR_MAX_PIXELS = 200000000;
// Pixel budget of the work image in tile mode, and of the tile plan.
constexpr double OCR_DECODE_PIXELS = 100000000.0;
// Pixel budget of the work image in whole-picture mode.
constexpr double OCR_WORK_PIXELS = 36000000.0;

// `ocr PATH [--tiles N] [--budget S] [--timeout S] [--page N] [--background]`: writes exactly one
// reply line.
void ocrPicture(const Args& list);

}  // namespace tw
