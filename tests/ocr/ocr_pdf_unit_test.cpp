// The pieces of the PDF command: the page list, the options, the rendering size with its pixel cap
// and the reduced copy of a large page.
#include <cmath>

#include <gtest/gtest.h>

#include "fake_recognizer.h"
#include "ocr/ocr_pdf.h"
#include "ocr/recognize.h"
#include "pdf_documents.h"
#include "support/helper_process.h"
#include "test_pictures.h"

namespace tw {
namespace {

using namespace test;
using pdf::HandPage;
using platform::PdfDocument;
using Pages = std::vector<int64_t>;

// Pages keep the order in which they are first named, and repeats are dropped: "3,1-2,2" gives 3,
// 1, 2. A range is cut to the document's three pages, so an end of 1000 or of the largest signed
// 64-bit number still gives 1, 2, 3. An end too large for 64 bits counts as not written, which
// leaves page 1 alone, much as "-2" gives just page 2. A backward range selects nothing.
TEST(PageList, ReadsItemsAndRangesInOrderOfFirstAppearance) {
    const struct {
        std::optional<std::string> text;
        Pages pages;
    } cases[] = {
        {std::nullopt, {1, 2, 3}},
        {"", {1, 2, 3}},
        {"3,1-2,2", {3, 1, 2}},
        {"5-3", {}},
        {"2-2", {2}},
        {"-2", {2}},
        {"1-2-3", {1, 2}},
        {"a-3", {3}},
        {"0,1", {1}},
        {"1-1000", {1, 2, 3}},
        {" ", {}},
        {",,,", {}},
        {"-", {}},
        {"9999999999999999999999", {}},
        {"1-9999999999999999999999", {1}},
        {" 2 ,\t3\t", {2, 3}},
        {"+2", {2}},
        {"2.5", {}},
        {"3,3,3", {3}},
        {"4", {}},
        {"-5--1", {}},
        {"1-9223372036854775807", {1, 2, 3}},
        {"-9223372036854775808", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        // An absent list and an empty one select the whole document, while text made only of
        // blanks or commas selects no page.
        EXPECT_EQ(parsePageList(c.text, 3), c.pages);
    }
}

// With zero pages, selecting the whole document gives an empty list, and page 1 is already past
// the end.
TEST(PageList, ADocumentWithoutPagesSelectsNothing) {
    EXPECT_EQ(parsePageList(std::nullopt, 0), Pages{});
    EXPECT_EQ(parsePageList("1", 0), Pages{});
}

// A resolution outside 72 to 400 moves to the nearer limit: 1e9 becomes 400 and -1 becomes 72.
// Text that does not parse, nan among it, and an option with no value after it fall back to the
// defaults, 200 dpi and 120 seconds.
TEST(OcrPdfOptions, DefaultsClampsAndValuesThatDoNotParse) {
    const struct {
        std::vector<std::string> options;
        double dpi;
        double timeout;
    } cases[] = {
        {{}, 200, 120},
        {{"--dpi", "0"}, 72, 120},
        {{"--dpi", "-1"}, 72, 120},
        {{"--dpi", "abc"}, 200, 120},
        {{"--dpi", "1e9"}, 400, 120},
        {{"--dpi", "1000"}, 400, 120},
        {{"--dpi", "10"}, 72, 120},
        {{"--dpi", "300"}, 300, 120},
        {{"--dpi", "nan"}, 200, 120},
        {{"--dpi"}, 200, 120},
        {{"--timeout", "2.5"}, 200, 2.5},
        {{"--timeout", "abc"}, 200, 120},
    };
    for (const auto& c : cases) {
        Args list = {"ocr-pdf", "file.pdf"};
        list.insert(list.end(), c.options.begin(), c.options.end());
        auto options = ocrPdfOptions(list);
        SCOPED_TRACE(::testing::PrintToString(c.options));
        // Ends the test when no options come back, because the checks below dereference them.
        ASSERT_TRUE(options);
        EXPECT_EQ(options->path, "file.pdf");
        EXPECT_EQ(options->dpi, c.dpi);
        EXPECT_EQ(options->timeout, c.timeout);
        EXPECT_FALSE(options->background);
        EXPECT_FALSE(options->wholeOnly);
    }
    auto options =
        ocrPdfOptions({"ocr-pdf", "f.pdf", "--pages", "2-3", "--whole-only", "--background"});
    EXPECT_EQ(options->pages, "2-3");
    EXPECT_TRUE(options->wholeOnly);
    EXPECT_TRUE(options->background);
    // A trailing --pages leaves the list absent, which parsePageList reads as the whole document.
    // Without a file path there are no options at all.
    EXPECT_FALSE(ocrPdfOptions({"ocr-pdf", "f.pdf", "--pages"})->pages);
    EXPECT_FALSE(ocrPdfOptions({"ocr-pdf"}));
}

class RenderPdfPage : public ::testing::Test {
  protected:
    TempDir dir;

    // One page with these dictionary entries, opened.
    platform::PdfPage page(const std::string& entries, const std::string& content = "") {
        // The counter gives each page its own file, so a test can hold several pages without one
        // overwriting another.
        std::string path = dir / ("page" + std::to_string(++count_) + ".pdf");
        writeFile(path, pdf::handPdf({HandPage{entries, content}}));
        // The opened document is local to this function, so the tests rely on the returned page
        // staying usable after it is gone.
        auto opening = PdfDocument::open(path);
        auto* document = std::get_if<PdfDocument>(&opening);
        EXPECT_TRUE(document);
        auto result = document->page(0);
        EXPECT_TRUE(result);
        return *result;
    }

  private:
    int count_ = 0;
};

// A page is drawn at dpi / 72 pixels a point unless that passes 64 million pixels. The 14400-point
// square at 200 dpi would be 40000 pixels a side; the cap brings it to 8000, and the resolution
// reported is the resulting 40, not the 200 asked for. The crop box sets the size when there is
// one: 100 by 50 points at 144 dpi give 200 by 100 pixels.
TEST_F(RenderPdfPage, CanvasSizesAndDeclaredResolution) {
    const struct {
        std::string entries;
        double dpi;
        int64_t width, height;
        double resolution;
    } cases[] = {
        // US letter at the default resolution.
        {"/MediaBox [0 0 612 792]", 200, 1700, 2200, 200},
        // 4400 pixels exceed 3000, but the cap (about 11.49 pixels a point) is above 400/72.
        {"/MediaBox [0 0 612 792]", 400, 3400, 4400, 400},
        {"/MediaBox [0 0 612 792] /Rotate 90", 200, 2200, 1700, 200},
        {"/MediaBox [0 0 612 792] /Rotate 270", 72, 792, 612, 72},
        // Sizes that are not whole pixels round up.
        {"/MediaBox [0 0 100.2 50.1]", 72, 101, 51, 72},
        {"/MediaBox [0 0 612 792] /CropBox [10.5 20 110.5 70]", 144, 200, 100, 144},
        // A page of 200 by 200 inches renders at the resolution that keeps 64 million pixels.
        {"/MediaBox [0 0 14400 14400]", 200, 8000, 8000, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries + " at " + std::to_string(c.dpi));
        auto rendering = renderPdfPage(page(c.entries), c.dpi);
        ASSERT_TRUE(rendering);
        EXPECT_EQ(rendering->width(), c.width);
        EXPECT_EQ(rendering->height(), c.height);
        EXPECT_NEAR(rendering->resolution(), c.resolution, 1e-9);
    }
}

TEST_F(RenderPdfPage, PagesWithoutAreaOrPastAnyCanvasAreRefused) {
    // The long strip covers 10 million square points, so the cap allows about 2.53 pixels a point.
    // Its 0.1 points of height then come to a quarter of a pixel.
    const char* refused[] = {
        "/MediaBox [0 0 612 792] /CropBox [10 10 10 500]",  // no width
        "/MediaBox [0 0 612 792] /CropBox [10 10 300 10]",  // no height
        // At the capped scale less than a pixel high: drawn a pixel high it would be 250 million
        // pixels long.
        "/MediaBox [0 0 100000000 0.1]",
    };
    for (const char* entries : refused) {
        SCOPED_TRACE(entries);
        EXPECT_FALSE(renderPdfPage(page(entries), 200));
    }
}

TEST_F(RenderPdfPage, TheRenderingShowsThePage) {
    // PDF measures y upwards from the bottom, so a box from y 50 to 100 fills the upper half of
    // this page.
    auto rendering = renderPdfPage(page("/MediaBox [0 0 200 100]", pdf::blackBox(0, 50, 100, 50)),
                                   144);  // 400 by 200 pixels, the top-left quarter black
    ASSERT_TRUE(rendering);
    const auto& raster = rendering->recognizerPixels();
    ASSERT_EQ(raster.bytesPerPixel, 1);
    // Rows are reached through the stride, which need not equal the width. The samples lie inside
    // the black quarter, below it and to its right, so a flipped or mirrored page would fail.
    EXPECT_EQ(raster.data[size_t(50) * raster.stride + 50], 0);
    EXPECT_EQ(raster.data[size_t(150) * raster.stride + 50], 255);
    EXPECT_EQ(raster.data[size_t(50) * raster.stride + 300], 255);
}

// What the recogniser is told: the resolution of the pixels it reads, whole, cropped or redrawn.
TEST_F(RenderPdfPage, TheRecogniserIsToldTheResolutionOfWhatItReads) {
    // This page is 1700 by 2200 pixels. Cropping leaves the scale of the pixels alone, so 200
    // stands; redrawing at 850 by 1100 halves it to 100.
    auto rendering = renderPdfPage(page("/MediaBox [0 0 612 792]"), 200);
    ASSERT_TRUE(rendering);
    FakeRecognizer recognizer;
    recognizeRegion(*rendering, std::nullopt, 0, recognizer);
    recognizeRegion(*rendering->cropped({0, 0, 500, 500}), std::nullopt, 0, recognizer);
    recognizeRegion(*rendering->drawnOnWhite(850, 1100), std::nullopt, 0, recognizer);
    recognizeRegion(whitePicture(dir.path(), 100, 100), std::nullopt, 0, recognizer);
    ASSERT_EQ(recognizer.calls.size(), 4u);
    EXPECT_EQ(recognizer.calls[0].request.sourceResolution, 200);
    EXPECT_EQ(recognizer.calls[1].request.sourceResolution, 200);
    EXPECT_EQ(recognizer.calls[2].request.sourceResolution, 100);
    EXPECT_EQ(recognizer.calls[3].request.sourceResolution, 0) << "a decoded picture states none";
}

TEST_F(RenderPdfPage, ScaledDown) {
    // At 400 dpi the page is 3400 by 4400 pixels. Bringing the longer side to 4200 makes the width
    // 3245.45, kept as 3245, and the resolution about 381.8.
    auto letter = renderPdfPage(page("/MediaBox [0 0 612 792]"), 400);
    ASSERT_TRUE(letter);
    auto copy = scaledDown(*letter, OCR_PDF_MAX_SIDE);
    EXPECT_EQ(copy.width(), 3245);
    EXPECT_EQ(copy.height(), 4200);
    EXPECT_EQ(copy.recognizerPixels().bytesPerPixel, 1);
    EXPECT_NEAR(copy.resolution(), 400.0 * 4200 / 4400, 1e-9);
    // 612 by 792 already fits the limit, so the copy is not enlarged.
    auto small = renderPdfPage(page("/MediaBox [0 0 612 792]"), 72);
    EXPECT_EQ(scaledDown(*small, OCR_PDF_MAX_SIDE).width(), 612);
    // A strip keeps at least one pixel across.
    auto strip = renderPdfPage(page("/MediaBox [0 0 5000 1]"), 72);
    ASSERT_TRUE(strip);
    // Dividing by 50 would leave the strip 0.02 of a pixel high.
    auto thin = scaledDown(*strip, 100);
    EXPECT_EQ(thin.width(), 100);
    EXPECT_EQ(thin.height(), 1);
}

}  // namespace
}  // namespace tw
