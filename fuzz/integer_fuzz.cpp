// Integers of options and settings: any text is either refused or read as the
// very number it spells, and a number always reads back from its own decimal form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = tw::parseInteger(text);
    if (!value) return 0;
    // Accepted text is a sign and digits only: stripped of its sign and leading zeros it must be
    // the decimal form of the value.
    std::string_view digits = text;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    while (digits.size() > 1 && digits[0] == '0')
        digits.remove_prefix(1);
    std::string magnitude = std::to_string(*value);
    if (magnitude[0] == '-') magnitude.erase(0, 1);
    if ((*value < 0) != (negative && *value != 0)) __builtin_trap();
    if (digits != magnitude) __builtin_trap();
    return 0;
}
