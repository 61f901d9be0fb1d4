// URI lists as other clients put them on the clipboard, and the file URLs we write: every
// absolute path (no NUL) reads back from its URL unchanged, and reading never fails on any input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/file_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& uri : tw::uriListItems(text)) {
        if (uri.empty() || uri.find('\n') != std::string::npos) __builtin_trap();
        if (auto path = tw::pathOfFileUrl(uri)) {
            if (path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos)
                __builtin_trap();
        }
    }
    if (!text.empty() && text[0] == '/' && text.find('\0') == std::string::npos) {
        std::string url = tw::fileUrl(text);
        auto back = tw::pathOfFileUrl(url);
        // A "?" or "#" is escaped, so the whole path comes back.
        if (!back || *back != text) __builtin_trap();
        if (tw::uriListItems(url + "\r\n").size() != 1) __builtin_trap();
    }
    tw::lastComponent(text);
    return 0;
}
