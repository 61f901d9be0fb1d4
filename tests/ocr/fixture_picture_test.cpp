// Picture fixtures, read back by vips, exiftool and tesseract.
#include <algorithm>

#include <gtest/gtest.h>

#include "fixture_support.h"
#include "support/edit_distance.h"

namespace tw::test {
namespace {

using namespace fixture;

TEST(FixturePicture, DefaultRequestIsAWhitePngWithTheLineInItsBox) {
    TempDir dir;
    std::string path = dir / "page.png";
    // List(...) keeps the pages a JSON array, since bare braces can become an object. The check is
    // fatal because every reader below needs the file to exist.
    ASSERT_EQ(make({{"out", path}, {"pages", List({page({"Hello"})})}}), OK);
    EXPECT_EQ(header(path, "vips-loader"), "pngload");
    EXPECT_EQ(header(path, "width"), "1200");
    EXPECT_EQ(header(path, "height"), "800");
    EXPECT_EQ(header(path, "bands"), "3");
    // The tag is expected even for an unturned page; a picture without one would read as an empty
    // string here.
    EXPECT_EQ(exifOrientation(path), "1");
    // The line box: top 16.8 pixels down (gap 0.6 x 28), 35 high (1.25 x 28), left edge at 40.
    Ink box = ink(path);
    EXPECT_GE(box.top, 16);
    // The box runs from 16.8 to 51.8 pixels, so ink, measured in whole pixels, may touch rows from
    // 16 up to an end of 52.
    EXPECT_LE(box.bottom(), 17 + 35);
    EXPECT_GE(box.height, 20);  // 28-pixel type: a capital is about 20 pixels high
    EXPECT_GE(box.left, 40);
    // Five pixels leave room for the blank margin a glyph carries on its left side.
    EXPECT_LE(box.left, 40 + 5);
    EXPECT_EQ(std::stod(peer({"vips", "min", path})), 0);  // black type
}

TEST(FixturePicture, LinesFollowOneAnotherAndStandWhereAsked) {
    TempDir dir;
    auto draw = [&](const std::string& name, const List& lines) {
        std::string path = dir / name;
        // A fatal ASSERT needs a function returning void, and this lambda returns the ink box, so
        // a failed reply is only recorded and drawing goes on.
        EXPECT_EQ(make({{"out", path}, {"pages", List{{{"lines", lines}}}}}), OK);
        return ink(path);
    };
    Json h = {{"text", "HHHH"}};
    // A second line of size 28 sits 0.6 x 28 + 1.25 x 28 = 51.8 pixels under the first.
    Ink one = draw("one.png", {h});
    Ink two = draw("two.png", {h, h});
    // The ink box of two.png spans both lines, so its bottom belongs to the second one. Ink edges
    // are whole pixels while the step is 51.8, so a measured 51 or 52 must both pass.
    EXPECT_NEAR(two.bottom() - one.bottom(), 51.8, 1.01);
    EXPECT_EQ(two.top, one.top);
    // A line with "y" 100 has its box 100 pixels lower than one with "y" 0.
    Ink top = draw("top.png", {{{"text", "HHHH"}, {"size", 20}, {"y", 0}}});
    Ink lower = draw("lower.png", {{{"text", "HHHH"}, {"size", 20}, {"y", 100}}});
    // A shift of 100 whole pixels leaves the glyphs at the same fraction of a pixel, so this can
    // be exact where the 51.8 step cannot.
    EXPECT_EQ(lower.top - top.top, 100);
    EXPECT_GE(top.top, 0);
    EXPECT_LE(top.bottom(), 25);  // inside its 1.25 x 20 box
    // "x" moves the left edge; "gap" the space above a following line.
    Ink right = draw("right.png", {{{"text", "HHHH"}, {"x", 300}}});
    // The default left edge is 40, and 300 - 40 = 260. Using the same text in both pictures
    // cancels the glyph's own margin.
    EXPECT_EQ(right.left - one.left, 260);
    Ink gapped = draw("gapped.png", {h, {{"text", "HHHH"}, {"gap", 100}}});
    // The given gap replaces the default 16.8 instead of adding to it: 100 plus the 35-pixel box
    // of size 28.
    EXPECT_NEAR(gapped.bottom() - one.bottom(), 100 + 35, 1.01);
}

TEST(FixturePicture, FormatsAreWhatTheirReadersExpect) {
    struct Case {
        const char* format;
        const char* loader;
    };
    const Case cases[] = {{"png", "pngload"},
                          {"jpeg", "jpegload"},
                          {"tiff", "tiffload"},
                          {"gif", "gifload"},
                          {"heic", "heifload"}};
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir / (std::string("page.") + c.format);
        // Two pages are asked of every format, though only the TIFF is expected to report both.
        // pageCount also answers 1 when a file has no page field, which covers the single-picture
        // formats.
        ASSERT_EQ(make({{"out", path},
                        {"format", c.format},
                        {"w", 320},
                        {"h", 200},
                        {"pages", List({page({"Format"}), page({"Second"})})}}),
                  OK)
            << c.format;
        EXPECT_EQ(header(path, "vips-loader"), c.loader);
        EXPECT_EQ(header(path, "width"), "320") << c.format;
        EXPECT_EQ(pageCount(path), std::string(c.format) == "tiff" ? 2 : 1) << c.format;
    }
    // This reads the JPEG left in the folder by the loop above. exiftool estimates the quality
    // from the file's quantization tables, so it tells how the picture was compressed, not how it
    // looks.
    EXPECT_EQ(peer({"exiftool", "-s3", "-JPEGQualityEstimate", dir / "page.jpeg"}), "92");
}

TEST(FixturePicture, MultiPageTiffHoldsEachPageInOrder) {
    TempDir dir;
    std::string tiff = dir / "pages.tiff", first = dir / "first.png", third = dir / "third.png";
    // The empty page sits in the middle so that a skipped or swapped page would show up in the
    // comparisons below.
    List pages = {page({"First page"}), page({}), page({"Third page", "has two lines"})};
    ASSERT_EQ(make({{"out", tiff}, {"format", "tiff"}, {"pages", pages}}), OK);
    ASSERT_EQ(make({{"out", first}, {"pages", List{pages[0]}}}), OK);
    ASSERT_EQ(make({{"out", third}, {"pages", List{pages[2]}}}), OK);
    EXPECT_EQ(pageCount(tiff), 3);
    // The suffix is a vips loader option that picks one page, counted from 0. Both formats must be
    // lossless for a largest difference of 0, which means that every sample agrees.
    EXPECT_EQ(difference(tiff + "[page=0]", first, dir).largest, 0);
    // A page without lines is blank.
    EXPECT_EQ(std::stod(peer({"vips", "min", tiff + "[page=1]"})), 255);
    EXPECT_EQ(difference(tiff + "[page=2]", third, dir).largest, 0);
}

// The stored pixels are turned and tagged so that a reader applying the tag (vips autorot) shows
// exactly the upright page: every orientation in TIFF, the EXIF blocks of PNG and JPEG once each.
TEST(FixturePicture, StoredOrientationShowsUprightInReaders) {
    struct Case {
        const char* format;
        int orientation;
    };
    const Case cases[] = {{"tiff", 1}, {"tiff", 2}, {"tiff", 3}, {"tiff", 4}, {"tiff", 5},
                          {"tiff", 6}, {"tiff", 7}, {"tiff", 8}, {"png", 6},  {"jpeg", 8}};
    TempDir dir;
    List lines = {page({"Orientation test", "second line"})};
    std::string upright = dir / "upright.tiff";
    // No orientation is given, so this file is stored as drawn and serves as the reference for
    // every case.
    ASSERT_EQ(make({{"out", upright}, {"format", "tiff"}, {"pages", lines}}), OK);
    // With -T exiftool prints one row per file, and -n makes it the bare number. Collecting the
    // paths lets a single run read all tags, in the order the files were added.
    std::vector<std::string> exiftool = {"exiftool", "-q", "-T", "-n", "-Orientation"};
    std::string tags;
    for (const auto& [format, orientation] : cases) {
        std::string name = std::to_string(orientation) + "." + format;
        // The turned-back copy goes to the vips format, which stores pixels without loss, so that
        // saving it adds no difference of its own.
        std::string path = dir / name, shown = dir / ("shown" + name + ".v");
        ASSERT_EQ(make({{"out", path},
                        {"format", format},
                        {"orientation", orientation},
                        {"pages", lines}}),
                  OK);
        // Orientations 5 to 8 involve a quarter turn, so the 1200 by 800 page is stored 800 wide;
        // 1 to 4 keep the width.
        bool quarter = orientation >= 5;
        EXPECT_EQ(header(path, "width"), quarter ? "800" : "1200") << name;
        exiftool.push_back(path);
        tags += std::to_string(orientation) + "\n";
        peer({"vips", "autorot", path, shown});
        EXPECT_EQ(header(shown, "width"), "1200") << name;
        Difference diff = difference(shown, upright, dir);
        // JPEG loses detail, and single pixels near glyph edges may be far off, so only the mean
        // is bounded.
        if (std::string(format) == "jpeg") {
            EXPECT_LT(diff.mean, 1.5) << name;
        } else {
            EXPECT_EQ(diff.largest, 0) << name;
        }
    }
    // peer strips the trailing line feed, which is put back to match the one after the last
    // expected tag.
    EXPECT_EQ(peer(exiftool) + "\n", tags);
}

TEST(FixturePicture, HeicCarriesItsOrientationForHeifReaders) {
    TempDir dir;
    List lines = {page({"Orientation test"})};
    std::string upright = dir / "upright.heic", turned = dir / "turned.heic";
    ASSERT_EQ(make({{"out", upright}, {"format", "heic"}, {"pages", lines}}), OK);
    ASSERT_EQ(make({{"out", turned}, {"format", "heic"}, {"orientation", 6}, {"pages", lines}}),
              OK);
    EXPECT_EQ(exifOrientation(turned), "6");
    // libheif applies the HEIF rotation box on decoding: the page comes out upright.
    EXPECT_EQ(header(turned, "width"), "1200");
    // The two files are compressed separately from differently turned pixels, so they agree only
    // closely, not exactly.
    EXPECT_LT(difference(turned, upright, dir).mean, 1.0);
}

TEST(FixturePicture, GifHasNoPlaceForTheOrientation) {
    TempDir dir;
    std::string path = dir / "turned.gif";
    ASSERT_EQ(make({{"out", path},
                    {"format", "gif"},
                    {"orientation", 6},
                    {"pages", List({page({"Sideways"})})}}),
              OK);
    EXPECT_EQ(header(path, "width"), "800");  // stored turned, and nothing says so
    EXPECT_EQ(exifOrientation(path), "");
}

// Lines of text without their blank lines, joined by line feeds.
std::string textLines(const std::string& text) {
    std::string result, line;
    // The added line feed closes a last line that has none; otherwise its text would be lost.
    for (char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        // Lines of only spaces, form feeds and carriage returns are dropped too, as tesseract ends
        // a page with a form feed. For example "a\n\n b\n\f" becomes "a\n b\n"; the indent of a
        // kept line stays.
        if (line.find_first_not_of(" \f\r") != std::string::npos) result += line + "\n";
        line.clear();
    }
    return result;
}

TEST(FixturePicture, TesseractReadsTheDefaultFixture) {
    const std::vector<std::string> texts = {
        "The quick brown fox jumps over the lazy dog.",
        "Pack my box with five dozen liquor jugs 1234.",
        "Sphinx of black quartz, judge my vow!",
        "How vexingly quick daft zebras jump 567.",
        "Bright vixens jump; dozy fowl quack.",
        "Waltz, bad nymph, for quick jigs vex 890.",
        "Jackdaws love my big sphinx of quartz.",
        "The five boxing wizards jump quickly.",
        "Crazy Fredrick bought many very exquisite opal jewels.",
        "We promptly judged antique ivory buckles for the prize."};
    TempDir dir;
    std::string path = dir / "text.png";
    // Ten lines at 51.8 pixels each end at 518, well inside the 800-pixel page.
    ASSERT_EQ(make({{"out", path}, {"pages", List({page(texts)})}}), OK);
    std::string expected;
    for (const auto& text : texts)
        expected += text + "\n";
    // The "-" sends the text to standard output, and the variable holds tesseract's OpenMP code to
    // one thread.
    auto run = runPeer({"tesseract", path, "-"}, {.env = {{"OMP_THREAD_LIMIT", "1"}}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string read = textLines(run.out);
    // The expected text is 437 characters with its line feeds, so 8 edits pass and 9 fail.
    double errors = static_cast<double>(editDistance(read, expected)) / expected.size();
    EXPECT_LE(errors, 0.02) << read;
}

}  // namespace
}  // namespace tw::test
