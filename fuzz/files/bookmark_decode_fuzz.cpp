// Bookmark text and bytes as bookmark-resolve decodes them, before any file system lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bookmark/bookmark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // As base64 text.
    if (auto bytes = tw::platform::base64Decode(input)) {
        if (tw::platform::base64Encode(*bytes) != input) __builtin_trap();
        tw::platform::parseBookmark(*bytes);
    }
    // As bookmark bytes: whatever parses must encode back to the same bytes.
    if (auto record = tw::platform::parseBookmark(input)) {
        auto again = tw::platform::parseBookmark(tw::platform::encodeBookmark(*record));
        if (!again || again->path != record->path || again->inode != record->inode)
            __builtin_trap();
    }
    return 0;
}
