// The `ocr` command end to end: the real helper reads pictures made at test time with the real
// recogniser and answers with exactly one reply line.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/edit_distance.h"

#include "command_support.h"
#include "support/helper_process.h"
#include "test_pictures.h"

namespace tw {
namespace {

using namespace test;
using vips::VImage;

// Ten lines that document() prints top to bottom. The whole-picture test expects one reply line
// for each entry, in this order, so a change here changes both the expected count and the expected
// text.
const std::vector<std::string> DOCUMENT = {
    "The annual report was printed in March", "and sent to every member of the board.",
    "Sales rose by twelve percent this year", "while costs stayed close to the budget.",
    "New offices opened in three cities and", "the staff grew from forty to sixty people.",
    "Customers praised the faster delivery",  "times and the clearer monthly invoices.",
    "Next year the company plans to expand",  "into two more markets in the south.",
};

// GoogleTest builds a new fixture object for each test, so each test writes into its own temporary
// folder and file names may repeat between tests.
class OcrCommand : public ::testing::Test {
  protected:
    TempDir dir;

    // Runs `ocr` with `arguments` and returns its one reply line.
    Json ocr(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return oneReply("ocr", arguments, options);
    }

    // libvips picks the file format from the ending of `name`, so "whole.jpg" becomes a JPEG and
    // "document.png" a PNG. The returned path is ready to pass to ocr().
    std::string picture(const std::string& name, const VImage& image) {
        std::string path = dir / name;
        image.write_to_file(path.c_str());
        return path;
    }

    // Line i starts at x 60 and y 60 + 70 * i. The tenth line therefore starts at y 690, which
    // still leaves room for its 28 pixel text in a picture 800 pixels high.
    std::string document() {
        std::vector<PrintedLine> lines;
        for (size_t i = 0; i < DOCUMENT.size(); ++i) {
            lines.push_back({DOCUMENT[i], 60, int64_t(60 + 70 * i)});
        }
        return picture("document.png", textImage(1200, 800, lines, 28));
    }

