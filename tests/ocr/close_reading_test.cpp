// The closer second reading of small lines with the system recogniser, on pictures printed at test
// time: what it reads better, that laying a region out first gives what reading it whole gives,
// that threads change nothing, and that comfortable lines cost no engine pass.
#include <sched.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/recognize.h"
#include "platform/parallel/parallel.h"
#include "support/edit_distance.h"
#include "support/helper_process.h"
#include "test_pictures.h"

namespace tw {
namespace {

using namespace test;
using platform::Raster;
using platform::RecognitionRequest;
using platform::RecognitionResult;

const std::vector<std::string> TEXTS = {
    "Invoice 4471-B: paid on 12/03, total $1,284.50", "Contact: Dr. J. Whitfield (ext. 2093)",
    "Quarterly growth of 7.5% beat the forecast;",    "shares closed at 41.20, up 3 cents.",
    "Meeting moved to Thursday, 9:30 a.m. sharp!",    "Questions? Write to office@example.org",
};

// The system recogniser, changed in one way for a comparison.
class Changed : public platform::TextRecognizer {
  public:
    enum class Change { WholeRegions, NoSecondLook };
    explicit Changed(Change change) : change_(change) {}
    RecognitionResult perform(const Raster& image, const RecognitionRequest& request) override {
        RecognitionRequest changed = request;
        // Every line of a region recognised, not only those that meet the small line.
        if (change_ == Change::WholeRegions) changed.onlyLinesMeeting.reset();
        // Second looks see nothing: the first reading stays.
        bool secondLook = request.regionOfInterest || request.onlyLinesMeeting;
        if (change_ == Change::NoSecondLook && secondLook) {
            return std::vector<platform::TextObservation>{};
        }
        return platform::systemRecognizer().perform(image, changed);
    }
    std::optional<std::vector<std::string>> supportedRecognitionLanguages() override {
        return platform::systemRecognizer().supportedRecognitionLanguages();
    }

  private:
    Change change_;
};

class CloseReading : public ::testing::Test {
  protected:
    TempDir dir;

    // The texts printed at `textPixels`, `spacing` pixels apart, decoded as the command decodes.
    platform::Picture page(int textPixels, int64_t spacing, int64_t width = 700) {
        std::vector<PrintedLine> lines;
        for (size_t i = 0; i < TEXTS.size(); ++i)
            lines.push_back({TEXTS[i], 30, 20 + spacing * int64_t(i)});
        std::string path = dir / ("page" + std::to_string(textPixels) + ".png");
        writeTextPicture(path, width, 40 + spacing * int64_t(TEXTS.size()), lines, textPixels);
        return openPicture(path);
    }
};

TEST_F(CloseReading, SmallTextIsReadBetterThanByTheFirstReadingAlone) {
    auto picture = page(9, 40);
    Changed firstOnly(Changed::Change::NoSecondLook);
    auto first = recognizeLines(picture, firstOnly);
    auto second = recognizeLines(picture, platform::systemRecognizer());
    ASSERT_FALSE(first.failure);
    ASSERT_FALSE(second.failure);
    std::string want = joinedText(TEXTS);
    size_t before = editDistance(joinedText(first.lines), want);
    size_t after = editDistance(joinedText(second.lines), want);
    EXPECT_LT(after, before) << joinedText(first.lines) << "--\n" << joinedText(second.lines);
    EXPECT_LE(double(after), 0.01 * double(want.size())) << joinedText(second.lines);
}

// Lines 13 pixels apart: each small line's region holds its neighbours too. Laying the region out
// first to skip regions where no line meets the small one changes no reply.
TEST_F(CloseReading, LayingOutFirstGivesWhatReadingTheWholeRegionGives) {
    for (auto [textPixels, spacing] : {std::pair{9, 13}, std::pair{11, 16}, std::pair{8, 30}}) {
        SCOPED_TRACE(std::to_string(textPixels) + " px text, " + std::to_string(spacing) +
                     " apart");
        auto picture = page(textPixels, spacing);
        Changed firstOnly(Changed::Change::NoSecondLook);
        auto first = recognizeLines(picture, firstOnly);
        ASSERT_FALSE(first.failure);
        ASSERT_FALSE(first.lines.empty());
        Json meeting = first.lines, whole = first.lines;
        int64_t before = platform::enginePasses();
        rereadSmallLines(meeting, picture, platform::systemRecognizer());
        int64_t passes = platform::enginePasses() - before;
        Changed wholeRegions(Changed::Change::WholeRegions);
        rereadSmallLines(whole, picture, wholeRegions);
        EXPECT_EQ(meeting, whole);
        EXPECT_NE(meeting, first.lines);
        // One pass a small line: none is read twice.
        EXPECT_EQ(passes, int64_t(first.lines.size()));
    }
}

TEST_F(CloseReading, ThreadsGiveTheSameLinesAsOneAfterAnother) {
    auto picture = page(9, 40);
    Changed firstOnly(Changed::Change::NoSecondLook);
    auto first = recognizeLines(picture, firstOnly);
    ASSERT_GE(first.lines.size(), 4u);
    Json parallel = first.lines, serial = first.lines;
    rereadSmallLines(parallel, picture, platform::systemRecognizer());
    // One processor for this thread, and so for the threads it starts: one reading after another.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::activeProcessorCount(), 1);
    rereadSmallLines(serial, picture, platform::systemRecognizer());
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(parallel, serial);
}

TEST_F(CloseReading, APageOfComfortableLinesMakesNoSecondEnginePass) {
    auto picture = page(28, 60, 1100);
    int64_t before = platform::enginePasses();
    auto result = recognizeLines(picture, platform::systemRecognizer());
    ASSERT_FALSE(result.failure);
    ASSERT_EQ(result.lines.size(), TEXTS.size()) << result.lines.dump();
    EXPECT_EQ(platform::enginePasses() - before, 1);
}

}  // namespace
}  // namespace tw
