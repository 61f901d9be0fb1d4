#include "core/request.h"
#include "files/bookmark.h"
#include "platform/bookmark/bookmark.h"

namespace tw {

void bookmarkResolve(const Args&) {
    auto request = readStdinJSON();
    std::vector<std::string> texts = requestedStrings(request, "bookmarks");
    // Text that is not base64 decodes to no bytes, which are no bookmark: it resolves to "".
    std::vector<std::string> bookmarks;
    bookmarks.reserve(texts.size());
    for (const std::string& text : texts)
        bookmarks.push_back(platform::base64Decode(text).value_or(""));
    Json found = Json::array();
    for (const auto& path : platform::resolveBookmarks(bookmarks))
        found.push_back(path.value_or(""));
    emit({{"found", found}});
}

}  // namespace tw
