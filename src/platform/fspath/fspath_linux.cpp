/*
 * Makes a path absolute by resolving its folder with realpath and putting the last name back
 * unresolved, so an item that does not exist still gets a path as long as its folder does.
 * Splitting and percent decoding work on the text alone and never ask the file system.
 */
#include "platform/fspath/fspath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tw::platform {
namespace {

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string joined(const std::string& folder, const std::string& name) {
    std::string path = folder;
    // The root already ends in its slash: "/" and "a" give "/a", not "//a".
    if (path != "/") path += '/';
    path += name;
    return path;
}

}  // namespace

std::string parentFolder(const std::string& absolute) {
    size_t slash = absolute.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return absolute.substr(0, slash);
}

std::string itemName(const std::string& absolute) {
    size_t slash = absolute.rfind('/');
    return slash == std::string::npos ? absolute : absolute.substr(slash + 1);
}

std::optional<std::string> percentDecoded(std::string_view escaped) {
    std::string raw;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            raw += escaped[i];
            continue;
        }
        // Both digits must lie inside the text: for "%2" the size is 2 and 0 + 2 >= 2 gives no
        // value before anything past the end is read.
        if (i + 2 >= escaped.size()) return std::nullopt;
        int high = hexValue(escaped[i + 1]), low = hexValue(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        raw += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return raw;
}

std::optional<std::string> absoluteItemPath(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::string trimmed = path;
    // Stops at one character, so "//" becomes "/" and not an empty path. A link written as "a/" is
    // treated as "a" and stays the link.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string folder(".");
    std::string name = trimmed;
    if (slash != std::string::npos) {
        folder.assign(trimmed, 0, slash);
        name.erase(0, slash + 1);
    }
    // An empty folder here means the only slash came first: "/a" splits into "" and "a", and its
    // folder is the root.
    if (folder.empty()) folder.assign(1, '/');
    // "." and ".." name folders through their own entries: only the whole path says which.
    if (name.empty() || name == "." || name == "..") return resolved(trimmed);
    auto base = resolved(folder);
    if (!base) return std::nullopt;
    return joined(*base, name);
}

}  // namespace tw::platform
