// Reading fixture requests and placing their lines.
#include <gtest/gtest.h>

#include "core/request.h"
#include "ocr/ocr_fixture_request.h"

namespace tw {
namespace {

std::optional<FixtureRequest> read(const char* text) {
    // Text that does not parse and a request that is refused both come back as no value, so
    // callers cannot tell them apart.
    auto document = parseRequest(text);
    return document ? readFixtureRequest(*document) : std::nullopt;
}

TEST(FixtureRequest, RefusesWhatIsNotAnOutAndPagesOfObjects) {
    // One entry that is not an object refuses the whole request, even beside a good page.
    for (const char* text :
         {R"([])", R"({"pages":[{}]})", R"({"out":7,"pages":[{}]})", R"({"out":"a.png"})",
          R"({"out":"a.png","pages":[]})", R"({"out":"a.png","pages":{}})",
          R"({"out":"a.png","pages":[1,2]})", R"({"out":"a.png","pages":[{},"x"]})"}) {
        EXPECT_FALSE(read(text)) << text;
    }
}

TEST(FixtureRequest, DefaultsAndValuesOfTheWrongTypeCountAsAbsent) {
    // Strings of digits are not converted: "9" leaves the width at 1200 and "90" leaves the page
    // unturned.
    auto request = read(R"({"out":"a.png","pages":[{"lines":"no","kind":1,"rotate":"90"}],
                           "format":5,"w":"9","h":null,"orientation":true,"dpi":"300",
                           "password":12})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->format, "png");
    EXPECT_EQ(request->w, 1200);
    EXPECT_EQ(request->h, 800);
    EXPECT_EQ(request->orientation, 1);
    EXPECT_EQ(request->dpi, 150);
    EXPECT_FALSE(request->password);
    ASSERT_EQ(request->pages.size(), 1u);
    EXPECT_TRUE(request->pages[0].lines.empty());
    EXPECT_FALSE(request->pages[0].realText);
    EXPECT_EQ(request->pages[0].rotate, 0);
}

TEST(FixtureRequest, LinesKeepTheirValuesAndNonObjectEntriesAreLeftOut) {
    auto request = read(R"({"out":"a.pdf","format":"pdf","password":"pw","pages":[
        {"kind":"text","rotate":270,"lines":[1,{"text":"a","size":20,"x":5,"y":100,"gap":3},
        {"text":7,"size":"big"}]}]})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->password, "pw");
    const FixturePage& page = request->pages[0];
    EXPECT_TRUE(page.realText);
    EXPECT_EQ(page.rotate, 270);
    // Of three entries the bare 1 is dropped, so index 0 is the second entry of the request.
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[0].text, "a");
    EXPECT_EQ(page.lines[0].size, 20);
    EXPECT_EQ(page.lines[0].x, 5);
    EXPECT_EQ(page.lines[0].y, 100);
    EXPECT_EQ(page.lines[0].gap, 3);
    // A text of the wrong type empties the line but does not remove it.
    EXPECT_EQ(page.lines[1].text, "");
    EXPECT_EQ(page.lines[1].size, FIXTURE_TEXT_SIZE);
    // An absent y stays absent rather than 0, since 0 would pin the line to the top edge.
    EXPECT_FALSE(page.lines[1].y);
}

// Box tops below the top edge of an 800-pixel page: h - y - 1.25 x size.
double boxTop(const PlacedLine& line) {
    // y counts up from the bottom edge to the bottom of the line's box. For the first default line
    // that is 748.2, and 800 - 748.2 - 35 = 16.8.
    return 800 - line.y - 1.25 * line.size;
}

TEST(FixturePlacement, DrawnLinesFollowOneAnotherOrStandWhereAsked) {
    std::vector<FixtureLine> lines(2);
    // The second default line ends at 103.6, so this one overlaps it: a given y is kept, not
    // pushed down.
    lines.push_back({.text = "placed", .size = 20, .y = 100});
    // A gap of 0 is a value of its own and must not fall back to 0.6 x size.
    lines.push_back({.text = "after placed", .size = 20, .gap = 0});
    auto placed = placeDrawnLines(lines, 800);
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_NEAR(boxTop(placed[0]), 16.8, 1e-9);  // gap 0.6 x 28 below the top edge
    EXPECT_NEAR(boxTop(placed[1]) - boxTop(placed[0]), 51.8, 1e-9);  // 0.6 x 28 + 1.25 x 28
    EXPECT_NEAR(boxTop(placed[2]), 100, 1e-9);
    EXPECT_NEAR(boxTop(placed[3]), 125, 1e-9);  // right under the placed line's 25-pixel box
    EXPECT_EQ(placed[0].x, 40);
    EXPECT_EQ(placed[0].size, 28);
}

TEST(FixturePlacement, TextPageLinesAreInPointsAtTheResolution) {
    std::vector<FixtureLine> lines(2);
    lines[1].x = 500;  // ignored on text pages
    // 800 pixels at 150 to the inch are 384 points.
    double pageHeight = 800 * 72 / 150.0;
    auto placed = placeTextPageLines(lines, pageHeight, 150);
    ASSERT_EQ(placed.size(), 2u);
    // 28 x 72 / 150 = 13.44; gap and box then take 1.85 x 13.44 = 24.864 points per line.
    EXPECT_NEAR(placed[0].size, 13.44, 1e-9);
    EXPECT_NEAR(pageHeight - placed[0].y, 24.864, 1e-9);
    EXPECT_NEAR(placed[0].y - placed[1].y, 24.864, 1e-9);
    // Neither the given 500 (240 points) nor the default 40 (19.2 points) is used.
    EXPECT_NEAR(placed[1].x, 14.4, 1e-9);
}

TEST(FixturePlacement, TextBecomesOneLine) {
    // Each control character becomes its own space, so "\r\n" leaves two.
    EXPECT_EQ(oneLine("a\nb\r\nc\td"), "a b  c d");
    // A sequence of several bytes becomes one space. The literals are split because a following b,
    // c or d would be read as part of the hex escape.
    EXPECT_EQ(oneLine("a\xe2\x80\xa8"
                      "b\xe2\x80\xa9"
                      "c\xc2\x85"
                      "d"),
              "a b c d");
    // The dash starts with the same two bytes as two of the sequences replaced above, so only
    // whole sequences may match.
    EXPECT_EQ(oneLine("\xe2\x80\x94 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"),
              "\xe2\x80\x94 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");  // dash and Hebrew kept
}

}  // namespace
}  // namespace tw
