// The request documents of `arrange` and `pasteboard-write` (parsed only: answering would open
// applications and take the clipboard).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes_text.h"
#include "core/request.h"
#include "desktop/arrange.h"
#include "desktop/pasteboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto document = tw::parseRequest({reinterpret_cast<const char*>(data), size});
    if (!document) return 0;
    if (auto items = tw::parseArrangeRequest(*document)) {
        // Never more items than the request has elements, never a path holding NUL.
        const tw::Json* list = tw::member(*document, "items");
        if (!list || items->size() > list->size()) __builtin_trap();
        for (const tw::Pending& item : *items) {
            if (tw::holdsNul(item.path) || item.outcome) __builtin_trap();
            tw::replyText(tw::replyItem(item));
        }
    }
    if (auto paths = tw::parsePasteboardPaths(*document)) {
        if (paths->empty()) __builtin_trap();
        for (const std::string& path : *paths) {
            if (path.empty() || tw::holdsNul(path)) __builtin_trap();
        }
    }
    return 0;
}