    // The default size matters to callers: the TIFF test uses 90 as its page height, the alpha
    // picture is built as 700 x 90 to match this mask, and the truncated JPEG is expected to
    // report width 700.
    VImage oneLine(const std::string& text, int64_t width = 700, int64_t height = 90) {
        return textImage(width, height, {{text, 30, 25}}, 28);
    }
};

// Checks the full shape of a good reply for a picture small enough to be read in one go: size,
// page, text, boxes, confidence and words.
TEST_F(OcrCommand, WholePictureGivesItsLinesWithBoxesAndWords) {
    Json reply = ocr({document()});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["w"], 1200);
    EXPECT_EQ(reply["h"], 800);
    EXPECT_EQ(reply["pages"], 1);
    EXPECT_EQ(reply["page"], 0);
    EXPECT_GE(reply["ms"].get<int64_t>(), 0);
    // At 1200 x 800 the picture gets no offer of a tiled reading, so both keys must be missing
    // altogether, not merely false or zero.
    EXPECT_FALSE(reply.contains("more"));
    EXPECT_FALSE(reply.contains("tileCount"));
    const Json& lines = reply["lines"];
    ASSERT_EQ(lines.size(), DOCUMENT.size()) << lines.dump();
    std::string want = joinedText(DOCUMENT);
    // Recognition may slip a little between engine builds, so the text may differ by two percent
    // of its length: 8 edits in a text of 400 characters.
    EXPECT_LE(double(editDistance(joinedText(lines), want)), 0.02 * double(want.size()))
        << joinedText(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& box = lines[i]["box"];
        // Boxes are fractions of the picture, not pixels. The left edge is 60 / 1200 = 0.05, and
        // the first top is 60 / 800 = 0.075 with 0.0875 more for each further line. The tolerances
        // of 0.01 across and 0.015 down both come to 12 pixels.
        EXPECT_NEAR(box[0].get<double>(), 60.0 / 1200, 0.01);
        EXPECT_NEAR(box[1].get<double>(), (60.0 + 70 * double(i)) / 800, 0.015);
        EXPECT_NEAR(box[3].get<double>(), 28.0 / 800, 0.015);
        double conf = lines[i]["conf"].get<double>();
        EXPECT_TRUE(conf > 0.5 && conf <= 1);
        std::string text = lines[i]["text"];
        size_t spaces = size_t(std::count(text.begin(), text.end(), ' '));
        // Words are what stands between single spaces, so a line with six spaces must list seven
        // words.
        EXPECT_EQ(lines[i]["words"].size(), spaces + 1);
        for (const auto& word : lines[i]["words"]) {
            // `start` and `end` are offsets into the line's text with `end` exclusive: no word may
            // be empty, and the last word's `end` may equal the text's size.
            EXPECT_LT(word["start"].get<size_t>(), word["end"].get<size_t>());
            EXPECT_LE(word["end"].get<size_t>(), text.size());
            // The slack of 0.001, just over one pixel here, lets a word start a hair to the left
            // of its line's box.
            EXPECT_GE(word["box"][0].get<double>(), box[0].get<double>() - 0.001);
        }
    }
}

// Each failure has a fixed error code and message. The files carry a .png name whatever they hold,
// so the answer has to come from their content.
TEST_F(OcrCommand, BadRequestsAndUnreadableFilesGetTheirErrorLine) {
    writeFile(dir / "text.png", "this is not a picture\n");
    writeFile(dir / "empty.png", "");
    // The sides are 2^31 - 1, the largest that PNG allows. Such a header has to count as
    // unreadable and not as too large, unlike the 1000000 x 1000000 one in the next test.
    std::ofstream(dir / "damaged.png") << pngHeaderOnly(0x7fffffff, 0x7fffffff);
    const struct {
        std::vector<std::string> arguments;
        const char* error;
        const char* message;
    } cases[] = {
        {{}, "failed", "No file named."},
        {{dir / "absent.png"}, "missing", "No such file or directory"},
        {{dir.path()}, "unreadable", "This picture can't be read."},
        {{dir / "empty.png"}, "unreadable", "This picture can't be read."},
        {{dir / "text.png"}, "unreadable", "This picture can't be read."},
        {{dir / "damaged.png"}, "unreadable", "This picture can't be read."},
    };
    for (const auto& c : cases) {
        // The case without arguments has no path to show, so it needs a label of its own; reading
        // arguments[0] there would go past the end.
        SCOPED_TRACE(c.arguments.empty() ? "no path" : c.arguments[0]);
        Json reply = ocr(c.arguments);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(reply["message"], c.message);
    }
}

// The limit itself is still accepted: 20000 x 10000 is exactly 200 million pixels, while one more
// row makes 200,020,000 and is refused. The 1000000 x 1000000 case has 10^12 pixels, a product
// that does not fit in 32 bits.
TEST_F(OcrCommand, PicturesOverTwoHundredMegapixelsAreRefusedFromTheirHeader) {
    const struct {
        uint32_t w, h;
        bool refused;
    } cases[] = {{20000, 10001, true}, {1000000, 1000000, true}, {20000, 10000, false}};
    for (const auto& c : cases) {
        std::string path = dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        SCOPED_TRACE(path);
        std::ofstream(path) << pngHeaderOnly(c.w, c.h);
        // An accepted one is decoded (its data is missing, so it reads as blank) until the
        // time-out.
        Json reply = ocr({path, "--timeout", "0.3"});
        if (!c.refused) {
            // Either a finished reading or a time-out will do here. On a good reply the missing
            // key reads as null, which also differs from "too-large".
            EXPECT_NE(reply["error"], "too-large");
            continue;
        }
        std::string message =
            "It is " + std::to_string(c.w) + " \u00d7 " + std::to_string(c.h) + " pixels.";
        // The whole object is compared, so an extra key fails the test as well as a wrong value.
        EXPECT_EQ(reply, Json({{"ok", false},
                               {"error", "too-large"},
                               {"w", c.w},
                               {"h", c.h},
                               {"message", message}}));
    }
    // The line byte for byte: keys in order, the sign as UTF-8.
    std::ofstream(dir / "over.png") << pngHeaderOnly(20000, 10001);
    // Parsed JSON hides key order and escaping, so this run skips ocr() and compares the raw
    // output, including the newline that ends it.
    RunResult over = runHelper({"ocr", dir / "over.png"});
    EXPECT_EQ(over.out,
              "{\"error\":\"too-large\",\"h\":10001,\"message\":\"It is 20000 "
              "\xC3\x97 10001 pixels.\",\"ok\":false,\"w\":20000}\n");
}

// A file whose header is good but whose pixel data is missing or cut short still gets an "ok"
// reply with the size its header promises.
TEST_F(OcrCommand, DamagedPicturesAreReadAsFarAsTheyGo) {
    std::ofstream(dir / "short.png") << pngHeaderOnly(300, 200);
    Json lying = ocr({dir / "short.png"});
    EXPECT_EQ(lying["ok"], true) << lying.dump();
    EXPECT_EQ(lying["w"], 300);
    EXPECT_EQ(lying["lines"], Json::array());

    std::string jpeg = picture("whole.jpg", oneLine("Truncated pictures still answer"));
    std::string bytes = readFile(jpeg);
    // Half the bytes keep the JPEG's header and the upper part of its pixels. How much of the text
    // survives is not fixed, so only success and the width are checked.
    writeFile(dir / "truncated.jpg", bytes.substr(0, bytes.size() / 2));
    Json truncated = ocr({dir / "truncated.jpg"});
    EXPECT_EQ(truncated["ok"], true) << truncated.dump();
    EXPECT_EQ(truncated["w"], 700);
}

TEST_F(OcrCommand, TinyPicturesHaveNoLines) {
    // Adding 255 to a black picture makes it white. Neither size has room for text, and the reply
    // must be an empty list of lines, not an error.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 100}}) {
        Json reply = ocr({picture("tiny.png", VImage::black(w, h) + 255)});
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["w"], w);
        EXPECT_EQ(reply["h"], h);
        EXPECT_EQ(reply["lines"], Json::array());
    }
}

