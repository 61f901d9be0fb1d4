// Numbers written as text: option values, environment settings and control requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

// What to do with an integer that does not fit in 64 bits.
enum class OutOfRange {
    Refuse,    // no value, as for any text that is not an integer
    Saturate,  // the nearest 64-bit value, so that a caller's clamp applies
};

// A plain decimal integer: an optional "+" or "-", then one or more ASCII digits, nothing else (no
// spaces, no "0x", no exponent).
std::optional<int64_t> parseInteger(std::string_view text,
                                    OutOfRange outOfRange = OutOfRange::Refuse);

// A decimal number as strtod reads it ("5", "0.25", "1e3", "inf"), taking the whole text; no value
// for empty text, text with leading space or trailing characters, and NaN.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace tw
