#include "core/request.h"
#include "files/bookmark.h"
#include "platform/bookmark/bookmark.h"

namespace tw {

std::vector<std::string> requestedStrings(const std::optional<Json>& request, const char* key) {
    const Json* list = request ? member(*request, key) : nullptr;
    if (!list || !list->is_array()) return {};
    std::vector<std::string> strings;
    for (const Json& item : *list) {
        if (!item.is_string()) return {};
        strings.push_back(item.get<std::string>());
    }
    return strings;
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
