// Line recognition with a scripted recogniser: slicing of tall images and the ownership of lines
// in the overlap of two slices, the second reading of small lines, line and word records, failures
// and the choice of languages.
#include <cmath>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "fake_recognizer.h"
#include "ocr/recognize.h"
#include "support/helper_process.h"
#include "test_pictures.h"

namespace tw {
namespace {

using namespace test;

// Pixel rows [top, bottom) of a region of interest of an image `height` pixels high.
std::pair<double, double> rowsOf(const NormRect& roi, double height) {
    return {(1 - roi.y - roi.height) * height, (1 - roi.y) * height};
}

// A line centred on pixel row `centre` of a W by H image, spanning the width's middle half.
NormRect lineAt(double centre, double lineHeight, double H) {
    return NormRect{0.25, 1 - (centre + lineHeight / 2) / H, 0.5, lineHeight / H};
}

// What a whole-space rectangle looks like from inside `roi` (none when it is not wholly inside).
std::optional<NormRect> insideRegion(const NormRect& whole, const std::optional<NormRect>& roi) {
    if (!roi) return whole;
    if (whole.y < roi->y || whole.y + whole.height > roi->y + roi->height) return std::nullopt;
    return NormRect{(whole.x - roi->x) / roi->width, (whole.y - roi->y) / roi->height,
                    whole.width / roi->width, whole.height / roi->height};
}

class RecognizeLines : public ::testing::Test {
  protected:
    TempDir dir;
    FakeRecognizer recognizer;
};

TEST_F(RecognizeLines, TallImagesAreReadInOverlappingSlices) {
    const struct {
        int64_t w, h;
        std::vector<std::pair<double, double>> slices;  // pixel rows; empty: one whole request
    } cases[] = {
        {1000, 2500, {}},
        {1000, 2501, {{0, 1500}, {1166.67, 2501}}},
        {1000, 4000, {{0, 1500}, {1166.67, 2666.67}, {2333.33, 3833.33}, {3500, 4000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        recognizer.calls.clear();
        auto result = recognizeLines(whitePicture(dir.path(), c.w, c.h), recognizer);
        EXPECT_FALSE(result.failure);
        if (c.slices.empty()) {
            ASSERT_EQ(recognizer.calls.size(), 1u);
            EXPECT_FALSE(recognizer.calls[0].request.regionOfInterest);
            continue;
        }
        ASSERT_EQ(recognizer.calls.size(), c.slices.size());
        for (size_t i = 0; i < c.slices.size(); ++i) {
            auto roi = recognizer.calls[i].request.regionOfInterest;
            ASSERT_TRUE(roi);
            auto [top, bottom] = rowsOf(*roi, double(c.h));
            EXPECT_NEAR(top, c.slices[i].first, 0.01);
            EXPECT_NEAR(bottom, c.slices[i].second, 0.01);
            EXPECT_DOUBLE_EQ(roi->x, 0);
            EXPECT_DOUBLE_EQ(roi->width, 1);
        }
    }
}

TEST_F(RecognizeLines, ImagesUnderThreePixelsMakeNoRequest) {
    for (auto [w, h] : {std::pair{2, 100}, std::pair{100, 2}}) {
        auto result = recognizeLines(whitePicture(dir.path(), w, h), recognizer);
        EXPECT_TRUE(result.lines.empty());
        EXPECT_FALSE(result.failure);
    }
    EXPECT_TRUE(recognizer.calls.empty());
}

TEST_F(RecognizeLines, LineInTheOverlapIsReportedOnceByTheSliceWhoseEdgeIsFarther) {
    // Slices of a 1000 x 2501 image: rows [0, 1500] and [1166.67, 2501]; overlap middle 1333.33.
    const double W = 1000, H = 2501;
    const struct {
        double centre;
        const char* owner;
    } cases[] = {
        {1250, "slice0"},  // nearer the lower slice's top edge
        {1450, "slice1"},  // nearer the upper slice's bottom edge
        // One pixel either side of the overlap's middle (1333.33).
        {1332.33, "slice0"},
        {1334.33, "slice1"},
        {600, "slice0"},
        {2000, "slice1"},
    };
    auto picture = whitePicture(dir.path(), int64_t(W), int64_t(H));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.centre);
        recognizer.calls.clear();
        // 60 pixels high: never re-read.
        NormRect whole = lineAt(c.centre, 60, H);
        recognizer.respond = [&](const Raster&, const RecognitionRequest& request) {
            std::vector<TextObservation> found;
            auto inside = insideRegion(whole, request.regionOfInterest);
            if (!inside) return RecognitionResult(found);
            bool upper = request.regionOfInterest->y > 0;
            found.push_back(observationFor(upper ? "slice0" : "slice1", *inside));
            return RecognitionResult(found);
        };
        auto result = recognizeLines(picture, recognizer);
        ASSERT_EQ(result.lines.size(), 1u) << result.lines.dump();
        EXPECT_EQ(result.lines[0]["text"], c.owner);
        auto box = result.lines[0]["box"];
        EXPECT_NEAR(box[1].get<double>() * H, c.centre - 30, 0.05);
        EXPECT_NEAR(box[3].get<double>() * H, 60, 0.05);
    }
}

// A 1000 x 1000 image whose first reading yields `count` lines `linePixels` high; second readings
// answer `reread` with the whole region as its box.
struct RereadScript {
    int count = 1;
    double linePixels = 20;
    std::string first = "first";
    std::optional<std::string> reread;
};

LinesResult runReread(FakeRecognizer& recognizer, const platform::Picture& picture,
                      const RereadScript& script) {
    recognizer.calls.clear();
    recognizer.respond = [script](const Raster&, const RecognitionRequest& request) {
        std::vector<TextObservation> found;
        if (!request.regionOfInterest) {
            for (int i = 0; i < script.count; ++i) {
                found.push_back(
                    observationFor(script.first, lineAt(200 + 40.0 * i, script.linePixels, 1000)));
            }
        } else if (script.reread) {
            found.push_back(observationFor(*script.reread, NormRect{0.1, 0.3, 0.8, 0.4}, 0.5));
        }
        return RecognitionResult(found);
    };
    return recognizeLines(picture, recognizer);
}

TEST_F(RecognizeLines, SmallLinesAreRereadOnlyInImagesOfAtMostSixteenLines) {
    auto picture = whitePicture(dir.path(), 1000, 1000);
    const struct {
        int count;
        double linePixels;
        size_t calls;  // the first reading and one request a re-read line
    } cases[] = {
        {17, 20, 1},
        {16, 20, 17},
        {1, 45, 1},
        {1, 44, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " lines of " + std::to_string(c.linePixels));
        runReread(recognizer, picture, {.count = c.count, .linePixels = c.linePixels});
        EXPECT_EQ(recognizer.calls.size(), c.calls);
    }
    // The region reaches 2.5 line heights past the line on every side, within the image.
    runReread(recognizer, picture, {.linePixels = 44});
    ASSERT_EQ(recognizer.calls.size(), 2u);
    auto roi = *recognizer.calls[1].request.regionOfInterest;
    EXPECT_NEAR(roi.height * 1000, 44 + 2 * 2.5 * 44, 0.05);
    EXPECT_NEAR(roi.x * 1000, 250 - 2.5 * 44, 0.05);
    EXPECT_NEAR(roi.y * 1000, 1000 - 222 - 2.5 * 44, 0.05);
}

TEST_F(RecognizeLines, SecondReadingReplacesTheLineUnlessItIsShorter) {
    auto picture = whitePicture(dir.path(), 1000, 1000);
    auto first = runReread(recognizer, picture, {.first = "first"});
    ASSERT_EQ(first.lines.size(), 1u);
    const struct {
        const char* first;
        std::optional<std::string> reread;
        const char* text;  // what the line says afterwards
        bool replaced;
    } cases[] = {
        {"first", "abcd", "first", false},
        {"first", "fir5t", "fir5t", true},
        {"first", std::nullopt, "first", false},
        // "e" + combining acute is one character: four characters do not beat "café!".
        {"caf\u00e9!", "cafe\u0301", "caf\u00e9!", false},
        {"caf\u00e9", "cafe\u0301", "cafe\u0301", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = runReread(recognizer, picture, {.first = c.first, .reread = c.reread});
        ASSERT_EQ(result.lines.size(), 1u);
        const Json& line = result.lines[0];
        EXPECT_EQ(line["text"], c.text);
        // A replaced line is the whole new record: its box and confidence too.
        EXPECT_EQ(line["conf"], c.replaced ? 0.5 : 0.9);
        EXPECT_EQ(line["box"] != first.lines[0]["box"], c.replaced);
    }
}

TEST(CloseMagnification, BringsLowLinesToAComfortableHeightWithinTheLimits) {
    const struct {
        double line, width, height, magnification;
    } cases[] = {
        {1, 15, 6, 4},                     // never more than four times
        {10, 300, 60, 3},                  // to 30 pixels
        {15, 300, 90, 2},                  // the highest line read closer
        {16, 300, 96, 1},                  // read well as it is
        {44, 300, 264, 1},                 // small, but not low
        {10, 20000, 60, 32767.0 / 20000},  // the engine's largest side
        {10, 10923, 60, 32767.0 / 10923},
        {10, 30000, 60, 1},  // too little left to gain
        {0, 300, 60, 1},
        {std::nan(""), 300, 60, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + " in " + std::to_string(c.width));
        EXPECT_DOUBLE_EQ(closeMagnification(c.line, c.width, c.height), c.magnification);
    }
}

// A W x H picture whose first reading is one line at (x, y, w, h) pixels: what its second look
// hands the recogniser, and where the answer lands.
TEST_F(RecognizeLines, CloserReadingMagnifiesTheRegionWithinThePicture) {
    const struct {
        const char* what;
        int64_t W, H;
        double x, y, w, h;
        bool closer;
        int64_t width, height;  // of what the recogniser reads second
    } cases[] = {
        // The region stops at the picture's edges: 225 x 35 pixels, magnified 3 times.
        {"at the corner", 400, 300, 0, 0, 200, 10, true, 675, 105},
        // 1 pixel high: 2.5 pixels of margin, rounded outwards, magnified 4 times.
        {"one pixel", 400, 300, 100, 150, 100, 1, true, 424, 28},
        // Magnified, the region would pass the engine's largest side: read as it is.
        {"too wide", 40000, 100, 4000, 40, 32000, 10, false, 40000, 100},
        {"comfortable", 400, 300, 50, 100, 200, 17, false, 400, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto picture = whitePicture(dir.path(), c.W, c.H);
        double W = double(c.W), H = double(c.H);
        NormRect line{c.x / W, 1 - (c.y + c.h) / H, c.w / W, c.h / H};
        recognizer.calls.clear();
        recognizer.respond = [&](const Raster&, const RecognitionRequest& request) {
            std::vector<TextObservation> found;
            if (!request.regionOfInterest && !request.onlyLinesMeeting) {
                found.push_back(observationFor("first", line));
            } else if (request.onlyLinesMeeting) {
                found.push_back(observationFor("closer", *request.onlyLinesMeeting));
            }
            return RecognitionResult(found);
        };
        auto result = recognizeLines(picture, recognizer);
        ASSERT_EQ(recognizer.calls.size(), 2u);
        const auto& second = recognizer.calls[1];
        EXPECT_EQ(second.width, c.width);
        EXPECT_EQ(second.height, c.height);
        EXPECT_EQ(bool(second.request.onlyLinesMeeting), c.closer);
        EXPECT_EQ(bool(second.request.regionOfInterest), !c.closer);
        ASSERT_EQ(result.lines.size(), 1u);
        if (!c.closer) continue;
        // The answer maps back onto the line it was asked about.
        EXPECT_EQ(result.lines[0]["text"], "closer");
        const Json& box = result.lines[0]["box"];
        EXPECT_NEAR(box[0].get<double>() * W, c.x, 0.01);
        EXPECT_NEAR(box[1].get<double>() * H, c.y, 0.01);
        EXPECT_NEAR(box[2].get<double>() * W, c.w, 0.01);
        EXPECT_NEAR(box[3].get<double>() * H, c.h, 0.01);
    }
}

TEST_F(RecognizeLines, EmptyCandidatesMakeNoLineAndFailuresAreReported) {
    auto picture = whitePicture(dir.path(), 1000, 1000);
    recognizer.respond = [](const Raster&, const RecognitionRequest&) {
        std::vector<TextObservation> found;
        found.push_back(TextObservation{NormRect{0, 0.5, 1, 0.1}, std::nullopt});
        found.push_back(observationFor(" \n\t", NormRect{0, 0.3, 1, 0.1}));
        found.push_back(observationFor("kept", NormRect{0, 0.1, 1, 0.1}));
        return RecognitionResult(found);
    };
    auto result = recognizeLines(picture, recognizer);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0]["text"], "kept");

    recognizer.respond = [](const Raster&, const RecognitionRequest&) {
        return RecognitionResult(platform::RecognitionError{"engine broke"});
    };
    result = recognizeLines(picture, recognizer);
    EXPECT_EQ(result.failure, "engine broke");
    EXPECT_TRUE(result.lines.empty());
}

TEST(LineOf, RecordsTextBoxConfidenceAndWordsInUtf16Offsets) {
    NormRect box{0.1, 0.2, 0.3, 0.4};
    // Two characters outside the basic plane take four UTF-16 units before the word.
    std::string text = "\xF0\x9D\x90\x80\xF0\x9D\x90\x81 word";
    auto candidate = candidateFor(text, box, 0.123456);
    Json line = lineOf(candidate, OcrRect{0.1, 0.2, 0.3, 0.4}, [](const OcrRect& r) { return r; });
    EXPECT_EQ(line["text"], text);
    EXPECT_EQ(line["box"], Json::parse("[0.1,0.4,0.3,0.4]"));
    EXPECT_EQ(line["conf"], 0.12346);
    ASSERT_EQ(line["words"].size(), 2u) << line.dump();
    EXPECT_EQ(line["words"][0]["start"], 0);
    EXPECT_EQ(line["words"][0]["end"], 4);
    EXPECT_EQ(line["words"][1]["start"], 5);
    EXPECT_EQ(line["words"][1]["end"], 9);
}

TEST(LineOf, WordsWithoutABoxAreLeftOut) {
    TextCandidate candidate{"one two", 1, {}};
    candidate.symbols.push_back({4, 7, NormRect{0.5, 0, 0.5, 1}});  // only "two" has a box
    Json line = lineOf(candidate, OcrRect{0, 0, 1, 1}, [](const OcrRect& r) { return r; });
    ASSERT_EQ(line["words"].size(), 1u);
    EXPECT_EQ(line["words"][0]["start"], 4);
    EXPECT_EQ(line["words"][0]["box"], Json::parse("[0.5,0,0.5,1]"));
}

class FallbackLanguages : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(name);
    }
    void TearDown() override { SetUp(); }
    FakeRecognizer recognizer;
};

TEST_F(FallbackLanguages, PreferredLanguagesPickSupportedOnesOrEnglish) {
    const struct {
        const char* language;  // LANGUAGE
        const char* lang;      // LANG
        std::optional<std::vector<std::string>> supported;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, "de_AT.UTF-8", {{"de-DE", "en-US"}}, {"de-DE"}},
        {nullptr, "de_DE.UTF-8", {{"de-CH", "de-DE"}}, {"de-DE"}},
        {nullptr, "fr_FR.UTF-8", {{"de-DE", "en-US"}}, {"en-US"}},
        {nullptr, "C", {{"de-DE"}}, {"en-US"}},
        {nullptr, "en_GB", std::nullopt, {"en-US"}},
        {"fr:de:en", "de_DE.UTF-8", {{"en-US", "de-DE"}}, {"de-DE", "en-US"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        SetUp();
        if (c.language) setenv("LANGUAGE", c.language, 1);
        setenv("LANG", c.lang, 1);
        recognizer.languages = c.supported;
        EXPECT_EQ(fallbackLanguages(recognizer), c.expected);
    }
}

}  // namespace
}  // namespace tw
