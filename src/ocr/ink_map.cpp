#include "ocr/ink_map.h"

#include <algorithm>
#include <cmath>

#include "platform/parallel/parallel.h"

namespace tw {

namespace {

// Cell rows per chunk of the direct path, and the most chunks it runs.
constexpr int64_t CELL_ROWS_PER_CHUNK = 4;
constexpr int64_t MAX_CHUNKS = 8;

// The per-pixel loops are built for the baseline processor and for AVX2, chosen when the program
// loads: the three-byte pixels of RGB pictures only vectorise with byte shuffles, which the
// baseline lacks, and the count over 100-megapixel pictures is bound by these loops.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(__SANITIZE_ADDRESS__)
#define PIXEL_LOOP __attribute__((target_clones("avx2", "ssse3", "default")))
#else
#define PIXEL_LOOP
#endif

inline bool isEdge(uint8_t a, uint8_t b) {
    return uint8_t(std::max(a, b) - std::min(a, b)) >= uint8_t(OCR_INK_STEP);
}

// Adds 1 to hits[x] for every ink pixel x of `row` (all columns but the last).
PIXEL_LOOP void addEdges(const uint8_t* __restrict row, const uint8_t* __restrict below,
                         int64_t width, uint16_t* __restrict hits) {
    // Both tests always run (no short circuit) so that the loop has no branch to vectorise around.
    for (int64_t x = 0; x + 1 < width; ++x) {
        hits[x] += uint16_t(int(isEdge(row[x], row[x + 1])) | int(isEdge(row[x], below[x])));
    }
}

// Grey of packed pixels of `stride` bytes whose first three bytes hold the colour.
PIXEL_LOOP void meanOfThree(const uint8_t* __restrict p, int64_t stride, int64_t width,
                            uint8_t* __restrict out) {
    if (stride == 3) {
        for (int64_t x = 0; x < width; ++x) {
            out[x] = uint8_t(uint16_t(p[3 * x] + p[3 * x + 1] + p[3 * x + 2]) / 3);
        }
        return;
    }
    for (int64_t x = 0; x < width; ++x) {
        out[x] = uint8_t(uint16_t(p[4 * x] + p[4 * x + 1] + p[4 * x + 2]) / 3);
    }
}

// Counts the ink of pixel rows one at a time into the cells of the map. Hits are first summed per
// column over the rows of one cell row, then folded into the cells when the cell row changes: the
// per-pixel work stays one compare and one add that the compiler can vectorise.
class RowCounter {
  public:
    RowCounter(InkMap& map, int64_t width) : map_(map), width_(width), columnHits_(width, 0) {}
    ~RowCounter() { flush(); }

    // Tests pixel row y, whose grey values are `row`, against its lower neighbour `below`.
    void add(const uint8_t* row, const uint8_t* below, int64_t y) {
        if (y / INK_CELL != cellRow_) {
            flush();
            cellRow_ = y / INK_CELL;
        }
        addEdges(row, below, width_, columnHits_.data());
    }

  private:
    void flush() {
        if (cellRow_ < 0) return;
        uint32_t* cells = map_.counts.data() + cellRow_ * map_.cols;
        for (int64_t x = 0; x < width_; ++x)
            cells[x / INK_CELL] += columnHits_[x];
        std::fill(columnHits_.begin(), columnHits_.end(), 0);
        cellRow_ = -1;
    }

