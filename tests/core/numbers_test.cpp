// Numbers written as text: the strict reading that decides between a value and the default.
#include <gtest/gtest.h>

#include <limits>

#include "core/numbers.h"

namespace tw {
namespace {

// The two ends of int64_t. The table uses them both as ordinary values that must be read exactly
// and as the values an oversized number is held to.
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

TEST(ParseInteger, Cases) {
    // The two columns differ only for well-formed numbers that do not fit: 9223372036854775808,
    // one past MAX, is nullopt when refused and MAX when saturated. Malformed text gives nullopt
    // in both.
    struct Case {
        const char* text;
        std::optional<int64_t> refused;    // OutOfRange::Refuse
        std::optional<int64_t> saturated;  // OutOfRange::Saturate
    };
    // The row 99999999999999999999999x has too many digits and a stray letter. A reader that
    // saturates as soon as the digits overflow, before it has seen the rest of the text, fails
    // here.
    const std::vector<Case> cases = {
        {"2", 2, 2},
        {"+2", 2, 2},
        {"-5", -5, -5},
        {"0", 0, 0},
        {"-0", 0, 0},
        {"007", 7, 7},
        {"9223372036854775807", MAX, MAX},
        {"-9223372036854775808", MIN, MIN},
        {"9223372036854775808", std::nullopt, MAX},
        {"-9223372036854775809", std::nullopt, MIN},
        {"99999999999999999999999", std::nullopt, MAX},
        {"-99999999999999999999999", std::nullopt, MIN},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {" 2", std::nullopt, std::nullopt},
        {"2 ", std::nullopt, std::nullopt},
        {"2x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"++2", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"99999999999999999999999x", std::nullopt, std::nullopt},
        {"\xd9\xa3", std::nullopt, std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
    };
    for (const auto& c : cases) {
        // Called without a policy, parseInteger must refuse, so this line also pins the default
        // argument.
        EXPECT_EQ(parseInteger(c.text), c.refused) << '"' << c.text << '"';
        EXPECT_EQ(parseInteger(c.text, OutOfRange::Saturate), c.saturated) << '"' << c.text << '"';
    }
}

TEST(ParseDecimal, Cases) {
    // The text is a string_view so that a row can carry a NUL with an explicit length of 3. Its
    // literal is split after \0 because "\01" would be read as one octal escape.
    struct Case {
        std::string_view text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"5", 5.0},
        {"0.25", 0.25},
        {"-1", -1.0},
        {"1e3", 1000.0},
        {"inf", std::numeric_limits<double>::infinity()},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5s", std::nullopt},
        {"nan", std::nullopt},
        {"abc", std::nullopt},
        {std::string_view("5\0"
                          "1",
                          3),
         std::nullopt},  // no terminator may cut the text short
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDecimal(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tw
