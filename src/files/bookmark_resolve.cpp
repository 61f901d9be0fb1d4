#include "core/request.h"
#include "files/bookmark.h"
#include "platform/bookmark/bookmark.h"

namespace tw {

std::string resolveBookmarkText(const std::string& text) {
    auto bytes = platform::base64Decode(text);
    if (!bytes) return "";
    return platform::resolveBookmark(*bytes).value_or("");
}

void bookmarkResolve(const Args&) {
    auto request = readStdinJSON();
    Json found = Json::array();
    for (const std::string& text : requestedStrings(request, "bookmarks")) {
        found.push_back(resolveBookmarkText(text));
    }
    emit({{"found", found}});
}

}  // namespace tw
