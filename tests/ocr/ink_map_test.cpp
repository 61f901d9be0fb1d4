// The ink measure: cells filled from a picture's own bytes (every byte order and alpha placement)
// and from grey renderings in bands, the ink of rectangles, and ink left unexplained by lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "grey_pictures.h"
#include "ocr/ink_map.h"

namespace tw {
namespace {

using namespace test;

// Serves a grey picture either as its own bytes (direct path) or only as renderings.
class GreySource : public InkSource {
  public:
    GreySource(const Grey& grey, bool keepsBytes) : grey_(grey), keepsBytes_(keepsBytes) {}
    int64_t width() const override { return grey_.w; }
    int64_t height() const override { return grey_.h; }
    std::optional<PixelBytes> pixelBytes() const override {
        if (!keepsBytes_) return std::nullopt;
        return PixelBytes{grey_.px.data(), grey_.px.size(), 8, 8, grey_.w};
    }
    bool renderGrey(int64_t left, int64_t top, int64_t width, int64_t height,
                    uint8_t* out) const override {
        if (left < 0 || top < 0 || left + width > grey_.w || top + height > grey_.h) return false;
        for (int64_t y = 0; y < height; ++y) {
            const uint8_t* row = grey_.px.data() + (top + y) * grey_.w + left;
            std::copy(row, row + width, out + y * width);
        }
        return true;
    }

  private:
    const Grey& grey_;
    bool keepsBytes_;
};

// Serves arbitrary pixel bytes; it cannot render.
class BytesSource : public InkSource {
  public:
    BytesSource(int64_t w, int64_t h, PixelBytes bytes) : w_(w), h_(h), bytes_(bytes) {}
    int64_t width() const override { return w_; }
    int64_t height() const override { return h_; }
    std::optional<PixelBytes> pixelBytes() const override { return bytes_; }
    bool renderGrey(int64_t, int64_t, int64_t, int64_t, uint8_t*) const override { return false; }

