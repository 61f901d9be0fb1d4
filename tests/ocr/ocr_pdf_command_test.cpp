// The `ocr-pdf` command end to end: the real helper reads PDFs made at test time (by ocr-fixture,
// by hand, damaged and encrypted) with the real renderer and recogniser, and answers with exactly
// one reply line.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "command_support.h"
#include "fixture_support.h"
#include "pdf_documents.h"
#include "platform/cloud/cloud.h"
#include "support/edit_distance.h"
#include "support/helper_process.h"

namespace tw {
namespace {

using namespace test;
using fixture::List;
using pdf::HandPage;

// US letter in points, 72 to the inch: 8.5 x 11 inches. It is a piece of a page dictionary, so a
// test can append further entries such as a /CropBox.
const std::string LETTER = "/MediaBox [0 0 612 792]";

// Three pages of printed lines, each page's first line naming the page.
const std::vector<std::vector<std::string>> PAGES = {
    {"Page one begins the annual report", "printed in March for the board."},
    {"Page two tells how sales rose", "by twelve percent this year."},
    {"Page three plans two new markets", "in the south for next year."},
};

// Letters and digits of ASCII text, as the text layer of a page holding it counts them.
int64_t alphanumerics(const std::vector<std::string>& lines) {
    // Spaces and punctuation don't count: "First page" gives 9, the number that the broken-page
    // test expects.
    int64_t count = 0;
    for (const auto& line : lines) {
        // The bytes are taken as unsigned because std::isalnum is undefined for negative values
        // other than EOF.
        for (unsigned char c : line)
            count += std::isalnum(c) != 0;
    }
    return count;
}

// Documents come from two sources: fixturePdf() for ordinary pages, and handPdf() for page entries
// and contents that a test must control exactly.
class OcrPdf : public ::testing::Test {
  protected:
    TempDir dir;

    // Runs `ocr-pdf` with `arguments` and returns its one reply line.
    Json ocrPdf(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return oneReply("ocr-pdf", arguments, options);
    }

    // A PDF written by ocr-fixture: one page per list of lines, drawn (a scan) unless `kind` says
    // "text"; `extra` adds to the request.
    std::string fixturePdf(const std::string& name,
                           const std::vector<std::vector<std::string>>& pages,
                           const std::string& kind = "drawn", Json extra = Json::object()) {
        List pageObjects;
        for (const auto& lines : pages) {
            Json page = fixture::page(lines);
            page["kind"] = kind;
            pageObjects.push_back(page);
        }
        Json request = {{"out", dir / name}, {"format", "pdf"}, {"pages", pageObjects}};
        // Keys in `extra` replace those of the same name in the request, so a test can add a page
        // size or a password without a parameter for each.
        request.update(extra);
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
        // After a failure the path is still returned, and the test goes on with whatever is there.
        EXPECT_EQ(fixture::make(request), fixture::OK);
        return dir / name;
    }

    std::string handPdf(const std::string& name, const std::vector<HandPage>& pages) {
        writeFile(dir / name, pdf::handPdf(pages));
        return dir / name;
    }