TEST_F(OcrCommand, EveryPixelFormatIsRead) {
    const std::string text = "Every format keeps its text";
    VImage grey = oneLine(text);
    // In "alpha.png" the colour bands are black everywhere and this mask is the alpha band, so the
    // text exists only as opacity. A reader that dropped the alpha band would see plain black.
    VImage mask = grey.invert();  // 255 where the ink is
    // One text goes through each format, so a failure points at the conversion and not at the
    // wording. The 16-bit case multiplies by 257 because 255 * 257 = 65535, which keeps white at
    // the top of the wider range.
    const struct {
        const char* name;
        VImage image;
    } cases[] = {
        {"grey16.png",
         (grey.cast(VIPS_FORMAT_USHORT) * 257)
             .cast(VIPS_FORMAT_USHORT)
             .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))},
        {"colour.jpg", grey.colourspace(VIPS_INTERPRETATION_sRGB)},
        {"cmyk.jpg", grey.colourspace(VIPS_INTERPRETATION_sRGB)
                         .icc_export(VImage::option()->set("output_profile", "cmyk"))},
        {"alpha.png", (VImage::black(700, 90, VImage::option()->set("bands", 3)))
                          .bandjoin(mask)
                          .cast(VIPS_FORMAT_UCHAR)
                          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))},
        {"palette.png", grey.colourspace(VIPS_INTERPRETATION_sRGB)},
        {"grey.tif", grey},
        // Read through a loader module that the command opens only when it meets such a file.
        {"colour.heic", grey.colourspace(VIPS_INTERPRETATION_sRGB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        if (std::string(c.name) == "palette.png") {
            // The ending .png alone would not ask for a palette, so this case is saved through
            // pngsave with that option set.
            c.image.pngsave(path.c_str(), VImage::option()->set("palette", true));
        } else {
            c.image.write_to_file(path.c_str());
        }
        Json reply = ocr({path});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        // Asserted rather than expected, because the next check indexes the first line. One edit
        // is then allowed in its text.
        ASSERT_EQ(reply["lines"].size(), 1u) << reply.dump();
        EXPECT_LE(editDistance(reply["lines"][0]["text"], text), 1u) << reply.dump();
    }
}

TEST_F(OcrCommand, PanoramasWiderThanTheRecognizerTakesAreRead) {
    const std::string text = "A very long panorama line of text";
    // The text starts at x 30000 of 40000, far to the right. Its box must therefore start at 30000
    // / 40000 = 0.75, which shows that positions refer to the full width even if the picture was
    // read in another form.
    std::string path = picture("panorama.png", textImage(40000, 180, {{text, 30000, 40}}, 60));
    Json reply = ocr({path});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_EQ(reply["lines"].size(), 1u) << reply.dump();
    EXPECT_LE(editDistance(reply["lines"][0]["text"], text), 1u);
    EXPECT_NEAR(reply["lines"][0]["box"][0].get<double>(), 0.75, 0.001);
}

