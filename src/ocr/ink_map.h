// The ink measure of text recognition: how many pixels of a picture sit on a sharp grey-level edge
// to their right-hand or lower neighbour. Text makes many such edges, flat backgrounds, gradients
// and soft photographs few, so the measure tells which regions are worth handing to the (slow)
// recogniser and where ink was left unexplained by the lines it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/reply.h"
#include "ocr/tile_plan.h"
#include "platform/picture/pixels.h"

namespace tw {

// Side of one ink cell, in picture pixels.
constexpr int64_t INK_CELL = 16;
// Grey-level difference (0 to 255) from which two neighbours make an edge.
constexpr int64_t OCR_INK_STEP = 96;
// Least number of ink pixels that counts as something to read.
constexpr int64_t OCR_INK_MIN = 24;
// Rows the rendered path advances per band; a band holds one row more, shared with the next band,
// so that every row but the last has its lower neighbour.
constexpr int64_t INK_BAND_STEP = 512;

// How a picture's own bytes lie in memory (one definition, the picture layer's).
using platform::AlphaPlacement;
using platform::ByteOrder;
using platform::PixelBytes;

// The pixels of one picture as the ink measure reads them.
class InkSource {
  public:
    virtual ~InkSource() = default;
    virtual int64_t width() const = 0;
    virtual int64_t height() const = 0;
    // The picture's pixel bytes when it keeps them in one block, else nothing.
    virtual std::optional<PixelBytes> pixelBytes() const = 0;
    // Writes the region (picture pixels, origin top-left, inside the picture) as 8-bit grey, 0
    // black to 255 white, `width` bytes per row, into `out`; a transparent pixel shows as white.
    // Grey is the mean of red, green and blue, so that it equals what pixelBytes gives for 8-bit
    // pictures. False when the region cannot be rendered.
    virtual bool renderGrey(int64_t left, int64_t top, int64_t width, int64_t height,
                            uint8_t* out) const = 0;
};

// The ink of a whole picture, counted once into a grid of INK_CELL by INK_CELL cells.
struct InkMap {
    int64_t cols = 0;  // (picture width + 15) / 16
    int64_t rows = 0;  // (picture height + 15) / 16
    // Row-major, cols * rows entries: ink pixels per cell.
    std::vector<uint32_t> counts;

    InkMap() = default;
    // An all-zero map for a picture of that size.
    InkMap(int64_t width, int64_t height);
    // Counts the ink of the picture: from its own bytes where it keeps 8-bit samples of 1, 3 or 4
    // bytes a pixel, else from grey renderings in bands of INK_BAND_STEP + 1 rows. Never fails:
    // when no grey rendering can be made the counts stay as far as they were filled.
    explicit InkMap(const InkSource& picture);

    // The sum of the cells that the rectangle (picture pixels, origin top-left) touches: border
    // cells count whole.
    int64_t ink(const OcrRect& rect) const;
    // The sum of all cells.
    int64_t totalInk() const;
};

// The direct path: counts `bytes` of a width by height picture into `map`. Declines (false, map
// untouched) unless the samples are 8-bit, a pixel is 8, 24 or 32 bits and the block holds every
// row. Chunks of cell rows are counted in parallel.
bool countFromBytes(InkMap& map, const PixelBytes& bytes, int64_t width, int64_t height);

// The rendered path: counts grey renderings of the picture, band by band, into `map`; stops at the
// first band that cannot be rendered.
void countRendered(InkMap& map, const InkSource& picture);

// True when the region `rect` (picture pixels) holds at least OCR_INK_MIN ink pixels outside every
// line of `lines` (line records whose "box" is [x, y, width, height] in fractions of the picture,
// each widened by half its height on all sides). Stops at the OCR_INK_MIN-th such pixel.
bool unexplainedInk(const InkSource& picture, const OcrRect& rect, const Json& lines);

}  // namespace tw