    // Keeps the order of the reply, since several tests check just that order. The reply must hold
    // "pages", because reading a missing key of a const object is not allowed.
    static std::vector<int64_t> pageNumbers(const Json& reply) {
        std::vector<int64_t> numbers;
        for (const auto& record : reply["pages"])
            numbers.push_back(record["page"]);
        return numbers;
    }
};

// Decides between two paths by what the page holds: a scan is rendered and recognised, while a
// page with a text layer is only counted.
TEST_F(OcrPdf, ScannedPagesAreReadAndTextPagesOnlyCounted) {
    std::string scanned = fixturePdf("scanned.pdf", PAGES);
    Json reply = ocrPdf({scanned});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["pageCount"], 3);
    EXPECT_GE(reply["ms"].get<int64_t>(), 0);
    // Page numbers count from 1, unlike the `page` of the `ocr` command, which counts from 0.
    ASSERT_EQ(pageNumbers(reply), (std::vector<int64_t>{1, 2, 3}));
    for (size_t i = 0; i < PAGES.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& record = reply["pages"][i];
        // 1200 x 800 pixels at 150 dpi are 576 x 384 points: 1600 x 1067 pixels at 200 dpi.
        EXPECT_EQ(record["w"], 1600);
        // 384 points at 200 dpi are 1066.67 pixels, and a part of a pixel is rounded up to a whole
        // one.
        EXPECT_EQ(record["h"], 1067);
        EXPECT_FALSE(record.contains("text"));
        EXPECT_FALSE(record.contains("more"));
        EXPECT_FALSE(record.contains("tiles"));
        // Each page is compared with its own lines, so pages that were swapped would fail even
        // though all the text was found.
        std::string want = expectedText(PAGES[i]);
        std::string got = joinedText(record["lines"]);
        EXPECT_LE(double(editDistance(got, want)), 0.02 * double(want.size())) << got;
        const Json& box = record["lines"][0]["box"];
        EXPECT_NEAR(box[0].get<double>(), 40.0 / 1200, 0.01);  // the fixture's left margin
    }