    InkMap& map_;
    int64_t width_;
    std::vector<uint16_t> columnHits_;
    int64_t cellRow_ = -1;
};

// Which byte of a four-byte pixel holds alpha: byte 3 unless exactly one of "alpha first" and
// "little-endian 32-bit order" holds (either moves the alpha byte to the front, both cancel out).
int alphaByteOf(const PixelBytes& bytes) {
    bool first = bytes.alpha == AlphaPlacement::First;
    bool little = bytes.order == ByteOrder::Little32;
    return first != little ? 0 : 3;
}

// Grey values of pixel row y, from the picture's own bytes.
void greyRow(const PixelBytes& bytes, int64_t width, int64_t y, uint8_t* out) {
    const uint8_t* p = bytes.data + y * bytes.bytesPerRow;
    switch (bytes.bitsPerPixel) {
        case 8:
            std::copy(p, p + width, out);
            return;
        case 24:
            meanOfThree(p, 3, width, out);
            return;
        default:
            meanOfThree(p + (alphaByteOf(bytes) == 0 ? 1 : 0), 4, width, out);
    }
}

bool directPathApplies(const PixelBytes& bytes, int64_t width, int64_t height) {
    if (bytes.bitsPerComponent != 8 || !bytes.data) return false;
    if (bytes.bitsPerPixel != 8 && bytes.bitsPerPixel != 24 && bytes.bitsPerPixel != 32) {
        return false;
    }
    int64_t pixelBytes = bytes.bitsPerPixel / 8;
    if (bytes.bytesPerRow < 0 || width > INT64_MAX / pixelBytes) return false;
    if (height > 1 && bytes.bytesPerRow > 0 && height - 1 > INT64_MAX / bytes.bytesPerRow) {
        return false;
    }
    // Unsigned 128-bit: the sum cannot overflow whatever the stated sizes.
    auto needed = (unsigned __int128)(height - 1) * uint64_t(bytes.bytesPerRow) +
                  (unsigned __int128)(width * pixelBytes);
    return needed <= bytes.size;
}

// Pixel rows [firstRow, endRow) of the direct path, each tested against the row below it.
void countRows(InkMap& map, const PixelBytes& bytes, int64_t width, int64_t firstRow,
               int64_t endRow) {
    std::vector<uint8_t> row(width), below(width);
    RowCounter counter(map, width);
    greyRow(bytes, width, firstRow, row.data());
    for (int64_t y = firstRow; y < endRow; ++y) {
        greyRow(bytes, width, y + 1, below.data());
        counter.add(row.data(), below.data(), y);
        row.swap(below);
    }
}

// floor(v / INK_CELL) for the integer part of v, clamped to [-1, limit] so that huge and infinite
// coordinates convert safely.
int64_t cellOf(double v, int64_t limit) {
    double cell = std::floor(std::trunc(v) / double(INK_CELL));
    return int64_t(std::clamp(cell, -1.0, double(limit)));
}

// A line's box, widened by half the line's height on every side, in the pixels of a crop whose
// top-left corner is at (left, top) of a pw by ph picture. Nothing for a record without a box of
// four numbers.
std::optional<OcrRect> explainedRect(const Json& line, double pw, double ph, double left,
                                     double top) {
    if (!line.is_object()) return std::nullopt;
    auto box = line.find("box");
    if (box == line.end() || !box->is_array() || box->size() != 4) return std::nullopt;
    for (const auto& v : *box) {
        if (!v.is_number()) return std::nullopt;
    }
    double bx = (*box)[0], by = (*box)[1], bw = (*box)[2], bh = (*box)[3];
    double pad = bh * ph / 2;
    return OcrRect{bx * pw - left - pad, by * ph - top - pad, bw * pw + 2 * pad, bh * ph + 2 * pad};
}

bool hasNaN(const OcrRect& r) {
    return std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) || std::isnan(r.height);
}

// Whether the map has the cells of a width by height picture, so counting stays inside it.
bool sized(const InkMap& map, int64_t width, int64_t height) {
    return map.cols == (std::max<int64_t>(width, 0) + INK_CELL - 1) / INK_CELL &&
           map.rows == (std::max<int64_t>(height, 0) + INK_CELL - 1) / INK_CELL &&
           map.counts.size() == size_t(map.cols * map.rows);
}

bool inside(const OcrRect& r, double x, double y) {
    return r.minX() <= x && x < r.maxX() && r.minY() <= y && y < r.maxY();
}

}  // namespace

InkMap::InkMap(int64_t width, int64_t height)
    : cols((std::max<int64_t>(width, 0) + INK_CELL - 1) / INK_CELL),
      rows((std::max<int64_t>(height, 0) + INK_CELL - 1) / INK_CELL),
      counts(size_t(cols * rows), 0) {}

InkMap::InkMap(const InkSource& picture) : InkMap(picture.width(), picture.height()) {
    auto bytes = picture.pixelBytes();
    if (bytes && countFromBytes(*this, *bytes, picture.width(), picture.height())) return;
    countRendered(*this, picture);
}