// The file stores 90 x 600 pixels and the reply must say 600 x 90: the turn has to reach both the
// reported size and the pixels handed to the recogniser, or the text would not match.
TEST_F(OcrCommand, OrientationIsAppliedToSizeAndPixels) {
    const std::string text = "Turned photos read upright";
    // Stored turned a quarter to the left; orientation 6 says to turn it right to show it.
    VImage stored = oneLine(text, 600, 90).rot270().copy();
    stored.set("orientation", 6);
    std::string path = dir / "turned.jpg";
    stored.jpegsave(path.c_str());
    Json reply = ocr({path});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["w"], 600);
    EXPECT_EQ(reply["h"], 90);
    ASSERT_EQ(reply["lines"].size(), 1u) << reply.dump();
    EXPECT_LE(editDistance(reply["lines"][0]["text"], text), 1u);
}

TEST_F(OcrCommand, PagesOfATiffAreChosenWithPage) {
    const std::vector<std::string> texts = {"First page of the scan", "Second page of the scan",
                                            "Third page of the scan"};
    VImage pages = oneLine(texts[0])
                       .join(oneLine(texts[1]), VIPS_DIRECTION_VERTICAL)
                       .join(oneLine(texts[2]), VIPS_DIRECTION_VERTICAL)
                       .copy();
    // The three strips form one picture 270 pixels high. This field makes tiffsave cut it into
    // three pages of 90 rows; without it the file would hold a single tall page.
    pages.set("page-height", 90);
    std::string path = dir / "pages.tif";
    pages.tiffsave(path.c_str());
    // Pages count from 0 and are held to the range that exists: "7" gives the last page, 2, and
    // "-1" the first. "abc" does not parse and falls back to page 0, while "+2" is a valid number.
    const struct {
        const char* page;
        int64_t index;
    } cases[] = {{nullptr, 0}, {"1", 1}, {"7", 2}, {"-1", 0}, {"abc", 0}, {"+2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page ? c.page : "none");
        std::vector<std::string> arguments{path};
        if (c.page) arguments.insert(arguments.end(), {"--page", c.page});
        Json reply = ocr(arguments);
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply["pages"], 3);
        EXPECT_EQ(reply["page"], c.index);
        // The height is that of the chosen page, 90, and not the 270 of all pages together.
        EXPECT_EQ(reply["h"], 90);
        ASSERT_EQ(reply["lines"].size(), 1u) << reply.dump();
        EXPECT_LE(editDistance(reply["lines"][0]["text"], texts[size_t(c.index)]), 1u);
    }
}

// Tesseract looks for its language data under TESSDATA_PREFIX, so a folder that does not exist
// makes it fail to start. Its message may vary, so the test only asks for one that is not empty.
TEST_F(OcrCommand, RecognizerFailureIsReported) {
    Json reply = ocr({document()}, {.env = {{"TESSDATA_PREFIX", dir / "no-such-folder"}}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "failed");
    EXPECT_TRUE(reply["message"].is_string() && !reply["message"].get<std::string>().empty());
}

// Zero and negative limits run out at once instead of meaning "no limit". The message repeats the
// number in plain decimals, so 0.0001 must not turn into exponent form.
TEST_F(OcrCommand, TimeOutEndsTheReadingWithItsOwnLine) {
    const struct {
        const char* timeout;
        const char* message;
    } cases[] = {
        {"0", "Reading took longer than 0 seconds."},
        {"-2", "Reading took longer than -2 seconds."},
        {"0.0001", "Reading took longer than 0.0001 seconds."},
    };
    std::string path = document();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        Json reply = ocr({path, "--timeout", c.timeout});
        EXPECT_EQ(reply, Json({{"ok", false}, {"error", "timeout"}, {"message", c.message}}));
    }
    // A limit that does not parse leaves the default in place, which is long enough for this
    // document to be read to its end.
    Json unparsed = ocr({path, "--timeout", "abc"});
    EXPECT_EQ(unparsed["ok"], true);
}