  private:
    int64_t w_, h_;
    PixelBytes bytes_;
};

TEST(InkMap, ThinLineOnBothPaths) {
    Grey g(100, 100);
    g.fill(40, 0, 1, 100, 0);
    for (bool keepsBytes : {true, false}) {
        InkMap map{GreySource(g, keepsBytes)};
        ASSERT_EQ(map.cols, 7);
        ASSERT_EQ(map.rows, 7);
        for (int64_t r = 0; r < 7; ++r) {
            for (int64_t c = 0; c < 7; ++c) {
                uint32_t expected = c != 2 ? 0 : r < 6 ? 32 : 6;
                EXPECT_EQ(map.counts[r * 7 + c], expected) << r << "," << c << " " << keepsBytes;
            }
        }
        EXPECT_EQ(map.totalInk(), 198);
    }
}

TEST(InkMap, BothPathsFollowTheDefinitionAcrossChunksAndBands) {
    // Sizes around the band step (512 + 1 rows) and the chunking (rows / 4 cell rows, at most 8).
    const std::pair<int64_t, int64_t> sizes[] = {{1, 1},     {1, 300},   {300, 1},   {2, 2},
                                                 {17, 33},   {100, 513}, {64, 1025}, {33, 2000},
                                                 {257, 520}, {40, 4096}};
    for (auto [w, h] : sizes) {
        Grey g = scribbles(w, h, unsigned(w * 7919 + h));
        auto expected = referenceCounts(g);
        InkMap direct{GreySource(g, true)};
        InkMap rendered{GreySource(g, false)};
        EXPECT_EQ(direct.counts, expected) << w << "x" << h;
        EXPECT_EQ(rendered.counts, expected) << w << "x" << h;
        if (w == 1 || h == 1) {
            EXPECT_EQ(direct.totalInk(), 0);
        }
    }
}

TEST(InkMap, LastRowOfAPictureOneRowPastABandCountsNothing) {
    // Height 513: the last row is also the first of a second one-row band; only its upper
    // neighbour may count it.
    Grey g(64, 513);
    g.fill(0, 512, 64, 1, 0);
    for (bool keepsBytes : {true, false}) {
        InkMap map{GreySource(g, keepsBytes)};
        EXPECT_EQ(map.totalInk(), 63) << keepsBytes;  // row 511, all columns but the last
        EXPECT_EQ(map.ink({0, 496, 64, 16}), 63);
        EXPECT_EQ(map.ink({0, 512, 64, 1}), 0);
    }
}

TEST(InkMap, BlankPictureAndTextWhereItIs) {
    Grey g(800, 400);
    writeWord(g, "INK", 100, 200, 4);  // 28 pixels high, like a line of printed text
    InkMap map{GreySource(g, true)};
    EXPECT_GE(map.ink({96, 196, 80, 36}), OCR_INK_MIN);
    EXPECT_EQ(map.ink({96, 196, 80, 36}), map.totalInk());
    EXPECT_EQ(map.ink({0, 0, 800, 190}), 0);
    EXPECT_EQ(map.ink({300, 0, 500, 400}), 0);

    Grey blank(2000, 1000, 240);
    EXPECT_EQ(InkMap(GreySource(blank, true)).totalInk(), 0);
    // A soft gradient is not ink either.
    for (int64_t x = 0; x < blank.w; ++x)
        blank.fill(x, 0, 1, blank.h, uint8_t(x * 255 / blank.w));
    EXPECT_EQ(InkMap(GreySource(blank, false)).totalInk(), 0);
}

TEST(InkMap, InkOfRectangles) {
    Grey g(100, 100, 0);
    for (int64_t y = 0; y < 100; ++y) {
        for (int64_t x = 0; x < 100; ++x)
            g.at(x, y) = (x + y) % 2 ? 0 : 255;
    }
    InkMap map{GreySource(g, true)};
    // Every pixel but the last row and column is ink.
    ASSERT_EQ(map.counts[0], 256u);
    const struct {
        OcrRect rect;
        int64_t ink;
    } cases[] = {
        {{0, 0, 16, 16}, 256},
        {{0, 0, 17, 17}, 1024},
        {{15.9, 15.9, 0.2, 0.2}, 256},  // integer parts: 15 to 16
        {{-50, 0, 40, 100}, 0},
        {{0, -50, 100, 40}, 0},
        {{-16, 0, 16, 16}, 0},
        {{0, -16, 16, 16}, 0},
        {{-16, -16, 17, 17}, 256},
        {{100, 0, 20, 20}, 96},  // the last cell column reaches past the picture
        {{0, 0, 1000, 1000}, 99 * 99},
        {{-1e300, -1e300, 2e300, 2e300}, 99 * 99},
        {{0, 0, std::nan(""), 10}, 0},
        {{20, 20, 0, 10}, 256},  // an empty rectangle still touches its cell
        {{96, 96, 10, 10}, 3 * 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.ink(c.rect), c.ink) << c.rect.x << "," << c.rect.y << " " << c.rect.width;
    }
}

// 32-bit pixels: which three bytes hold the colour depends on alpha placement and byte order.
TEST(InkMap, FourBytePixelsByAlphaPlacementAndByteOrder) {
    const struct {
        AlphaPlacement alpha;
        ByteOrder order;
        int firstColourByte;
    } cases[] = {
        {AlphaPlacement::First, ByteOrder::Little32, 0},  // B G R A
        {AlphaPlacement::Last, ByteOrder::Big32, 0},      // R G B A
        {AlphaPlacement::First, ByteOrder::Big32, 1},     // A R G B
        {AlphaPlacement::First, ByteOrder::Default, 1},
        {AlphaPlacement::Last, ByteOrder::Little32, 1},  // A B G R
        {AlphaPlacement::Last, ByteOrder::Default, 0},
        {AlphaPlacement::None, ByteOrder::Default, 0},
        {AlphaPlacement::None, ByteOrder::Little32, 1},
    };
    const int64_t w = 61, h = 47, stride = w * 4 + 12;
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(size_t(stride * h));
    for (auto& b : bytes)
        b = uint8_t(random() % 2 ? random() % 40 : 215 + random() % 40);
    for (const auto& c : cases) {
        Grey expected(w, h);
        for (int64_t y = 0; y < h; ++y) {
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t* p = bytes.data() + y * stride + x * 4 + c.firstColourByte;
                expected.at(x, y) = uint8_t((p[0] + p[1] + p[2]) / 3);
            }
        }
        PixelBytes layout{bytes.data(), bytes.size(), 8, 32, stride, c.alpha, c.order};
        InkMap map{BytesSource(w, h, layout)};
        EXPECT_EQ(map.counts, referenceCounts(expected))
            << int(c.alpha) << " " << int(c.order) << " from byte " << c.firstColourByte;
    }
}

TEST(InkMap, ThreeAndOneBytePixelsSkipRowPadding) {
    const int64_t w = 50, h = 40;
    std::mt19937 random(11);
    for (int64_t pixelBytes : {1, 3}) {
        int64_t stride = w * pixelBytes + 5;
        std::vector<uint8_t> bytes(size_t(stride * h));
        for (auto& b : bytes)
            b = uint8_t(random() % 2 ? 0 : 255);
        Grey expected(w, h);
        for (int64_t y = 0; y < h; ++y) {
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t* p = bytes.data() + y * stride + x * pixelBytes;
                expected.at(x, y) = pixelBytes == 1 ? p[0] : uint8_t((p[0] + p[1] + p[2]) / 3);
            }
        }
        PixelBytes layout{bytes.data(), bytes.size(), 8, pixelBytes * 8, stride};
        InkMap map{BytesSource(w, h, layout)};
        EXPECT_EQ(map.counts, referenceCounts(expected)) << pixelBytes;
    }
}

