/*
 * Reads numbers strictly: the whole text must form the number, otherwise the result is empty, with
 * saturation of oversized integers as the one choice left to the caller.
 */
#include "core/numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tw {

std::optional<int64_t> parseInteger(std::string_view text, OutOfRange outOfRange) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Once this loop has passed, only digits remain: a second sign as in "+-5" is refused here,
    // and from_chars can fail only by overflow.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read as unsigned so that the most negative value, one past the largest positive, fits.
    constexpr uint64_t LARGEST = std::numeric_limits<int64_t>::max();
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    bool tooLarge =
        error == std::errc::result_out_of_range || magnitude > (negative ? LARGEST + 1 : LARGEST);
    if (tooLarge) {
        if (outOfRange == OutOfRange::Refuse) return std::nullopt;
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // For "-9223372036854775808" the magnitude is 2^63; subtracting it from 0 wraps to 2^63 again,
    // and the cast yields the minimum without negating a signed value.
    if (negative) return static_cast<int64_t>(0 - magnitude);
    return static_cast<int64_t>(magnitude);
}

std::optional<double> parseDecimal(std::string_view text) {
    // strtod skips leading white space by itself, so it has to be refused beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    std::string copy(text);  // strtod needs a terminated string
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || std::isnan(value)) return std::nullopt;
    return value;
}

}  // namespace tw
