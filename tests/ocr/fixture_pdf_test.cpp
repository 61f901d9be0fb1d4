// PDF fixtures, read back by poppler's pdfinfo, pdftotext and pdftoppm.
#include <gtest/gtest.h>

#include <regex>

#include "fixture_support.h"

namespace tw::test {
namespace {

using namespace fixture;

// Makes PDFs with the fixture command and judges them by what poppler's tools report, so the
// writer is checked by independent readers. pdf() builds the basic request, tests add keys such as
// "dpi" or "password", and make() runs it. The file is then read through info() for sizes,
// rotation and encryption, through words() for the positions of text, or through pdftoppm for its
// look. Two kinds of page are covered: drawn pages, which are pictures without text, and "text"
// pages, whose words can be extracted.
std::string info(const std::string& path, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {"pdfinfo"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    return peer(argv);
}

Json pdf(const std::string& path, const List& pages) {
    return {{"out", path}, {"format", "pdf"}, {"pages", pages}};
}

// A page measures pixels / dpi x 72 points: 1200 x 800 pixels give 576 x 384 points at 150 dpi and
// half of that, 288 x 192, at 300.
TEST(FixturePdf, PageSizeFollowsTheResolution) {
    TempDir dir;
    ASSERT_EQ(make(pdf(dir / "150.pdf", {page({"a"})})), OK);
    Json at300 = pdf(dir / "300.pdf", {page({"a"}), page({"b"})});
    at300["dpi"] = 300;
    at300["orientation"] = 9;  // pictures only: a PDF ignores it
    ASSERT_EQ(make(at300), OK);
    EXPECT_NE(info(dir / "150.pdf").find("Page size:       576 x 384 pts"), std::string::npos);
    // Given a page range, pdfinfo prints a size line for each page, which the check on page 2
    // relies on.
    std::string pages300 = info(dir / "300.pdf", {"-f", "1", "-l", "2"});
    EXPECT_NE(pages300.find("Pages:           2"), std::string::npos);
    EXPECT_NE(pages300.find("Page    2 size:  288 x 192 pts"), std::string::npos);
}

TEST(FixturePdf, PasswordIsNeededToOpen) {
    TempDir dir;
    std::string path = dir / "locked.pdf";
    Json request = pdf(path, {{{"kind", "text"}, {"lines", List{{{"text", "Locked words"}}}}}});
    request["password"] = "open sesame";
    ASSERT_EQ(make(request), OK);
    auto refused = runPeer({"pdftotext", path, "-"});
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.out, "");
    // A piece of the real password must not open the document either.
    auto wrong = runPeer({"pdftotext", "-upw", "sesame", path, "-"});
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(peer({"pdftotext", "-upw", "open sesame", path, "-"}).find("Locked words"),
              std::string::npos);
    EXPECT_NE(info(path, {"-upw", "open sesame"}).find("AES-256"), std::string::npos);
}

// Turns are reduced to the range from 0 to 270: -90 becomes 270, and 540 less a full turn becomes
// 180. The second page has no "rotate" and stays at 0.
TEST(FixturePdf, PagesShowTheirRotation) {
    TempDir dir;
    std::string path = dir / "turned.pdf";
    List pages = {page({"one"}), page({"two"}), page({"three"}), page({"four"})};
    pages[0]["rotate"] = 90;
    pages[2]["rotate"] = -90;  // a quarter turn the other way
    pages[3]["rotate"] = 540;  // one and a half turns
    Json request = pdf(path, pages);
    request["password"] = "pw";  // rotating keeps the document locked
    ASSERT_EQ(make(request), OK);
    std::string pagesInfo = info(path, {"-upw", "pw", "-f", "1", "-l", "4"});
    EXPECT_NE(pagesInfo.find("Page    1 rot:   90"), std::string::npos) << pagesInfo;
    EXPECT_NE(pagesInfo.find("Page    2 rot:   0"), std::string::npos);
    EXPECT_NE(pagesInfo.find("Page    3 rot:   270"), std::string::npos);
    EXPECT_NE(pagesInfo.find("Page    4 rot:   180"), std::string::npos);
    // Without the password even pdfinfo must fail, which shows that the rotated document is still
    // encrypted.
    EXPECT_NE(runPeer({"pdfinfo", path}).status, 0);
}

// Positions are in points from the top left corner of the page, so yMax is the lower edge of the
// word's box.
struct Word {
    double xMin = 0, yMax = 0;
    std::string text;
};

std::vector<Word> words(const std::string& path) {
    std::string html = peer({"pdftotext", "-bbox", path, "-"});
    // Captures only xMin, yMax and the text; the other two numbers are matched but dropped.
    // Entities in the text are left undecoded.
    std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> found;
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it) {
        found.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    }
    return found;
}

TEST(FixturePdf, TextPagesCarryRealTextAtTheirPlaces) {
    TempDir dir;
    std::string path = dir / "text.pdf";
    List lines = {{{"text", "First line"}, {"x", 500}, {"y", 300}}, {{"text", "Second line"}}};
    ASSERT_EQ(make(pdf(path, {{{"kind", "text"}, {"lines", lines}}})), OK);
    // Position 0 means that the output begins with these lines; npos or any later place fails.
    EXPECT_EQ(peer({"pdftotext", path, "-"}).find("First line\nSecond line\n"), 0u);
    auto found = words(path);
    // Two words on each line, so indexes 0 and 2 are the first words of the lines. The assertion
    // also guards the indexing below.
    ASSERT_EQ(found.size(), 4u);
    // Size 28 pixels at 150 dpi: 13.44 points, origins 1.85 x 13.44 = 24.864 points apart from the
    // top, 30 pixels (14.4 points) from the left edge whatever "x" and "y" say.
    EXPECT_NEAR(found[0].xMin, 14.4, 0.5);
    EXPECT_NEAR(found[2].xMin, 14.4, 0.5);
    EXPECT_NEAR(found[0].yMax, 24.864, 0.5);
    // The tolerance is much tighter here because the distance between a word's lower edge and its
    // baseline is the same on both lines and cancels out.
    EXPECT_NEAR(found[2].yMax - found[0].yMax, 24.864, 0.01);
}

TEST(FixturePdf, DrawnPagesArePicturesOfTheLines) {
    TempDir dir;
    std::string path = dir / "drawn.pdf", png = dir / "drawn.png";
    Json lines = page({"Drawn page text", "second line"});
    ASSERT_EQ(make(pdf(path, {lines, page({"Another"})})), OK);
    ASSERT_EQ(make({{"out", png}, {"pages", List{lines}}}), OK);
    // pdftotext ends each page with a form feed, so two of them alone mean two pages without text.
    EXPECT_EQ(peer({"pdftotext", path, "-"}), "\f\f");  // no text layer
    // Rendered at its own 150 dpi, the page is the picture fixture of the same lines.
    peer({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-png", "-singlefile", path,
          dir / "rendered"});
    EXPECT_EQ(header(dir / "rendered.png", "width"), "1200");
    // Allows a small mean difference, since rendering the page need not reproduce each pixel
    // exactly.
    EXPECT_LT(difference(dir / "rendered.png", png, dir).mean, 0.5);
}

}  // namespace
}  // namespace tw::test
