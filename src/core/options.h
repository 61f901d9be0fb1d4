// Valued options in an argument list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"

namespace tw {

// The element after the first element equal to `name`; no value when there is none or when that
// element is the last. The value is taken as it stands, even when it starts with "--".
std::optional<std::string> waveArg(const Args& list, std::string_view name);

// The same lookup, under the name the text-recognition commands use.
inline std::optional<std::string> ocrArg(const Args& list, std::string_view name) {
    return waveArg(list, name);
}

// True when any element equals `name`.
bool hasFlag(const Args& list, std::string_view name);

}  // namespace tw
