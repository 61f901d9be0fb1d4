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
    Json bookmarks = Json::object();
    for (const std::string& path : requestedStrings(request, "paths")) {
        if (bookmarks.contains(path)) continue;
        if (auto data = platform::bookmarkData(path))
            bookmarks[path] = platform::base64Encode(*data);
    }
    emit({{"bookmarks", bookmarks}});
}

}  // namespace tw
