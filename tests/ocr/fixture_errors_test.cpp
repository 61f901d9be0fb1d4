// Requests the fixture command refuses, and input it must survive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "fixture_support.h"

namespace tw::test {
namespace {

using namespace fixture;

// Checks what the fixture command answers to requests that it must refuse, and that odd but valid
// ones still succeed. Broken input goes to the helper as raw text, while the other tests build a
// JSON request and send it through make(). Refusals are compared with the exact error word, and
// the output path is then examined for changes. The last two tests cover success: replacing an
// existing file, and drawing difficult text. The listing made here is unsorted, so the tests use
// only its size or whether it is empty.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

// Covers empty input, broken JSON, JSON of the wrong shape, and missing or mistyped "out" and
// "pages".
TEST(FixtureErrors, MalformedRequestsAreBadRequests) {
    for (const char* input :
         {"", "  ", "{", "\"text\"", "[]", "[{}]", R"({"pages":[{}]})", R"({"out":1,"pages":[{}]})",
          R"({"out":"x.png"})", R"({"out":"x.png","pages":[]})", R"({"out":"x.png","pages":[1,2]})",
          R"({"out":"x.png","pages":{"lines":[]}})"}) {
        // Sent as raw text because some of these inputs are not JSON at all and could not be built
        // as a request.
        auto run = runHelper({"ocr-fixture"}, {.input = input});
        // A refusal is still a normal exit; the error is reported only in the reply.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "{\"error\":\"bad-request\",\"ok\":false}\n") << input;
    }
}

TEST(FixtureErrors, EachRefusalAnswersItsWordAndWritesNothing) {
    TempDir dir;
    std::string out = dir / "out.png";
    struct Case {
        // Laid over a valid request key by key at the top level, so a "pages" given here replaces
        // the whole list.
        Json changes;
        const char* error;
    };
    // Sides and area are tried apart: 40000 x 10 is only 400,000 pixels but has a very long side,
    // while 12000 x 12000 has far shorter sides and too large an area.
    const Case cases[] = {
        {{{"format", "jpg"}}, "bad-format"},
        {{{"format", "PNG"}}, "bad-format"},
        {{{"format", "webp"}}, "bad-format"},
        {{{"orientation", 9}}, "bad-request"},
        {{{"orientation", 0}}, "bad-request"},
        {{{"orientation", -6}}, "bad-request"},
        {{{"w", 0}}, "cannot-draw"},
        {{{"w", -1200}}, "cannot-draw"},
        {{{"h", -1}}, "cannot-draw"},
        {{{"w", 40000}, {"h", 10}}, "cannot-draw"},
        {{{"w", 100000}, {"h", 100000}}, "cannot-draw"},
        {{{"w", 12000}, {"h", 12000}}, "cannot-draw"},  // 144 million pixels
        {{{"format", "pdf"}, {"w", 100000}, {"h", 100000}}, "cannot-draw"},
        {{{"format", "pdf"}, {"dpi", 0}}, "bad-request"},
        {{{"format", "pdf"}, {"dpi", -150}}, "bad-request"},
        {{{"format", "pdf"}, {"dpi", 1e300}}, "cannot-draw"},  // pages too small to show
        {{{"format", "pdf"}, {"dpi", 5}}, "cannot-draw"},      // 240 inches wide
        {{{"format", "pdf"}, {"w", 1}, {"h", 1}}, "cannot-draw"},
        {{{"format", "pdf"}, {"pages", List{{{"rotate", 45}}}}}, "bad-request"},
        {{{"format", "pdf"}, {"pages", List{Json::object(), {{"rotate", 100}}}}}, "bad-request"},
        // Whole steps only: 90.5 degrees is not cut to 90, nor orientation 8.9 to 8.
        {{{"format", "pdf"}, {"pages", List{{{"rotate", 90.5}}}}}, "bad-request"},
        {{{"orientation", 8.9}}, "bad-request"},
        {{{"orientation", 6.5}, {"format", "jpeg"}}, "bad-request"},
    };
    for (const Case& c : cases) {
        // Restored for every case, so that each check of the contents stands alone.
        writeFile(out, "earlier contents");
        Json request = {{"out", out}, {"pages", List({page({"Text"})})}};
        request.update(c.changes);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(make(request), failure(c.error)) << c.changes;
        // Refused sizes are refused before any drawing.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(readFile(out), "earlier contents") << c.changes;
        EXPECT_EQ(folderEntries(dir.path()).size(), 1u) << c.changes;
    }
}

// Tries a missing parent folder, an existing folder with and without a trailing slash, and /proc,
// where not even root can create a file.
TEST(FixtureErrors, UnwritablePlacesAnswerCannotWrite) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    const std::string places[] = {dir / "missing/out.png", dir / "folder", "/proc/out.png",
                                  dir / "folder/"};
    for (const std::string& place : places) {
        for (const char* format : {"png", "tiff", "pdf"}) {
            Json request = {{"out", place}, {"format", format}, {"pages", List({page({"Text"})})}};
            EXPECT_EQ(make(request), failure("cannot-write")) << place << " " << format;
        }
    }
    // Catches a document or temporary file left inside the folder that was named as the output.
    EXPECT_TRUE(folderEntries(dir / "folder").empty());
}

TEST(FixtureErrors, ExistingDocumentIsReplacedWhole) {
    TempDir dir;
    std::string out = dir / "out.pdf";
    // One MiB of "x", so a file that begins with "%PDF-" afterwards cannot be the old one.
    writeFile(out, std::string(1 << 20, 'x'));
    ASSERT_EQ(make({{"out", out}, {"format", "pdf"}, {"pages", List({page({"New"})})}}), OK);
    EXPECT_EQ(readFile(out).substr(0, 5), "%PDF-");
    EXPECT_EQ(folderEntries(dir.path()).size(), 1u);
    struct stat status {};
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    // 0666 without the bits of 022 is 0644, the mode of an ordinary new file under a umask of 022,
    // which the test run must have. A document left with the private mode 0600 of a typical
    // temporary file would fail here.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~static_cast<mode_t>(022));
}

// Emoji, right-to-left text, line breaks and extreme sizes or positions must neither stop the
// drawing nor change the size of the picture.
TEST(FixtureErrors, AwkwardTextIsDrawnOnItsLine) {
    TempDir dir;
    std::string path = dir / "awkward.png";
    List lines = {
        {{"text", "Emoji \xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd end"}},
        {{"text", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 RTL"}},
        {{"text", "Line\nfeeds\r\nand\ttabs \xe2\x80\xa8 stay on one line"}},
        {{"text", "huge"}, {"size", 1e9}},
        {{"text", "tiny"}, {"size", 1e-9}},
        {{"text", "negative"}, {"size", -28}},
        {{"text", "far away"}, {"x", 1e300}, {"y", -1e300}}};
    ASSERT_EQ(make({{"out", path}, {"pages", List{{{"lines", lines}}}}}), OK);
    EXPECT_EQ(header(path, "width"), "1200");
    // The line with line feeds stays within its own box: the fourth box starts at
    // 16.8 + 2 x 51.8 = 120.4 pixels and ends 35 pixels lower.
    Ink lineFeeds;
    // Drawn alone at the top of a second picture, because in the first one the ink of the other
    // lines would be measured too.
    std::string third = dir / "third.png";
    ASSERT_EQ(make({{"out", third},
                    {"pages", List{{{"lines", List{{{"y", 0},
                                                    {"text",
                                                     "Line\nfeeds\n"
                                                     "x"}}}}}}}}),
              OK);
    lineFeeds = ink(third);
    // With "y" at 0 the box covers the first 35 rows. Had the line feeds been obeyed, the later
    // words would stand below it.
    EXPECT_LE(lineFeeds.bottom(), 35);
    // A blank picture would pass the check on the bottom edge, so this one shows that the words
    // were drawn.
    EXPECT_GT(lineFeeds.width, 100);
}

}  // namespace
}  // namespace tw::test
