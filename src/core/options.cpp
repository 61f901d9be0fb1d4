#include "core/options.h"

#include <algorithm>

namespace tw {

std::optional<std::string> waveArg(const Args& list, std::string_view name) {
    auto found = std::find(list.begin(), list.end(), name);
    if (found == list.end() || std::next(found) == list.end()) return std::nullopt;
    return *std::next(found);
}

bool hasFlag(const Args& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace tw