// Noise compresses badly, so 25 million pixels of it make a JPEG that is slow to decode. The limit
// of 0.2 seconds has to end the run during work that is not recognition too.
TEST_F(OcrCommand, TimeOutCutsOffASlowDecode) {
    std::string path = dir / "noise.jpg";
    (VImage::gaussnoise(5000, 5000) + 0).cast(VIPS_FORMAT_UCHAR).jpegsave(path.c_str());
    auto started = std::chrono::steady_clock::now();
    Json reply = ocr({path, "--timeout", "0.2"});
    EXPECT_EQ(reply["error"], "timeout");
    EXPECT_EQ(reply["message"], "Reading took longer than 0.2 seconds.");
    // The bound is wide so that a loaded machine passes; it is there to catch a helper that goes
    // on long after its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// The watchdog and the reading race to write the reply: whoever starts first is the only one, and
// its line is whole.
TEST_F(OcrCommand, WatchdogAndReadingNeverBothReply) {
    std::string path = picture("short.png", oneLine("Race", 200, 90));
    const Json timeout = {{"ok", false},
                          {"error", "timeout"},
                          {"message", "Reading took longer than 0.001 seconds."}};
    // A race shows itself only now and then, so it is repeated 200 times, in 50 batches of 4
    // processes that also compete for the processor.
    constexpr int RUNS = 200;
    constexpr int PARALLEL = 4;
    std::vector<std::future<RunResult>> running;
    for (int i = 0; i < RUNS; i += PARALLEL) {
        running.clear();
        for (int j = 0; j < PARALLEL; ++j) {
            // The lambda refers to `path`, which is declared before `running` and so outlives it.
            // If an assertion leaves the test early, the futures' destructors wait for their
            // threads while `path` still exists.
            running.push_back(std::async(std::launch::async, [&] {
                return runHelper({"ocr", path, "--timeout", "0.001"});
            }));
        }
        for (auto& run : running) {
            RunResult result = run.get();
            // A time-out is an answer and not a crash, so the exit status is 0 whichever side
            // wins.
            ASSERT_EQ(result.status, 0);
            ASSERT_EQ(result.out.back(), '\n') << result.out;
            auto lines = result.lines();
            ASSERT_EQ(lines.size(), 1u) << result.out;
            Json reply = Json::parse(lines[0]);
            // Both outcomes are right. What matters is that the single line is complete and
            // belongs wholly to one side.
            if (reply["ok"] == true) {
                EXPECT_EQ(reply["w"], 200);
                EXPECT_TRUE(reply["lines"].is_array()) << reply.dump();
            } else {
                EXPECT_EQ(reply, timeout);
            }
        }
    }
}

TEST_F(OcrCommand, BackgroundLowersEveryThreadBeforeItStarts) {
    // Header-only data decodes as blank: slow enough to look at the running process.
    std::ofstream(dir / "large.png") << pngHeaderOnly(12000, 9000);
    HelperProcess helper({"ocr", dir / "large.png", "--background", "--timeout", "20"});
    // The watchdog's thread starts once the command runs; the switch came before it.
    auto nices = niceValuesOnceRunning(helper.pid(), 2);
    ASSERT_GE(nices.size(), 2u);
    // Besides the processor priority, the switch must move disk access to the idle class, which
    // `ionice -p` prints by name.
    RunResult ionice = runProgram({"/usr/bin/ionice", "-p", std::to_string(helper.pid())});
    EXPECT_NE(ionice.out.find("idle"), std::string::npos) << ionice.out;
    // 19 is the lowest processor priority on Linux. Each thread has its own value there, so one
    // thread's value says nothing about the others.
    for (const auto& nice : nices)
        EXPECT_EQ(nice, "19");
    // The test has seen what it needs and does not wait for a reply. wait() follows so that the
    // killed process is collected.
    kill(helper.pid(), SIGKILL);
    helper.wait();
}

// A 4000 x 3000 picture with a few lines near its top-left corner: plan of 22 tiles (2 at
// magnification 2/3, 20 at magnification 2).
class LargePicture : public OcrCommand {
  protected:
    std::string path;
    const std::vector<std::string> text = {"Large pictures are read in tiles",
                                           "when the whole reading misses text"};
    // The base class has created `dir` by the time SetUp runs, so the picture can be written here
    // and its path shared by the tests.
    void SetUp() override {
        path = picture("large.png",
                       textImage(4000, 3000, {{text[0], 150, 150}, {text[1], 150, 200}}, 28));
    }
    // Searches the dumped JSON as a whole, so it does not matter which tile found the word or in
    // which line.
    static bool mentions(const Json& tiles, const std::string& word) {
        return tiles.dump().find(word) != std::string::npos;
    }
};

TEST_F(LargePicture, WholeReadingOffersTilesUnlessThePictureIsBlank) {
    Json reply = ocr({path});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["w"], 4000);
    EXPECT_EQ(reply["more"], true);
    EXPECT_EQ(reply["tileCount"], 22);
    EXPECT_EQ(joinedText(reply["lines"]).find("tiles") != std::string::npos, true) << reply.dump();

    // A white picture of the same size shows that size alone does not bring the offer: with
    // nothing on the page, tiles would find nothing more.
    Json blank = ocr({this->picture("blank.png", VImage::black(4000, 3000) + 255)});
    EXPECT_EQ(blank["ok"], true);
    EXPECT_FALSE(blank.contains("more"));
    EXPECT_FALSE(blank.contains("tileCount"));
}