TEST(InkMap, DirectPathDeclinesWhatItCannotRead) {
    const int64_t w = 20, h = 10;
    std::vector<uint8_t> bytes(size_t(w * 4 * h), 0);
    const PixelBytes exact{bytes.data(), size_t(9 * w * 4 + w * 3), 8, 24, w * 4};
    const struct {
        const char* what;
        PixelBytes layout;
        bool reads;
    } cases[] = {
        {"last row just long enough", exact, true},
        {"one byte short", {bytes.data(), exact.size - 1, 8, 24, w * 4}, false},
        {"16-bit samples", {bytes.data(), bytes.size(), 16, 32, w * 4}, false},
        {"two bytes a pixel", {bytes.data(), bytes.size(), 8, 16, w * 2}, false},
        {"one bit a pixel", {bytes.data(), bytes.size(), 1, 1, w / 8}, false},
        {"no data", {nullptr, bytes.size(), 8, 8, w}, false},
        {"negative row length", {bytes.data(), bytes.size(), 8, 8, -w}, false},
        {"absurd row length", {bytes.data(), bytes.size(), 8, 8, INT64_MAX / 2}, false},
    };
    for (const auto& c : cases) {
        InkMap map(w, h);
        EXPECT_EQ(countFromBytes(map, c.layout, w, h), c.reads) << c.what;
        if (!c.reads) {
            EXPECT_EQ(map.totalInk(), 0) << c.what;
        }
    }
    // A map of another size is never written past its end.
    InkMap small(4, 4);
    EXPECT_FALSE(countFromBytes(small, exact, w, h));
    // Declined bytes and no rendering: an empty map, no failure.
    EXPECT_EQ(InkMap(BytesSource(w, h, cases[1].layout)).totalInk(), 0);
}

TEST(UnexplainedInk, CountsInkOutsideTheLines) {
    Grey g(200, 100);
    // 2 x 11 + 1 = 23 ink pixels: a horizontal stroke 11 long, its row above and its left
    // neighbour.
    g.fill(20, 20, 11, 1, 0);
    GreySource picture(g, false);
    const Json none = Json::array();
    EXPECT_FALSE(unexplainedInk(picture, {0, 0, 100, 50}, none));
    // A dot adds 3 (itself, above and left of it): 23 - 2 + 3 = 24 with a stroke 10 long.
    g.fill(30, 20, 1, 1, 255);
    g.fill(60, 40, 1, 1, 0);
    EXPECT_TRUE(unexplainedInk(picture, {0, 0, 100, 50}, none));
    EXPECT_TRUE(unexplainedInk(picture, {10.5, 10.5, 60, 35}, none));
    // The whole-pixel rectangle is only 2 wide: nothing is ever unexplained there.
    EXPECT_FALSE(unexplainedInk(picture, {19.5, 0, 1.5, 100}, none));
    EXPECT_FALSE(unexplainedInk(picture, {0, 19.5, 200, 1}, none));
    // Ink outside the region does not count.
    EXPECT_FALSE(unexplainedInk(picture, {100, 0, 100, 100}, none));
}

TEST(UnexplainedInk, LinesWidenedByHalfTheirHeightExplainInk) {
    Grey g(800, 400);
    writeWord(g, "INK", 100, 200, 4);  // ink in x 99..167, y 199..227
    GreySource picture(g, true);
    OcrRect region{0, 150, 400, 130};
    auto line = [&](double x, double y, double w, double h) {
        return Json{{"text", "INK"}, {"box", {x / 800, y / 400, w / 800, h / 400}}};
    };
    EXPECT_TRUE(unexplainedInk(picture, region, Json::array()));
    // The recogniser's box sits tight on the glyphs; half its height around it covers the edges.
    EXPECT_FALSE(unexplainedInk(picture, region, Json::array({line(100, 200, 68, 28)})));
    // Covering only the first letter leaves the others unexplained.
    EXPECT_TRUE(unexplainedInk(picture, region, Json::array({line(100, 200, 20, 28)})));
    // Records without a usable box explain nothing; the usable one still counts.
    Json odd = Json::array({Json{{"text", "x"}}, Json{{"box", {0.1, 0.5, 0.2}}},
                            Json{{"box", "0 0 1 1"}}, Json{{"box", {0, 0, "1", 1}}}, Json(3)});
    EXPECT_TRUE(unexplainedInk(picture, region, odd));
    odd.push_back(line(100, 200, 68, 28));
    EXPECT_FALSE(unexplainedInk(picture, region, odd));
    EXPECT_TRUE(unexplainedInk(picture, region, Json("not a list")));
}

TEST(UnexplainedInk, RegionsReachingPastThePicture) {
    Grey g(100, 100);
    g.fill(90, 0, 10, 100, 0);  // a dark band at the right edge
    GreySource picture(g, false);
    // The picture's edge is no ink; the band's left edge is (99 rows x 2 columns).
    EXPECT_TRUE(unexplainedInk(picture, {80, -20, 100, 140}, Json::array()));
    EXPECT_FALSE(unexplainedInk(picture, {95, -20, 100, 140}, Json::array()));
    EXPECT_FALSE(unexplainedInk(picture, {200, 200, 50, 50}, Json::array()));
    EXPECT_FALSE(unexplainedInk(picture, {std::nan(""), 0, 50, 50}, Json::array()));
}

}  // namespace
}  // namespace tw
