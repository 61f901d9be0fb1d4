/*
 * Reads a list of paths from standard input and replies with a map from each path to its bookmark
 * as base64. A malformed request gives an empty map, not an error.
 */
#include <algorithm>

#include "core/bytes_text.h"
#include "core/request.h"
#include "files/bookmark.h"
#include "platform/bookmark/bookmark.h"

namespace tw {

std::vector<std::string> requestedStrings(const std::optional<Json>& request, const char* key) {
    if (!request) return {};
    return stringArray(member(*request, key)).value_or(std::vector<std::string>{});
}

void bookmarkMake(const Args&) {
    auto request = readStdinJSON();
    std::vector<std::string> paths = requestedStrings(request, "paths");
    // No path holds a NUL byte: a request that says otherwise is malformed.
    if (std::any_of(paths.begin(), paths.end(), holdsNul)) paths.clear();
    Json bookmarks = Json::object();
    for (const std::string& path : paths) {
        if (bookmarks.contains(path)) continue;
        // A path that yields no bookmark is left out of the map, so callers must look for missing
        // keys.
        if (auto data = platform::bookmarkData(path))
            bookmarks[path] = platform::base64Encode(*data);
    }
    emit({{"bookmarks", bookmarks}});
}

}  // namespace tw