    std::string text = fixturePdf("text.pdf", PAGES, "text");
    Json counted = ocrPdf({text});
    ASSERT_EQ(counted["ok"], true) << counted.dump();
    for (size_t i = 0; i < PAGES.size(); ++i) {
        // The record must hold these three keys and no others: no size and no lines for a page
        // that has its own text.
        EXPECT_EQ(counted["pages"][i],
                  Json({{"page", i + 1}, {"text", true}, {"chars", alphanumerics(PAGES[i])}}));
    }
}

// The page does have a text layer, but without a letter or digit in it. That is not enough to
// count as text, so the page is rendered and read like a scan.
TEST_F(OcrPdf, APageOfPunctuationAloneIsRead) {
    std::string path =
        handPdf("punctuation.pdf", {HandPage{LETTER, pdf::textContent("... -- !?")}});
    Json reply = ocrPdf({path, "--dpi", "72"});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json& record = reply["pages"][0];
    EXPECT_FALSE(record.contains("text"));
    EXPECT_TRUE(record["lines"].is_array());
    // At 72 dpi one point is one pixel, so the width of 612 points comes back unchanged.
    EXPECT_EQ(record["w"], 612);
}

// A page turned a quarter clockwise is rendered as a reader shows it: sides swapped, and the line
// printed along the top edge of the unturned page runs down its right edge.
TEST_F(OcrPdf, ARotatedPageIsRenderedAsShown) {
    Json request = {{"out", dir / "rotated.pdf"},
                    {"format", "pdf"},
                    {"pages", List{Json{{"lines", List{{{"text", "Turned pages read upright"}}}},
                                        {"rotate", 90}}}}};
    ASSERT_EQ(fixture::make(request), fixture::OK);
    Json reply = ocrPdf({dir / "rotated.pdf"});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json& record = reply["pages"][0];
    // Unturned, this page would be 1600 x 1067 pixels. The quarter turn swaps the sides.
    EXPECT_EQ(record["w"], 1067);
    EXPECT_EQ(record["h"], 1600);
    ASSERT_GE(record["lines"].size(), 1u) << record.dump();
    const Json& line = record["lines"][0];
    EXPECT_LE(editDistance(line["text"], "Turned pages read upright"), 2u) << record.dump();
    const Json& box = line["box"];
    // The top edge of the unturned page has become the right one, so the line's box starts in the
    // last tenth of the width.
    EXPECT_GT(box[0].get<double>(), 0.9) << box;
    // The fractions refer to different sides, so they are turned into pixels before they are
    // compared: the box must be over five times as high as it is wide.
    EXPECT_GT(box[3].get<double>() * 1600, 5 * box[2].get<double>() * 1067) << box;
}

TEST_F(OcrPdf, BadInputGetsItsErrorLine) {
    std::string whole = fixturePdf("whole.pdf", {PAGES[0]});
    std::string bytes = readFile(whole);
    // A PDF keeps the table that locates its objects at its end, so the first third of the file is
    // left without it.
    writeFile(dir / "truncated.pdf", bytes.substr(0, bytes.size() / 3));
    writeFile(dir / "notes.pdf", "Just some notes, not a document.\n");
    writeFile(dir / "empty.pdf", "");
    std::filesystem::create_directory(dir / "folder.pdf");
    // Nobody writes to this pipe, so an ordinary open for reading would block. The helper has to
    // answer "unreadable" instead of waiting.
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    // Needs a password to open, and so gets its own error code: the caller can tell it from a file
    // that is damaged.
    fixturePdf("locked.pdf", {PAGES[0]}, "drawn", {{"password", "secret"}});
    const struct {
        std::vector<std::string> arguments;
        const char* error;
        const char* message;
    } cases[] = {
        {{}, "failed", "No file named."},
        {{dir / "absent.pdf"}, "missing", "No such file or directory"},
        {{dir / "folder.pdf"}, "unreadable", "This PDF can't be opened."},
        {{dir / "notes.pdf"}, "unreadable", "This PDF can't be opened."},
        {{dir / "empty.pdf"}, "unreadable", "This PDF can't be opened."},
        {{dir / "truncated.pdf"}, "unreadable", "This PDF can't be opened."},
        {{dir / "pipe.pdf"}, "unreadable", "This PDF can't be opened."},
        {{dir / "locked.pdf"}, "locked", "This PDF needs a password."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no path" : c.arguments[0]);
        // The whole reply is compared, so a document that could not be opened must not report a
        // page count or an empty list of pages.
        EXPECT_EQ(ocrPdf(c.arguments),
                  Json({{"ok", false}, {"error", c.error}, {"message", c.message}}));
    }
}

// A placeholder whose content is still in the cloud is refused before it is opened, whatever the
// bytes that stand in for it.
TEST_F(OcrPdf, ACloudOnlyFileIsRefused) {
    // The file is a complete, readable PDF with text. If the attribute were ignored the reply
    // would be "ok", so the refusal can only come from the attribute.
    std::string path = fixturePdf("cloud.pdf", {PAGES[0]}, "text");
    std::string source = "/elsewhere/cloud.pdf";
    // Some file systems do not take user attributes. The test is then skipped, because without the
    // mark there is nothing to refuse.
    if (setxattr(path.c_str(), platform::CLOUD_SOURCE_XATTR, source.data(), source.size(), 0) !=
        0) {
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
    EXPECT_EQ(ocrPdf({path}), Json({{"ok", false},
                                    {"error", "in-cloud"},
                                    {"message", "The file is only in the cloud."}}));
}

TEST_F(OcrPdf, AnOwnerPasswordAloneDoesNotLock) {
    std::string plain = fixturePdf("plain.pdf", {PAGES[0]}, "text");
    // The user password is empty, so the file is encrypted but opens without asking. Encryption
    // alone must not be reported as "locked".
    ASSERT_TRUE(pdf::encryptedCopy(plain, dir / "owner.pdf", "", "owner secret"));
    Json reply = ocrPdf({dir / "owner.pdf"});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    // The right count shows that the text was really decrypted and not just that the file opened.
    EXPECT_EQ(reply["pages"][0]["chars"], alphanumerics(PAGES[0]));
}

// One bad page costs only its own record: the reply stays "ok", keeps all three places and reads
// the page after the broken one.
TEST_F(OcrPdf, ABrokenPageFailsAloneAndTheOthersAreRead) {
    std::string path = handPdf("broken.pdf", {HandPage{LETTER, pdf::textContent("First page")},
                                              HandPage{LETTER, pdf::textContent("Second"), true},
                                              HandPage{LETTER, pdf::textContent("Third page")}});
    Json reply = ocrPdf({path});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["pageCount"], 3);
    EXPECT_EQ(reply["pages"], Json::parse(R"([{"page":1,"text":true,"chars":9},
                                              {"page":2,"error":"failed"},
                                              {"page":3,"text":true,"chars":9}])"));
}

// The grammar itself is tested on parsePageList; here, that the list reaches the records.
TEST_F(OcrPdf, PageListsChooseAndOrderThePages) {
    std::string path = fixturePdf("three.pdf", PAGES, "text");
    // A page named twice is read once, at its first place, so "3,1-2,2" gives 3, 1, 2. An empty
    // value means all pages, as does leaving out the option. Lists that name no page, and a number
    // too large for 64 bits, give an "ok" reply without records.
    const struct {
        std::optional<std::string> pages;
        std::vector<int64_t> numbers;
    } cases[] = {
        {std::nullopt, {1, 2, 3}},
        {"3,1-2,2", {3, 1, 2}},
        {"", {1, 2, 3}},
        {",,,", {}},
        {"-", {}},
        {"9999999999999999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages.value_or("(none)"));
        std::vector<std::string> arguments = {path};
        if (c.pages) arguments.insert(arguments.end(), {"--pages", *c.pages});
        Json reply = ocrPdf(arguments);
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["pageCount"], 3);
        EXPECT_EQ(pageNumbers(reply), c.numbers);
    }
}

// Pages read at the same time still answer in the order of the list, each with its own text.
TEST_F(OcrPdf, RecordsFollowThePageListWhateverFinishesFirst) {
    std::string path = fixturePdf("scanned.pdf", PAGES);
    Json reply = ocrPdf({path, "--pages", "3,1,2", "--dpi", "150"});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_EQ(pageNumbers(reply), (std::vector<int64_t>{3, 1, 2}));
    // The first line of each page names it, so this checks that the text belongs to the number in
    // its record and not only that the numbers are in order.
    const char* firstWords[] = {"Page three", "Page one", "Page two"};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_FALSE(reply["pages"][i]["lines"].empty()) << reply.dump();
        std::string first = reply["pages"][i]["lines"][0]["text"];
        EXPECT_EQ(first.find(firstWords[i]), 0u) << first;
    }
}

TEST_F(OcrPdf, ResolutionsAreHeldToTheirRange) {
    // 300 x 200 pixels at 150 dpi: a page of 144 x 96 points.
    std::string path = fixturePdf("small.pdf", {{"Small"}}, "drawn", {{"w", 300}, {"h", 200}});
    // The range is 72 to 400 dpi, and values that are not numbers, "nan" included, give the
    // default of 200. At 72 the page is 144 x 96; at 400 its height is 96 * 400 / 72 = 533.3,
    // rounded up to 534; at 200 it is 266.7, so 267.
    const struct {
        const char* dpi;
        int64_t w, h;
    } cases[] = {
        {"0", 144, 96},     {"-1", 144, 96}, {"abc", 400, 267}, {"1e9", 800, 534},
        {"1000", 800, 534}, {"10", 144, 96}, {"nan", 400, 267}, {"300", 600, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        Json reply = ocrPdf({path, "--dpi", c.dpi});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply["pages"][0]["w"], c.w);
        EXPECT_EQ(reply["pages"][0]["h"], c.h);
    }
}

// The first page's crop box has no width, so there is nothing to render. The other three are far
// too large at the default resolution: 14400 points at 200 dpi would be 40000 pixels a side. They
// must be scaled down before memory is taken for them.
TEST_F(OcrPdf, CropBoxesWithoutAreaOrPastAnyMeasureNeverExhaustMemory) {
    std::string path =
        handPdf("boxes.pdf", {HandPage{LETTER + " /CropBox [10 10 10 500]", ""},
                              HandPage{"/MediaBox [0 0 200000000 200000000]", ""},
                              HandPage{"/MediaBox [0 0 100000000 0.1]", ""},
                              HandPage{"/MediaBox [0 0 14400 14400]", pdf::blackBox(0, 0, 1, 1)}});
    Json reply = ocrPdf({path, "--whole-only"});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json& pages = reply["pages"];
    EXPECT_EQ(pages[0], Json({{"page", 1}, {"error", "failed"}}));
    for (size_t i : {1, 3}) {
        // The bound lies slightly above 64 million to allow for sides rounded up: 8001 x 8001 is
        // 64,016,001 pixels.
        SCOPED_TRACE(i);
        // The pixel cap: about 64 million pixels, 8000 x 8000.
        EXPECT_LE(pages[i]["w"].get<int64_t>() * pages[i]["h"].get<int64_t>(), 64020000);
        // The rendering was reduced to fit and `--whole-only` rules out tiles, so the reply says
        // that there is more to read. This holds for the second page too, whose content is empty.
        EXPECT_EQ(pages[i]["more"], true);
    }
    EXPECT_EQ(pages[2], Json({{"page", 3}, {"error", "failed"}})) << "a strip thinner than a pixel";
}

// US letter at 400 dpi renders to 3400 x 4400 pixels: read whole from a 3245 x 4200 copy, then in
// tiles of the full rendering, or offered as "more".
TEST_F(OcrPdf, LargePagesAreReadWholeAndThenInTiles) {
    // 1700 x 2200 pixels at 200 dpi make a page of 612 x 792 points. Asking for 400 dpi below
    // doubles that to 3400 x 4400.
    std::string path = fixturePdf(
        "letter.pdf", {{"Large pages are read in tiles", "after a reduced whole reading."}},
        "drawn", {{"w", 1700}, {"h", 2200}, {"dpi", 200}});
    Json whole = ocrPdf({path, "--dpi", "400", "--whole-only"});
    ASSERT_EQ(whole["ok"], true) << whole.dump();
    const Json& page = whole["pages"][0];
    // The size given is that of the full rendering and not that of the reduced copy which the
    // lines were read from.
    EXPECT_EQ(page["w"], 3400);
    EXPECT_EQ(page["h"], 4400);
    EXPECT_EQ(page["more"], true);
    EXPECT_FALSE(page.contains("tiles"));
    EXPECT_NE(page["lines"].dump().find("Large pages"), std::string::npos) << page.dump();

    Json tiled = ocrPdf({path, "--dpi", "400"});
    ASSERT_EQ(tiled["ok"], true) << tiled.dump();
    const Json& tiledPage = tiled["pages"][0];
    // `more` and `tiles` exclude each other: once the tiles have been read, there is nothing left
    // to offer.
    EXPECT_FALSE(tiledPage.contains("more"));
    ASSERT_TRUE(tiledPage["tiles"].is_array());
    // Level 1 at magnification 1: 3 rows by 2 columns of tiles of the full rendering.
    std::set<int64_t> planned;
    for (const auto& tile : tiledPage["tiles"]) {
        // Entries marked `again` are extra readings outside the plan, so they are left out before
        // the indexes are collected.
        if (tile.contains("again")) continue;
        planned.insert(tile["i"].get<int64_t>());
        EXPECT_EQ(tile["level"], 1);
        EXPECT_EQ(tile["m"], 1.0);
    }
    // Three rows by two columns give the indexes 0 to 5. A set is compared, so this checks that
    // each tile was read, not in which order.
    EXPECT_EQ(planned, (std::set<int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_NE(tiledPage["tiles"].dump().find("reduced whole"), std::string::npos);
}

// A time-out keeps the work done so far, unlike in the `ocr` command, whose time-out reply holds
// only the error.
TEST_F(OcrPdf, ATimeOutReplyHoldsOnlyFinishedPagesInListOrder) {
    // Eight scanned pages give the shorter limits something to interrupt. Their contents are alike
    // because only the page numbers are checked.
    std::vector<std::vector<std::string>> many(8, PAGES[0]);
    std::string path = fixturePdf("long.pdf", many);
    for (const char* timeout : {"0", "1.5", "3"}) {
        SCOPED_TRACE(timeout);
        Json reply = ocrPdf({path, "--timeout", timeout, "--pages", "8-1,2,4-6,1-8"});
        if (reply["ok"] == true) continue;  // a fast machine: nothing to cut off
        EXPECT_EQ(reply["error"], "timeout");
        EXPECT_EQ(reply["message"],
                  std::string("Reading took longer than ") + timeout + " seconds.");
        // The count is 0 when time ran out before the document was opened, and the full 8
        // afterwards, never something in between.
        EXPECT_TRUE(reply["pageCount"] == 0 || reply["pageCount"] == 8) << reply.dump();
        // "8-1" runs backwards and names nothing. Then come 2 and 4 to 6, and "1-8" adds those not
        // yet named: 1, 3, 7 and 8.
        std::vector<int64_t> list = {2, 4, 5, 6, 1, 3, 7, 8};
        std::vector<int64_t> numbers = pageNumbers(reply);
        // std::equal with three iterators reads as many entries from the second list as the first
        // one has, so the length must be checked before it.
        ASSERT_LE(numbers.size(), list.size());
        // The finished pages must be the beginning of the list. A later page that was done early
        // may not appear after a gap.
        EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), list.begin())) << reply.dump();
        for (const auto& record : reply["pages"]) {
            // A page cut off halfway must not leave a partial record, so each one needs its size
            // as well as its lines.
            EXPECT_TRUE(record.contains("lines") && record.contains("w") && record.contains("h"))
                << record.dump();
        }
    }
}

