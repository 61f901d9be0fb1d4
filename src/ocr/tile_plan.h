// The geometry of tiled reading: how one axis of a picture is cut into overlapping spans, which
// levels of magnification a picture is read at, how a tile splits into quarters for a second look,
// and how rectangles become the rounded fractional boxes of reply lines. Pure functions, no state.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tw {

// Side, in recogniser pixels, of one tile; the fit magnification makes the whole picture this wide.
constexpr double OCR_TILE_SIDE = 2000.0;
// Least overlap, in recogniser pixels, between neighbouring tiles, so that a line cut by one tile's
// edge is whole in its neighbour.
constexpr double OCR_TILE_OVERLAP = 384.0;
// Magnification of the finest level the picture command asks for.
constexpr double OCR_TILE_MAX_MAG = 2.0;
// Ratio between the magnifications of neighbouring levels.
constexpr double OCR_TILE_LAYER_STEP = 3.0;

// A rectangle of doubles. In picture pixels the origin is the top-left corner (y downwards); in the
// recogniser's normalised space it is the bottom-left corner of the unit square (y upwards).
struct OcrRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool operator==(const OcrRect&) const = default;
};

// [x, y, width, height] as fractions of a picture, origin top-left, five decimals.
using Box = std::array<double, 4>;

// One tile of the plan. `rect` is what the tile covers (overlap included), `core` the share it
// answers for: the cores of one level tile the picture without gaps or overlap.
struct OcrTile {
    int64_t level =
        0;         // 1 is the coarsest level of a plan; quarters carry the number they are given
    double m = 1;  // one picture pixel becomes m recogniser pixels
    OcrRect rect;
    OcrRect core;
    bool operator==(const OcrTile&) const = default;
};

// One tile along one axis, in picture pixels: [lo, hi] is covered, [coreLo, coreHi] answered for.
struct Span {
    double lo = 0;
    double hi = 0;
    double coreLo = 0;
    double coreHi = 0;
    bool operator==(const Span&) const = default;
};

// Rounds to the nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
double roundAway(double x);

// x rounded to five decimals, halves away from zero.
double round5(double x);

// A rectangle of the recogniser's normalised space (origin bottom-left) as a top-left box, clipped
// to the unit square.
Box topLeftBox(const OcrRect& normalised);

// A rectangle of picture pixels as fractions of a picture of w by h pixels; neither clipped nor
// flipped.
Box fractionBox(const OcrRect& rect, double w, double h);

// The spans that cut an axis of `length` picture pixels into tiles read at magnification m, in
// order. An axis that one tile covers, or a magnification that is not a positive finite number,
// gives one span over the whole axis.
std::vector<Span> tileSpans(double length, double m);

// Number of tiles of one level at magnification m over a w by h picture.
int64_t tileCount(double w, double h, double m);

// Every tile of every level but the whole-picture level, coarse levels first, row-major within a
// level. The finest level is read at maxMag (or at the fit magnification when that is larger, in
// which case the plan is empty). A picture without a positive finite size, or a maxMag that is
// not finite, has an empty plan.
std::vector<OcrTile> tilePlan(double w, double h, double maxMag);

// The four overlapping quarters of a tile (low x low y, high x low y, low x high y, high x high y),
// at the tile's magnification and level `layer`; their cores split the tile's core.
std::array<OcrTile, 4> quarters(const OcrTile& tile, int64_t layer);

}  // namespace tw
