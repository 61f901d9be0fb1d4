// The system recogniser on printed pixels: a region of a raster it has already read whole must give
// the lines a fresh reading of that region gives, and never the lines of other pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/recognizer/recognizer.h"
#include "test_pictures.h"

namespace tw {
namespace {

using platform::NormRect;
using platform::Raster;
using platform::RecognitionRequest;
using platform::TextObservation;

constexpr int64_t WIDTH = 900;
constexpr int64_t HEIGHT = 330;
constexpr int TEXT_PIXELS = 28;

// Grey pixels of printed lines, 40 pixels from the left, 110 pixels apart.
std::vector<uint8_t> printed(const std::vector<std::string>& texts) {
    std::vector<test::PrintedLine> lines;
    for (size_t i = 0; i < texts.size(); ++i)
        lines.push_back({texts[i], 40, 30 + 110 * int64_t(i)});
    vips::VImage image = test::textImage(WIDTH, HEIGHT, lines, TEXT_PIXELS);
    size_t size = 0;
    void* data = image.write_to_memory(&size);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    g_free(data);
    return bytes;
}

Raster rasterOf(const std::vector<uint8_t>& bytes, uint64_t identity) {
    return Raster{bytes.data(), WIDTH, HEIGHT, 1, size_t(WIDTH), identity};
}

std::vector<TextObservation> read(const Raster& raster, std::optional<NormRect> region = {}) {
    RecognitionRequest request;
    request.regionOfInterest = region;
    auto result = platform::systemRecognizer().perform(raster, request);
    EXPECT_TRUE(std::holds_alternative<std::vector<TextObservation>>(result));
    if (!std::holds_alternative<std::vector<TextObservation>>(result)) return {};
    return std::get<std::vector<TextObservation>>(result);
}

std::vector<std::string> textsOf(const std::vector<TextObservation>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(line.top ? line.top->text : "");
    return texts;
}

// Pixel rows 100 to 230 (of 330): the whole middle line, nothing of the others.
const NormRect MIDDLE_BAND{0, 100.0 / HEIGHT, 1, 130.0 / HEIGHT};
// Pixel rows 0 to 155: the whole first line and the top half of the middle one (rows 140 to 168).
const NormRect CUTTING_BAND{0, 175.0 / HEIGHT, 1, 155.0 / HEIGHT};

const std::vector<std::string> TEXTS = {"Harbour lights were burning low", "Seven quiet gardens",
                                        "The market opened at nine"};

TEST(SystemRecognizer, RegionOfAWholeReadingReadsLikeAFreshReadingOfTheRegion) {
    auto bytes = printed(TEXTS);
    Raster raster = rasterOf(bytes, platform::newRasterIdentity());
    ASSERT_EQ(textsOf(read(raster)), TEXTS);

    auto remembered = read(raster, MIDDLE_BAND);
    auto fresh = read(rasterOf(bytes, platform::newRasterIdentity()), MIDDLE_BAND);
    ASSERT_EQ(textsOf(remembered), std::vector<std::string>{TEXTS[1]});
    ASSERT_EQ(textsOf(fresh), textsOf(remembered));
    // The same box, in the region's own space, to a pixel.
    const NormRect& a = remembered[0].box;
    const NormRect& b = fresh[0].box;
    EXPECT_NEAR(a.x * WIDTH, b.x * WIDTH, 1.0);
    EXPECT_NEAR(a.width * WIDTH, b.width * WIDTH, 1.0);
    EXPECT_NEAR(a.y * 130, b.y * 130, 1.0);
    EXPECT_NEAR(a.height * 130, b.height * 130, 1.0);
    auto word = remembered[0].top->boundingBox(0, 5);  // "Seven"
    auto freshWord = fresh[0].top->boundingBox(0, 5);
    ASSERT_TRUE(word && freshWord);
    EXPECT_NEAR(word->x * WIDTH, freshWord->x * WIDTH, 1.0);
    EXPECT_NEAR(word->width * WIDTH, freshWord->width * WIDTH, 1.0);
}

TEST(SystemRecognizer, LinesTheRegionCutsThroughAreNotTakenWhole) {
    auto bytes = printed(TEXTS);
    Raster raster = rasterOf(bytes, platform::newRasterIdentity());
    read(raster);
    auto lines = read(raster, CUTTING_BAND);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].top->text, TEXTS[0]);
    for (const auto& line : lines)
        EXPECT_NE(line.top->text, TEXTS[1]);
}

TEST(SystemRecognizer, NewPixelsInTheSameMemoryAreReadAgain) {
    auto bytes = printed(TEXTS);
    Raster first = rasterOf(bytes, platform::newRasterIdentity());
    read(first);
    auto other = printed(
        {"Harbour lights were burning low", "Nine yellow lanterns", "The market opened at nine"});
    std::memcpy(bytes.data(), other.data(), bytes.size());
    for (uint64_t identity : {platform::newRasterIdentity(), uint64_t(0)}) {
        SCOPED_TRACE(identity);
        EXPECT_EQ(textsOf(read(rasterOf(bytes, identity), MIDDLE_BAND)),
                  std::vector<std::string>{"Nine yellow lanterns"});
    }
}

}  // namespace
}  // namespace tw
