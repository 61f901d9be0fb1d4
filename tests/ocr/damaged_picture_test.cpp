// Pictures the recognition commands meet in the wild: files cut short, and TIFFs of more pages
// than a reader usually sees.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/picture/picture.h"
#include "support/helper_process.h"
#include "test_pictures.h"

namespace tw {
namespace {

using namespace test;
using vips::VImage;

Json ocr(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"ocr"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunResult result = runHelper(all);
    EXPECT_EQ(result.status, 0);
    auto lines = result.json();
    EXPECT_EQ(lines.size(), 1u) << result.out;
    return lines.empty() ? Json() : lines[0];
}

// Twelve numbered lines, so that a line read twice shows.
std::vector<PrintedLine> twelveLines() {
    std::vector<PrintedLine> lines;
    for (int i = 0; i < 12; ++i) {
        lines.push_back({"Line number " + std::to_string(i) + " of the page", 40, 30 + 60 * i});
    }
    return lines;
}

// Every row of `damaged` either equals that row of `whole` or is plain white: nothing is made up.
// Returns how many rows equal a row of `whole` that holds ink.
int64_t checkRowsAreOriginalOrWhite(const platform::Picture& damaged,
                                    const platform::Picture& whole) {
    const platform::Raster& got = damaged.recognizerPixels();
    const platform::Raster& want = whole.recognizerPixels();
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.bytesPerPixel, want.bytesPerPixel);
    int64_t inkedOriginal = 0;
    size_t rowBytes = size_t(got.width) * size_t(got.bytesPerPixel);
    for (int64_t y = 0; y < std::min(got.height, want.height); ++y) {
        std::string row(reinterpret_cast<const char*>(got.data) + size_t(y) * got.stride, rowBytes);
        std::string original(reinterpret_cast<const char*>(want.data) + size_t(y) * want.stride,
                             rowBytes);
        bool white = row.find_first_not_of('\xff') == std::string::npos;
        bool inked = original.find_first_not_of('\xff') != std::string::npos;
        EXPECT_TRUE(row == original || white) << "row " << y << " is neither the file's nor white";
        if (row == original && inked) ++inkedOriginal;
    }
    return inkedOriginal;
}

TEST(DamagedPictures, ATruncatedPngShowsWhiteWhereItsDataEnds) {
    TempDir dir;
    std::string whole = dir / "whole.png", cut = dir / "cut.png";
    // No compression: each row's bytes lie at a known place in the file, so the cut falls in the
    // ninth line of text whatever the encoder's version.
    textImage(1000, 760, twelveLines(), 28)
        .pngsave(whole.c_str(), VImage::option()->set("compression", 0));
    std::string bytes = readFile(whole);
    writeFile(cut, bytes.substr(0, bytes.size() * 9 / 12));

    auto source = platform::ImageSource::open(cut);
    ASSERT_TRUE(source);
    auto damaged = source->thumbnail(0, std::nullopt);
    ASSERT_TRUE(damaged);
    int64_t kept = checkRowsAreOriginalOrWhite(*damaged, openPicture(whole));
    EXPECT_GT(kept, 100);  // the lines before the cut are there

    // The recogniser then reads each line before the cut once, in order, and nothing after it.
    Json reply = ocr({cut});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    std::vector<int> numbers;
    for (const Json& line : reply["lines"]) {
        int number = -1;
        std::string text = line["text"];
        if (std::sscanf(text.c_str(), "Line number %d", &number) == 1) numbers.push_back(number);
    }
    std::vector<int> firstLines;
    for (int i = 0; i < static_cast<int>(numbers.size()); ++i)
        firstLines.push_back(i);
    EXPECT_EQ(numbers, firstLines) << reply["lines"].dump();
    EXPECT_GE(numbers.size(), 7u);
    EXPECT_LE(numbers.size(), 9u);
}

TEST(DamagedPictures, APngCutInItsHeaderOrFirstRowsIsAllWhite) {
    TempDir dir;
    std::string whole = dir / "whole.png";
    textImage(600, 200, {{"Nothing of this shows", 20, 80}}, 28).write_to_file(whole.c_str());
    std::string bytes = readFile(whole);
    for (size_t keep : {bytes.size() / 2, size_t(120)}) {
        SCOPED_TRACE(keep);
        std::string cut = dir / "cut.png";
        writeFile(cut, bytes.substr(0, keep));
        auto source = platform::ImageSource::open(cut);
        ASSERT_TRUE(source);
        auto damaged = source->thumbnail(0, std::nullopt);
        ASSERT_TRUE(damaged);
        EXPECT_EQ(checkRowsAreOriginalOrWhite(*damaged, openPicture(whole)), 0);
        EXPECT_EQ(ocr({cut})["lines"], Json::array());
    }
}

TEST(DamagedPictures, ATiffOfTenThousandPagesReadsItsLastPage) {
    TempDir dir;
    std::string path = dir / "pages.tif";
    constexpr int PAGES = 10000, PAGE_HEIGHT = 100;
    VImage blankPages = VImage::black(700, (PAGES - 1) * PAGE_HEIGHT) + 255;
    VImage last = textImage(700, PAGE_HEIGHT, {{"The last page holds this text", 20, 30}}, 28);
    blankPages.cast(VIPS_FORMAT_UCHAR)
        .join(last, VIPS_DIRECTION_VERTICAL)
        .tiffsave(path.c_str(), VImage::option()
                                    ->set("page_height", PAGE_HEIGHT)
                                    ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));

    Json reply = ocr({path, "--page", "9999"});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["pages"], PAGES);
    EXPECT_EQ(reply["page"], PAGES - 1);
    ASSERT_EQ(reply["lines"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["lines"][0]["text"], "The last page holds this text");
}

}  // namespace
}  // namespace tw
