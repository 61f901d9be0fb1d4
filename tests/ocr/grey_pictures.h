// Grey pictures drawn in memory for the ink measure's tests: strokes, noise and a blocky font, and
// the ink cells such a picture holds by the definition of an ink pixel.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "ocr/ink_map.h"

namespace tw::test {

// A grey picture in memory, 0 black to 255 white.
struct Grey {
    int64_t w = 0;
    int64_t h = 0;
    std::vector<uint8_t> px;

    Grey(int64_t width, int64_t height, uint8_t fill = 255)
        : w(width), h(height), px(size_t(width * height), fill) {}
    uint8_t& at(int64_t x, int64_t y) { return px[size_t(y * w + x)]; }
    void fill(int64_t x0, int64_t y0, int64_t width, int64_t height, uint8_t v) {
        for (int64_t y = y0; y < y0 + height; ++y) {
            for (int64_t x = x0; x < x0 + width; ++x)
                at(x, y) = v;
        }
    }
};

// The ink cells of a grey picture, straight from the definition of an ink pixel.
inline std::vector<uint32_t> referenceCounts(const Grey& g) {
    InkMap map(g.w, g.h);
    for (int64_t y = 0; y + 1 < g.h; ++y) {
        for (int64_t x = 0; x + 1 < g.w; ++x) {
            int v = g.px[y * g.w + x];
            bool ink = std::abs(v - g.px[y * g.w + x + 1]) >= OCR_INK_STEP ||
                       std::abs(v - g.px[(y + 1) * g.w + x]) >= OCR_INK_STEP;
            if (ink) ++map.counts[(y / INK_CELL) * map.cols + x / INK_CELL];
        }
    }
    return map.counts;
}

// Dark strokes on a light ground, with soft noise that must not count as ink.
inline Grey scribbles(int64_t w, int64_t h, unsigned seed) {
    Grey g(w, h);
    std::mt19937 random(seed);
    for (auto& v : g.px)
        v = uint8_t(200 + random() % 56);
    for (int i = 0; i < int(w * h / 400) + 1; ++i) {
        int64_t x = random() % w, y = random() % h;
        g.fill(x, y, std::min<int64_t>(1 + random() % 12, w - x),
               std::min<int64_t>(1 + random() % 3, h - y), uint8_t(random() % 60));
    }
    return g;
}

// A 5 by 7 glyph font, enough to write a word the way text looks to the ink measure.
inline void writeWord(Grey& g, const char* word, int64_t x0, int64_t y0, int64_t scale) {
    static const std::pair<char, const char*> glyphs[] = {
        {'I', "01110001000010000100001000010001110"},
        {'N', "10001110011010110011100011000110001"},
        {'K', "10001100101010011000101001001010001"},
        {'E', "11111100001000011110100001000011111"},
    };
    for (int64_t i = 0; word[i]; ++i) {
        const char* bits = nullptr;
        for (auto [c, b] : glyphs) {
            if (c == word[i]) bits = b;
        }
        for (int64_t r = 0; r < 7; ++r) {
            for (int64_t c = 0; c < 5; ++c) {
                if (bits[r * 5 + c] == '1') {
                    g.fill(x0 + (i * 6 + c) * scale, y0 + r * scale, scale, scale, 20);
                }
            }
        }
    }
}

}  // namespace tw::test
