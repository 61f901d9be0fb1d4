/*
 * Finds options by a linear search of the argument list and builds the typed readers on that text
 * lookup, so an absent option and an unparsable value look the same to the caller.
 */
#include "core/options.h"

#include <algorithm>

#include "core/numbers.h"

namespace tw {

std::optional<std::string> optionValue(const Args& list, std::string_view name) {
    auto found = std::find(list.begin(), list.end(), name);
    // The end test must come first, because std::next may not step past end().
    if (found == list.end() || std::next(found) == list.end()) return std::nullopt;
    return *std::next(found);
}

std::optional<int64_t> integerOption(const Args& list, std::string_view name) {
    auto value = optionValue(list, name);
    if (!value) return std::nullopt;
    return parseInteger(*value);
}

std::optional<double> decimalOption(const Args& list, std::string_view name) {
    auto value = optionValue(list, name);
    if (!value) return std::nullopt;
    return parseDecimal(*value);
}

bool hasFlag(const Args& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace tw
