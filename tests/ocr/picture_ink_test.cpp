// The ink measure over pictures decoded the way the commands decode them: 8-bit pictures are read
// from their own bytes, every other format through grey renderings, and both give the same cells.
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "grey_pictures.h"
#include "ocr/picture_ink.h"
#include "support/helper_process.h"
#include "test_pictures.h"

namespace tw {
namespace {

using namespace test;
using vips::VImage;

// A picture file of `bands` interleaved samples a pixel, decoded again through the picture layer.
template <typename Sample>
platform::Picture decoded(const std::string& path, const std::vector<Sample>& samples,
                          const Grey& g, int bands, VipsInterpretation interpretation) {
    constexpr auto format = sizeof(Sample) == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
    VImage image =
        VImage::new_from_memory(const_cast<Sample*>(samples.data()),
                                samples.size() * sizeof(Sample), int(g.w), int(g.h), bands, format)
            .copy(VImage::option()->set("interpretation", interpretation));
    image.write_to_file(path.c_str());
    return openPicture(path);
}

class PictureInkTest : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(PictureInkTest, EightBitPicturesAreReadFromTheirBytesAndRenderedAlike) {
    Grey g = scribbles(700, 1100, 3);
    std::mt19937 random(5);
    std::vector<uint8_t> grey = g.px, rgb, rgba;
    for (uint8_t v : g.px) {
        // Three channels whose mean is v; alpha that the grey of the bytes ignores.
        int spread = std::min<int>({v, 255 - v, 30});
        int d = spread ? int(random() % (spread + 1)) : 0;
        rgb.insert(rgb.end(), {uint8_t(v - d), uint8_t(v + d), v});
        rgba.insert(rgba.end(), {v, v, v, 255});
    }
    const struct {
        const char* name;
        platform::Picture picture;
        int64_t bitsPerPixel;
    } cases[] = {
        {"grey", decoded(dir / "grey.png", grey, g, 1, VIPS_INTERPRETATION_B_W), 8},
        {"rgb", decoded(dir / "rgb.png", rgb, g, 3, VIPS_INTERPRETATION_sRGB), 24},
        {"rgba", decoded(dir / "rgba.png", rgba, g, 4, VIPS_INTERPRETATION_sRGB), 32},
    };
    auto expected = referenceCounts(g);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureInk source(c.picture);
        auto bytes = source.pixelBytes();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->bitsPerPixel, c.bitsPerPixel);
        InkMap direct(source);
        InkMap rendered(source.width(), source.height());
        countRendered(rendered, source);
        EXPECT_EQ(direct.counts, expected);
        EXPECT_EQ(rendered.counts, expected);
    }
}

// The decoder hands 16-bit and CMYK pictures over as 8-bit colour; grey with alpha keeps two bands
// and is rendered. Whichever way, the ink is where the text is.
TEST_F(PictureInkTest, SixteenBitCmykAndAlphaPicturesGiveTheirInk) {
    Grey g(300, 200);
    writeWord(g, "INK", 40, 60, 4);
    auto expected = referenceCounts(g);
    const OcrRect word{36, 56, 80, 36};

    std::vector<uint16_t> rgb16, grey16;
    for (uint8_t v : g.px) {
        rgb16.insert(rgb16.end(), {uint16_t(v * 257), uint16_t(v * 257), uint16_t(v * 257)});
        grey16.push_back(uint16_t(v * 257));
    }
    // Ink printed in black only (the K band).
    std::vector<uint8_t> cmyk;
    for (uint8_t v : g.px)
        cmyk.insert(cmyk.end(), {0, 0, 0, uint8_t(255 - v)});
    // Grey with alpha, drawn over white: the dark pixels of the transparent right part are no ink.
    std::vector<uint8_t> greyAlpha;
    for (int64_t i = 0; i < g.w * g.h; ++i)
        greyAlpha.insert(greyAlpha.end(), {g.px[size_t(i)], uint8_t(i % g.w < 100 ? 255 : 0)});

    auto rgbWide = decoded(dir / "rgb16.png", rgb16, g, 3, VIPS_INTERPRETATION_RGB16);
    auto greyWide = decoded(dir / "grey16.pgm", grey16, g, 1, VIPS_INTERPRETATION_GREY16);
    for (auto* picture : {&rgbWide, &greyWide})
        EXPECT_EQ(InkMap(PictureInk(*picture)).counts, expected);

    auto printed = decoded(dir / "cmyk.tif", cmyk, g, 4, VIPS_INTERPRETATION_CMYK);
    InkMap printedMap{PictureInk(printed)};
    EXPECT_GE(printedMap.ink(word), OCR_INK_MIN);
    EXPECT_EQ(printedMap.ink(word), printedMap.totalInk());

    auto faded = decoded(dir / "alpha.png", greyAlpha, g, 2, VIPS_INTERPRETATION_B_W);
    PictureInk fadedInk(faded);
    EXPECT_FALSE(fadedInk.pixelBytes());
    InkMap fadedMap(fadedInk);
    EXPECT_GT(fadedMap.ink({0, 0, 96, 200}), OCR_INK_MIN);
    EXPECT_EQ(fadedMap.ink({112, 0, 188, 200}), 0);
}

}  // namespace
}  // namespace tw