int64_t InkMap::ink(const OcrRect& rect) const {
    if (hasNaN(rect)) return 0;
    // Cells are found by flooring, so that a rectangle ending at or left of x = 0 touches none.
    int64_t firstCol = std::max<int64_t>(0, cellOf(rect.minX(), cols));
    int64_t lastCol = std::min(cols - 1, cellOf(rect.maxX() - 1, cols));
    int64_t firstRow = std::max<int64_t>(0, cellOf(rect.minY(), rows));
    int64_t lastRow = std::min(rows - 1, cellOf(rect.maxY() - 1, rows));
    if (lastCol < firstCol || lastRow < firstRow) return 0;
    int64_t sum = 0;
    for (int64_t r = firstRow; r <= lastRow; ++r) {
        const uint32_t* row = counts.data() + r * cols;
        for (int64_t c = firstCol; c <= lastCol; ++c)
            sum += row[c];
    }
    return sum;
}

int64_t InkMap::totalInk() const {
    int64_t sum = 0;
    for (uint32_t count : counts)
        sum += count;
    return sum;
}

bool countFromBytes(InkMap& map, const PixelBytes& bytes, int64_t width, int64_t height) {
    if (!sized(map, width, height)) return false;
    if (width <= 0 || height <= 0) return true;  // nothing to count
    if (!directPathApplies(bytes, width, height)) return false;
    int64_t chunks = std::clamp<int64_t>(map.rows / CELL_ROWS_PER_CHUNK, 1, MAX_CHUNKS);
    int64_t cellRowsPerChunk = (map.rows + chunks - 1) / chunks;
    // Chunks never share a cell row, so each writes its own counts without a lock.
    platform::concurrentPerform(size_t(chunks), [&](size_t index) {
        auto chunk = int64_t(index);
        int64_t firstRow = chunk * cellRowsPerChunk * INK_CELL;
        int64_t endRow = std::min((chunk + 1) * cellRowsPerChunk * INK_CELL, height - 1);
        if (firstRow < endRow) countRows(map, bytes, width, firstRow, endRow);
    });
    return true;
}

void countRendered(InkMap& map, const InkSource& picture) {
    int64_t width = picture.width();
    int64_t height = picture.height();
    if (width <= 0 || height <= 0 || !sized(map, width, height)) return;
    std::vector<uint8_t> band(size_t(width * (INK_BAND_STEP + 1)), 255);
    RowCounter counter(map, width);
    for (int64_t start = 0; start < height; start += INK_BAND_STEP) {
        int64_t bandRows = std::min(height - start, INK_BAND_STEP + 1);
        if (!picture.renderGrey(0, start, width, bandRows, band.data())) return;
        // The band's last row is tested as the first row of the next band.
        for (int64_t i = 0; i + 1 < bandRows; ++i) {
            const uint8_t* row = band.data() + i * width;
            counter.add(row, row + width, start + i);
        }
    }
}

bool unexplainedInk(const InkSource& picture, const OcrRect& rect, const Json& lines) {
    if (hasNaN(rect)) return false;
    double pw = double(picture.width());
    double ph = double(picture.height());
    // The whole pixels around the region, kept inside the picture: what lies outside has no pixels
    // to count, and a drawn border there would look like ink.
    double left = std::max(0.0, std::floor(rect.minX()));
    double top = std::max(0.0, std::floor(rect.minY()));
    double right = std::min(pw, std::ceil(rect.maxX()));
    double bottom = std::min(ph, std::ceil(rect.maxY()));
    if (!(right - left > 2) || !(bottom - top > 2)) return false;
    auto w = int64_t(right - left);
    auto h = int64_t(bottom - top);

    std::vector<uint8_t> grey(size_t(w * h), 255);
    if (!picture.renderGrey(int64_t(left), int64_t(top), w, h, grey.data())) return false;

    std::vector<OcrRect> explained;
    if (lines.is_array()) {
        for (const auto& line : lines) {
            if (auto r = explainedRect(line, pw, ph, left, top)) explained.push_back(*r);
        }
    }
    int64_t found = 0;
    for (int64_t y = 0; y + 1 < h; ++y) {
        const uint8_t* row = grey.data() + y * w;
        for (int64_t x = 0; x + 1 < w; ++x) {
            if (!isEdge(row[x], row[x + 1]) && !isEdge(row[x], row[x + w])) continue;
            auto covers = [&](const OcrRect& r) { return inside(r, double(x), double(y)); };
            if (std::any_of(explained.begin(), explained.end(), covers)) continue;
            if (++found >= OCR_INK_MIN) return true;
        }
    }
    return false;
}

}  // namespace tw
