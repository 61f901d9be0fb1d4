// Integers in settings and options: the strict reading that decides between a value and the
// default.
#include <gtest/gtest.h>

#include <limits>

#include "wave/settings.h"

namespace tw {
namespace {

TEST(ParseInteger, Cases) {
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        std::optional<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"2", 2},
        {"+2", 2},
        {"-5", -5},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", MAX},
        {"-9223372036854775808", MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"2x", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.5", std::nullopt},
        {"++2", std::nullopt},
        {"abc", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInteger(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tw