TEST_F(OcrPdf, RecogniserFailureFailsThePageWithItsMessage) {
    std::string path = fixturePdf("scanned.pdf", {PAGES[0]});
    // The recogniser can't find its language data, but the document itself opened. So the reply is
    // "ok" and the failure sits in the page's record, where the `ocr` command would fail as a
    // whole.
    Json reply = ocrPdf({path}, {.env = {{"TESSDATA_PREFIX", dir / "no-such-folder"}}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json& record = reply["pages"][0];
    EXPECT_EQ(record["error"], "failed");
    EXPECT_TRUE(record["message"].is_string() && !record["message"].get<std::string>().empty());
}

TEST_F(OcrPdf, NamesWithAnyBytesAreRead) {
    std::string plain = fixturePdf("plain.pdf", {PAGES[1]}, "text");
    // File names on Linux are bytes: 0xE9 followed by "s" is not valid UTF-8, 0xFF never is, and
    // the newline could split a reply line if the name were printed as it is.
    std::string odd = dir / "r\xe9sum\xff\nfinal [1].pdf";
    // JSON strings are UTF-8, so this name can't go into the fixture's request. The PDF is made
    // under a plain name and then copied.
    std::filesystem::copy_file(plain, odd);
    Json reply = ocrPdf({odd, "--pages", "1"});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["pages"][0]["chars"], alphanumerics(PAGES[1]));
}

TEST_F(OcrPdf, BackgroundLowersEveryThreadBeforeItStarts) {
    // Six scanned pages keep the helper busy while its threads are looked at.
    std::vector<std::vector<std::string>> many(6, PAGES[0]);
    std::string path = fixturePdf("long.pdf", many);
    HelperProcess helper({"ocr-pdf", path, "--background", "--timeout", "60"});
    // The watchdog, then the page readers on a machine of more cores.
    auto nices =
        niceValuesOnceRunning(helper.pid(), std::thread::hardware_concurrency() > 1 ? 3 : 2);
    // With more than one core there must be a third thread, as pages are then read in parallel.
    // hardware_concurrency() may return 0 when the number is unknown, which falls to the smaller
    // count.
    ASSERT_GE(nices.size(), std::thread::hardware_concurrency() > 1 ? 3u : 2u);
    for (const auto& nice : nices)
        EXPECT_EQ(nice, "19");
    // The reply is not needed, so the helper is stopped here instead of being left to read all its
    // pages.
    kill(helper.pid(), SIGKILL);
    helper.wait();
}

}  // namespace
}  // namespace tw
