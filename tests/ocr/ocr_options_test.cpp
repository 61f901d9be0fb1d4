// The `ocr` command's arguments, read once into its options: valued options, the flag, and values
// that do not parse.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ocr/ocr_picture.h"

namespace tw {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(OcrPictureOptions, ReadsEachOptionOnceWithItsDefault) {
    const struct {
        Args list;
        double timeout;
        int64_t page;
        std::optional<int64_t> tiles;
        double budget;
        bool background;
    } cases[] = {
        {{"ocr", "a.png"}, 45, 0, std::nullopt, INF, false},
        {{"ocr", "a.png", "--tiles", "3", "--budget", "2.5", "--background"}, 45, 0, 3, 2.5, true},
        {{"ocr", "a.png", "--timeout", "0.5", "--page", "-2"}, 0.5, -2, std::nullopt, INF, false},
        // Values that do not parse, and a name with no value after it, count as absent.
        {{"ocr", "a.png", "--timeout", "abc", "--page", "1.5", "--tiles"},
         45,
         0,
         std::nullopt,
         INF,
         false},
        {{"ocr", "a.png", "--tiles", " 4", "--budget", ""}, 45, 0, std::nullopt, INF, false},
        // The first occurrence counts; the flag may stand anywhere, even as the path.
        {{"ocr", "--background", "--page", "2", "--page", "5"}, 45, 2, std::nullopt, INF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.size());
        auto options = ocrPictureOptions(c.list);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->path, c.list[1]);
        EXPECT_EQ(options->timeout, c.timeout);
        EXPECT_EQ(options->page, c.page);
        EXPECT_EQ(options->tiles, c.tiles);
        EXPECT_EQ(options->budget, c.budget);
        EXPECT_EQ(options->background, c.background);
    }
    EXPECT_FALSE(ocrPictureOptions({"ocr"}));
}

}  // namespace
}  // namespace tw