// `--tiles N` reads from tile N on, and `next` tells the caller where to continue. Reaching 22,
// the number of tiles, means the plan is done.
TEST_F(LargePicture, TileModeWalksThePlanFromTheGivenTile) {
    Json all = ocr({path, "--tiles", "0"});
    ASSERT_EQ(all["ok"], true) << all.dump();
    EXPECT_EQ(all["tileCount"], 22);
    EXPECT_EQ(all["next"], 22);
    EXPECT_FALSE(all.contains("lines"));
    std::vector<int64_t> planTiles;
    for (const auto& tile : all["tiles"]) {
        int64_t i = tile["i"];
        // Entries numbered 22 and above are not in the plan. They must be marked `again`, and they
        // are kept out of the check that each planned tile appears once and in order.
        if (i < 22) planTiles.push_back(i);
        if (i >= 22) {
            EXPECT_EQ(tile["again"], true);
        }
    }
    ASSERT_EQ(planTiles.size(), 22u);
    EXPECT_TRUE(std::is_sorted(planTiles.begin(), planTiles.end()));
    EXPECT_EQ(all["tiles"][0]["level"], 1);
    // The magnification 2/3 is rounded to five decimals in the reply.
    EXPECT_EQ(all["tiles"][0]["m"], 0.66667);
    EXPECT_TRUE(mentions(all["tiles"], "tiles"));
    EXPECT_EQ(all["tiles"].back()["blank"], true);

    // A start past the end reads nothing and comes back unchanged as `next`; a negative one counts
    // as 0. A budget of zero or less still allows one tile, so that a caller looping on `next`
    // moves forward. A budget that does not parse sets no limit, so tiles 19, 20 and 21 are all
    // read.
    const struct {
        std::vector<std::string> options;
        std::vector<int64_t> planTiles;
        int64_t next;
    } cases[] = {
        {{"--tiles", "22"}, {}, 22},
        {{"--tiles", "99"}, {}, 99},
        {{"--tiles", "-3", "--budget", "0"}, {0}, 1},
        {{"--tiles", "20", "--budget", "-1"}, {20}, 21},
        {{"--tiles", "19", "--budget", "abc"}, {19, 20, 21}, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> arguments{path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Json reply = ocr(arguments);
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        std::vector<int64_t> read;
        for (const auto& tile : reply["tiles"]) {
            if (tile["i"] < 22) read.push_back(tile["i"]);
        }
        EXPECT_EQ(read, c.planTiles);
        EXPECT_EQ(reply["next"], c.next);
    }
}

// A picture that needs no tiles gets the ordinary whole reading even when tiles are asked for, so
// a caller must look at which keys came back.
TEST_F(OcrCommand, SmallPicturesIgnoreTiles) {
    Json reply = ocr({document(), "--tiles", "0"});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_TRUE(reply.contains("lines"));
    EXPECT_FALSE(reply.contains("tiles"));
    EXPECT_FALSE(reply.contains("more"));
}

}  // namespace
}  // namespace tw
