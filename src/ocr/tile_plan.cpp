#include "ocr/tile_plan.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// An axis this close to one tile side still fits one tile: rounding of the side must not make a
// second, almost wholly overlapping tile.
constexpr double SINGLE_SPAN_TOLERANCE = 0.5;
// No level is made whose magnification is within this margin above the fit magnification: it would
// cost nearly as many tiles as the whole-picture reading for no gain in text size.
constexpr double LEVEL_MARGIN = 1.2;
// The last level counts as the fit level when it is this close to it.
constexpr double FIT_TOLERANCE = 1.0001;
constexpr double FIVE_DECIMALS = 100000.0;

// 1 when v is not below 1 (NaN included), 0 when it is below 0, else v.
double clampUnit(double v) {
    if (!(v < 1)) return 1;
    if (v < 0) return 0;
    return v;
}

std::vector<OcrTile> levelTiles(double w, double h, int64_t level, double m) {
    std::vector<OcrTile> tiles;
    auto columns = tileSpans(w, m);
    for (const Span& row : tileSpans(h, m)) {
        for (const Span& col : columns) {
            OcrTile tile;
            tile.level = level;
            tile.m = m;
            tile.rect = {col.lo, row.lo, col.hi - col.lo, row.hi - row.lo};
            tile.core = {col.coreLo, row.coreLo, col.coreHi - col.coreLo, row.coreHi - row.coreLo};
            tiles.push_back(tile);
        }
    }
    return tiles;
}

// Magnifications of the levels, finest first; the last is the whole-picture (fit) magnification.
std::vector<double> levelMagnifications(double fit, double maxMag) {
    std::vector<double> mags{std::max(maxMag, fit)};
    while (mags.back() / OCR_TILE_LAYER_STEP > LEVEL_MARGIN * fit) {
        mags.push_back(mags.back() / OCR_TILE_LAYER_STEP);
    }
    if (mags.back() > FIT_TOLERANCE * fit) mags.push_back(fit);
    return mags;
}

bool positiveFinite(double v) {
    return v > 0 && std::isfinite(v);
}

}  // namespace

double roundAway(double x) {
    return std::round(x);
}

double round5(double x) {
    return roundAway(x * FIVE_DECIMALS) / FIVE_DECIMALS;
}

Box topLeftBox(const OcrRect& normalised) {
    double x = clampUnit(normalised.minX());
    double y = clampUnit(1 - normalised.maxY());
    double width = std::max(0.0, std::min(normalised.maxX(), 1.0) - x);
    double height = std::max(0.0, std::min(1 - normalised.minY(), 1.0) - y);
    return {round5(x), round5(y), round5(width), round5(height)};
}

Box fractionBox(const OcrRect& rect, double w, double h) {
    return {round5(rect.minX() / w), round5(rect.minY() / h), round5(rect.width / w),
            round5(rect.height / h)};
}

std::vector<Span> tileSpans(double length, double m) {
    if (!positiveFinite(m) || !std::isfinite(length)) return {{0, length, 0, length}};
    double side = OCR_TILE_SIDE / m;
    double overlap = OCR_TILE_OVERLAP / m;
    if (!(length > side + SINGLE_SPAN_TOLERANCE)) return {{0, length, 0, length}};

    auto count = std::max<int64_t>(2, std::ceil((length - overlap) / (side - overlap)));
    double step = (length - side) / double(count - 1);
    std::vector<Span> spans(count);
    for (int64_t i = 0; i < count; ++i) {
        spans[i].lo = roundAway(double(i) * step);
        spans[i].hi = i == count - 1 ? length : spans[i].lo + roundAway(side);
    }
    // Each overlap is split in the middle between the two spans that share it.
    for (int64_t i = 0; i < count; ++i) {
        spans[i].coreLo = i == 0 ? 0 : roundAway((spans[i - 1].hi + spans[i].lo) / 2);
        spans[i].coreHi = i == count - 1 ? length : roundAway((spans[i].hi + spans[i + 1].lo) / 2);
    }
    return spans;
}

int64_t tileCount(double w, double h, double m) {
    return int64_t(tileSpans(w, m).size()) * int64_t(tileSpans(h, m).size());
}

std::vector<OcrTile> tilePlan(double w, double h, double maxMag) {
    if (!positiveFinite(w) || !positiveFinite(h) || !std::isfinite(maxMag)) return {};
    double fit = OCR_TILE_SIDE / std::max(w, h);
    std::vector<double> mags = levelMagnifications(fit, maxMag);

    // mags[0] is the finest level; the last entry is level 0, read by the commands as a whole.
    std::vector<OcrTile> plan;
    auto highest = int64_t(mags.size()) - 1;
    for (int64_t level = 1; level <= highest; ++level) {
        auto tiles = levelTiles(w, h, level, mags[highest - level]);
        plan.insert(plan.end(), tiles.begin(), tiles.end());
    }
    return plan;
}

std::array<OcrTile, 4> quarters(const OcrTile& tile, int64_t layer) {
    const OcrRect& r = tile.rect;
    const OcrRect& k = tile.core;
    double half = OCR_TILE_OVERLAP / tile.m / 2;
    // Low quarters end half an overlap past the middle, high quarters start half an overlap before.
    double lowEndX = std::min(r.midX() + half, r.maxX());
    double lowEndY = std::min(r.midY() + half, r.maxY());
    double highStartX = std::max(r.minX(), r.midX() - half);
    double highStartY = std::max(r.minY(), r.midY() - half);
    double splitX = std::clamp(r.midX(), k.minX(), std::max(k.minX(), k.maxX()));
    double splitY = std::clamp(r.midY(), k.minY(), std::max(k.minY(), k.maxY()));

    auto quarter = [&](OcrRect rect, OcrRect core) { return OcrTile{layer, tile.m, rect, core}; };
    return {
        quarter({r.minX(), r.minY(), lowEndX - r.minX(), lowEndY - r.minY()},
                {k.minX(), k.minY(), splitX - k.minX(), splitY - k.minY()}),
        quarter({highStartX, r.minY(), r.maxX() - highStartX, lowEndY - r.minY()},
                {splitX, k.minY(), k.maxX() - splitX, splitY - k.minY()}),
        quarter({r.minX(), highStartY, lowEndX - r.minX(), r.maxY() - highStartY},
                {k.minX(), splitY, splitX - k.minX(), k.maxY() - splitY}),
        quarter({highStartX, highStartY, r.maxX() - highStartX, r.maxY() - highStartY},
                {splitX, splitY, k.maxX() - splitX, k.maxY() - splitY}),
    };
}

}  // namespace tw
