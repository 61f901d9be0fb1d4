// Options in an argument list: valued options (the element after the name) and flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"

namespace tw {

// The element after the first element equal to `name`; no value when there is none or when that
// element is the last. The value is taken as it stands, even when it starts with "--".
std::optional<std::string> optionValue(const Args& list, std::string_view name);

// The value of the option `name` read by parseInteger or parseDecimal (core/numbers.h); no value
// when the option is absent or its value does not parse.
std::optional<int64_t> integerOption(const Args& list, std::string_view name);
std::optional<double> decimalOption(const Args& list, std::string_view name);

// True when any element equals `name`.
bool hasFlag(const Args& list, std::string_view name);

}  // namespace tw
